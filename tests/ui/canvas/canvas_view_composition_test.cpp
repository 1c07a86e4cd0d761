/*
 * Checks when the canvas view switches to compact cards, how it stacks and hit-tests cards, how
 * clicks change the selection, and when a card is rendered again. Some tests call
 * CanvasOverviewRule or compare CardPaintInput values directly. The others build a CanvasHarness,
 * drive it with presses or document changes, and read the result back from the document or the
 * view. Each harness gets its own elements, so no selection or camera carries over between cases.
 */
#include "canvas_view_fixture.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Rows of 20 squares, placed 1.5 sides apart so that neighbours leave half a side free and do not
// overlap. With side 40, index 200 lands at (0, 600), alone in the eleventh row.
QList<CanvasElement> grid(int count, double side)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i)
        elements << imageAt((i % 20) * side * 1.5, (i / 20) * side * 1.5, side, side);
    return elements;
}

} // namespace

TEST(CanvasOverview, ModeFollowsCountZoomAndScreenReader)
{
    struct Case { bool allows; int count; double zoom; bool reader; bool expected; };
    // The pairs 200/201 and 0.5/0.49 pin both limits: the mode needs more than 200 elements and a
    // zoom strictly below 0.5. The last two rows meet both limits and stay off because of the
    // reader flag or the allows flag.
    const Case cases[] = {
        { true, 200, 0.3, false, false },
        { true, 201, 0.3, false, true },
        { true, 201, 0.5, false, false },
        { true, 201, 0.49, false, true },
        { true, 5000, 0.1, true, false },
        { false, 5000, 0.1, false, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanvasOverviewRule::active(c.allows, c.count, c.zoom, c.reader), c.expected)
            << c.count << " @ " << c.zoom;
}

TEST(CanvasOverview, CompactCardsAtTheirThresholds)
{
    struct Case { QSizeF size; double rotation; double zoom; bool compact; };
    // Sizes are judged after zoom: 200 x 159 at 0.5 becomes 100 x 79.5, just under the short-side
    // limit. The 0.00005 row shows that a tiny rotation still counts as none.
    const Case cases[] = {
        { { 100, 100 }, 0, 0.5, true },        // 50 × 50
        { { 319, 100 }, 0, 0.5, true },        // 159.5 × 50
        { { 320, 100 }, 0, 0.5, false },       // long side reaches 160
        { { 200, 160 }, 0, 0.5, false },       // short side reaches 80
        { { 200, 159 }, 0, 0.5, true },
        { { 10, 10 }, 10, 0.1, false },        // rotated never compact
        { { 10, 10 }, 0.00005, 0.1, true },
    };
    for (const Case& c : cases) {
        CanvasElement e = imageAt(0, 0, c.size.width(), c.size.height());
        e.rotation = c.rotation;
        EXPECT_EQ(CanvasOverviewRule::compact(e, c.zoom), c.compact) << c.size.width() << "x" << c.size.height();
    }
}

TEST(CanvasOverview, TwoHundredAndOneVisibleElementsMoveSmallOnesToTheOverview)
{
    CanvasCamera camera;
    camera.zoom = 0.3;
    // The 201-element grid spans 1180 x 640 with its middle at (590, 320), close to this position.
    // At zoom 0.3 it covers about 354 x 192 pixels, which fits the view, and each image is 12
    // pixels wide.
    camera.position = QPointF(600, 300);
    {
        CanvasHarness h(grid(200, 40), camera, QSize(1600, 1000));
        EXPECT_FALSE(h.view->overviewMode());
        EXPECT_TRUE(h.view->compactIDs().isEmpty());
        EXPECT_EQ(h.view->cardIDs().size(), 200);
    }
    {
        CanvasHarness h(grid(201, 40), camera, QSize(1600, 1000));
        EXPECT_TRUE(h.view->overviewMode());
        EXPECT_EQ(h.view->compactIDs().size(), 201);
        EXPECT_TRUE(h.view->cardIDs().isEmpty());
    }
    // Images are now 20 pixels wide, still small enough to be compact, so it is the zoom limit
    // that keeps the mode off.
    camera.zoom = 0.5;
    {
        CanvasHarness h(grid(201, 40), camera, QSize(3000, 2000));
        EXPECT_FALSE(h.view->overviewMode());
    }
}

TEST(CanvasStacking, SelectedCardsPaintAndHitAboveOthers)
{
    CanvasElement low = imageAt(0, 0, 200, 200, 1);
    CanvasElement high = imageAt(50, 50, 200, 200, 5);
    CanvasHarness h({ low, high });
    ASSERT_EQ(h.view->cardIDs(), (QList<QUuid> { low.id, high.id }));

    // Overlap point: the higher zIndex is hit first.
    const QPoint overlap = h.viewPoint(QPointF(100, 100));
    h.press(overlap);
    h.release(overlap);
    EXPECT_EQ(h.document.selection(), QSet<QUuid> { high.id });

    h.document.setSelection({ low.id });
    QApplication::processEvents();
    EXPECT_EQ(h.view->cardIDs(), (QList<QUuid> { high.id, low.id }));
    // Had the higher card been hit, Ctrl would have added it and left both selected.
    h.press(overlap, Qt::ControlModifier);
    h.release(overlap);
    // The selected lower card is on top now, so the Ctrl-press toggled it.
    EXPECT_TRUE(h.document.selection().isEmpty());
}

TEST(CanvasSelection, ShiftAndCtrlClicksBothExtendTheSelection)
{
    struct Case { Qt::KeyboardModifiers mods; const char* name; };
    const Case cases[] = {
        { Qt::ControlModifier, "Ctrl" },
        { Qt::ShiftModifier, "Shift" },
        { Qt::ShiftModifier | Qt::ControlModifier, "Ctrl+Shift" },
    };
    for (const Case& c : cases) {
        CanvasElement first = imageAt(0, 0, 100, 100, 1);
        CanvasElement second = imageAt(300, 0, 100, 100, 2);
        CanvasHarness h({ first, second });
        const QPoint a = h.viewPoint(QPointF(50, 50));
        const QPoint b = h.viewPoint(QPointF(350, 50));
        h.press(a);
        h.release(a);
        ASSERT_EQ(h.document.selection(), QSet<QUuid> { first.id }) << c.name;
        h.press(b, c.mods);
        h.release(b);
        EXPECT_EQ(h.document.selection(), (QSet<QUuid> { first.id, second.id })) << c.name;
        // The same press again takes the card out of the selection.
        h.press(b, c.mods);
        h.release(b);
        EXPECT_EQ(h.document.selection(), QSet<QUuid> { first.id }) << c.name;
        // A plain press replaces it.
        h.press(b);
        h.release(b);
        EXPECT_EQ(h.document.selection(), QSet<QUuid> { second.id }) << c.name;
    }
}

TEST(CanvasCards, PositionChangeRendersNothingAndZoomChangeRerenders)
{
    CanvasElement note = noteAt(0, 0);
    CanvasHarness h({ note });
    h.view->render();
    const int first = h.view->cardRenderCount();
    EXPECT_EQ(first, 1);

    // The copy keeps the note's id, so the document receives the same card at another place.
    CanvasElement moved = note;
    moved.position = QPointF(32, 48);
    h.document.setElements({ moved });
    h.view->render();
    EXPECT_EQ(h.view->cardRenderCount(), first);

    CanvasCamera camera = h.document.camera();
    camera.zoom = 2;
    h.document.setCamera(camera);
    h.view->render();
    EXPECT_EQ(h.view->cardRenderCount(), first + 1);
}

TEST(CanvasCards, EqualityIgnoresPositionOnly)
{
    CardPaintInput a;
    a.element = noteAt(0, 0);
    CardPaintInput b = a;
    b.element.position = QPointF(500, 500);
    EXPECT_EQ(a, b);
    b.zoom = 0.5;
    EXPECT_FALSE(a == b);
    // Starting again from a leaves the next changed field as the only possible cause of the
    // inequality.
    b = a;
    b.selected = true;
    EXPECT_FALSE(a == b);
    b = a;
    b.element.size = QSizeF(10, 10);
    EXPECT_FALSE(a == b);
}
