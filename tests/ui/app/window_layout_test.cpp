/*
 * Checks the rules that share a window's width between sidebar, board and inspector, first as
 * plain calculations and then in a real window. The calculations cover when the sidebar has to
 * give way and how far the columns can be dragged, and SidebarColumn adds how a dragged width is
 * stored. The window tests look at painted pixels along the edges and at the difference between
 * wanting the sidebar and having room for it.
 */
#include "ui/app/sidebar_column.h"
#include "ui/app/window_rules.h"
#include "app_test_support.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

TEST(WindowLayout, SidebarGivesWayToTheInspectorInANarrowWindow)
{
    struct Case {
        bool inspector;
        double width;
        double inspectorWidth;
        bool shown;
    };
    // With the inspector open, the sidebar needs a window at least 804 wider than the inspector:
    // 320 gives 1124 and 420 gives 1224, and one less hides it. With the inspector closed, the
    // widths listed make no difference.
    const Case cases[] = {
        {false, 1123, 320, true},  {false, 900, 420, true},
        {true, 1123, 320, false},  {true, 1124, 320, true},  {true, 1224, 320, true},
        {true, 1124, 420, false},  {true, 1223, 420, false}, {true, 1224, 420, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(::testing::Message() << item.inspector << " " << item.width << " " << item.inspectorWidth);
        EXPECT_EQ(WindowLayout::sidebarColumnPresent(true, item.inspector, item.width, item.inspectorWidth), item.shown);
        EXPECT_FALSE(WindowLayout::sidebarColumnPresent(false, item.inspector, item.width, item.inspectorWidth));
    }
}

TEST(WindowLayout, DragsStayWithinTheirRanges)
{
    struct Case {
        double start, translation, sidebar, inspector;
    };
    // The sidebar grows with the translation and stays within 220 to 340, while the inspector
    // shrinks with it and stays within 300 to 420. From 264 by 10, the sidebar gets 274 and the
    // inspector 254, raised to 300. A start outside the range is clamped even without movement, as
    // in the last row.
    const Case cases[] = {
        {264, -500, 220, 420}, {264, 500, 340, 300}, {300, 50, 340, 300}, {320, -200, 220, 420},
        {320, 100, 340, 300},  {264, 10, 274, 300},  {500, 0, 340, 420},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(WindowLayout::draggedSidebarWidth(item.start, item.translation), item.sidebar);
        EXPECT_EQ(WindowLayout::draggedInspectorWidth(item.start, item.translation), item.inspector);
    }
}

TEST(WindowLayout, SidebarWidthIsStoredClampedAtTheEndOfADrag)
{
    ScopedDataHome home;
    UserDefaults defaults(home.path() + QStringLiteral("/Layout.conf"));
    defaults.setValue(QString::fromLatin1(SidebarColumn::widthKey), 500);
    SidebarColumn column(new WorkspaceSidebar({}, QStringLiteral("1.0"), std::nullopt), defaults);
    EXPECT_EQ(column.sidebarWidth(), 500) << "a stored width is used as it comes";
    // Even a drag of zero brings the stored 500 into range. The start itself stays 500, so the
    // next call gives 500 - 400 = 100, which is raised to 220.
    column.dragChanged(0);
    EXPECT_EQ(column.sidebarWidth(), 340);
    column.dragChanged(-400);
    EXPECT_EQ(column.sidebarWidth(), 220) << "measured from where the drag began";
    column.dragEnded();
    EXPECT_EQ(defaults.number(QString::fromLatin1(SidebarColumn::widthKey)), 220.0);

    // A stored value that is not a number is ignored, and a new column starts at 264.
    defaults.setValue(QString::fromLatin1(SidebarColumn::widthKey), QStringLiteral("wide"));
    SidebarColumn fresh(new WorkspaceSidebar({}, QStringLiteral("1.0"), std::nullopt), defaults);
    EXPECT_EQ(fresh.sidebarWidth(), 264);
}

// The window paints its whole area: the board's light panel reaches the
// trailing and bottom edges, with no strip of the dark chrome along them.
TEST(WindowLayout, TheBoardPanelReachesTheWindowsRightAndBottomEdges)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    for (const QSize size : {QSize(1000, 700), QSize(1301, 833)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        window.resize(size);
        window.show();
        // Waits until the central widget fills the window below its own top offset; a picture
        // taken earlier could still show the old size.
        ASSERT_TRUE(processEventsUntil([&] { return window.centralWidget()->size() == size - QSize(0, window.centralWidget()->y()); }));
        const QImage shot = window.grab().toImage();
        if (const QString shots = qEnvironmentVariable("QUORVEL_SHOTS_DIR"); !shots.isEmpty())
            shot.save(QDir(shots).filePath(QStringLiteral("window-edges-%1.png").arg(size.width())));
        const int top = window.centralWidget()->y() + 20;
        const int left = window.centralWidget()->width() / 2;
        const auto light = [&](int x, int y) { return qGray(shot.pixel(x, y)) > 200; };
        // Looks at the outermost pixel and a few further in, so that a strip only one pixel wide
        // is found as well. At a width of 1000 these are the columns 999, 998, 996 and 994,
        // sampled every 37 pixels.
        for (int inset : {0, 1, 3, 5}) {
            for (int y = top; y < shot.height() - 12; y += 37)
                EXPECT_TRUE(light(shot.width() - 1 - inset, y)) << "right edge, " << inset << " in, at y " << y;
            for (int x = left; x < shot.width() - 12; x += 37)
                EXPECT_TRUE(light(x, shot.height() - 1 - inset)) << "bottom edge, " << inset << " up, at x " << x;
        }
    }
}

TEST(WindowLayout, WindowHidesTheSidebarForAWideInspectorAndKeepsTheWish)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    // Exactly the width at which an inspector of 320 still leaves room for the sidebar. Widening
    // the inspector to 420 would need 1224, so that step alone hides it.
    window.resize(1124, 700);
    window.show();
    processEventsUntil([&] { return window.centralWidget()->width() == 1124; });
    EXPECT_TRUE(window.sidebarColumnShown());
    window.toggleInspector();
    EXPECT_TRUE(window.sidebarColumnShown());
    window.setInspectorWidth(420);
    EXPECT_FALSE(window.sidebarColumnShown());
    // This is the user's wish, which stays on while there is no room. That is why closing the
    // inspector brings the sidebar back without another request.
    EXPECT_TRUE(window.isSidebarVisible());
    window.toggleInspector();
    EXPECT_TRUE(window.sidebarColumnShown());
    // Now the wish itself changes, and unlike hiding for lack of room it is written to the
    // defaults.
    window.setSidebarVisible(false);
    EXPECT_FALSE(window.sidebarColumnShown());
    EXPECT_EQ(fixture.defaults.boolean(QStringLiteral("quorvel.sidebarVisible")), false);
}

} // namespace
} // namespace quorvel::testing
