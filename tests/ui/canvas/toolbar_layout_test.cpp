// Where the tool bar and the zoom controls sit for a canvas width: one row
// from 700 points on, stacked below that, and never one over the other.
#include "ui/canvas/canvas_toolbar.h"

#include <gtest/gtest.h>

namespace {

using quorvel::CanvasToolbarLayout;

// The canvas height is 600 in each case, so only the widths vary. The name becomes part of the
// test's name, so it must be unique and hold no spaces.
struct LayoutCase {
    const char* name;
    double width;
    double toolbarWidth;
    bool oneRow;
};

class ToolbarLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ToolbarLayout, PanelsShareARowOnlyWhereBothFit)
{
    const LayoutCase& c = GetParam();
    const QSizeF toolbar(c.toolbarWidth, 48);
    const QSizeF zoom(190, 40);
    const CanvasToolbarLayout l = CanvasToolbarLayout::make(QSizeF(c.width, 600), toolbar, zoom);
    EXPECT_FALSE(l.toolbar.intersects(l.zoomControls)) << "the panels overlap";
    EXPECT_GE(l.toolbar.left(), CanvasToolbarLayout::edgeInset);
    // When stacked, the controls start at the left inset, so their right edge is held only to the
    // canvas width itself.
    EXPECT_LE(l.zoomControls.right(), c.width - (c.oneRow ? CanvasToolbarLayout::edgeInset : 0));
    EXPECT_EQ(l.zoomControls.bottom(), 600 - CanvasToolbarLayout::edgeInset);
    if (c.oneRow) {
        EXPECT_EQ(l.toolbar.bottom(), l.zoomControls.bottom());
        EXPECT_EQ(l.zoomControls.right(), c.width - CanvasToolbarLayout::edgeInset);
    } else {
        EXPECT_EQ(l.zoomControls.left(), CanvasToolbarLayout::edgeInset);
        EXPECT_EQ(l.toolbar.bottom(), l.zoomControls.top() - CanvasToolbarLayout::stackGap);
    }
}

// At 720 the panels alone take 520 + 190 = 710, which leaves 10 points for insets and gap, so they
// stack although the width is past 700. The last case is 764 wide and leaves 54, which is enough.
INSTANTIATE_TEST_SUITE_P(
    Widths, ToolbarLayout,
    ::testing::Values(LayoutCase { "NarrowStacks", 699, 400, false },
                      LayoutCase { "WideSharesARow", 700, 400, true },
                      LayoutCase { "WideButTooNarrowForBothStacks", 720, 520, false },
                      LayoutCase { "JustWideEnoughForBoth", 520 + 10 + 190 + 44, 520, true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
