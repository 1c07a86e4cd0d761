/*
 * Checks how pointer, wheel and key events turn into selections, moves, resizes, box selections
 * and camera changes. The tests build a fresh CanvasHarness, send events to its view and compare
 * the document before and after. A gesture shows up first as a preview or as engine motion and
 * reaches the document when it ends, so tests that drop or resize a card call settle() before they
 * read positions or sizes. Several tests also count change signals or undo steps, because one
 * gesture has to be stored as one change.
 */
#include "canvas_view_fixture.h"

#include "canvas_engine/canvas_grid.h"

#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using namespace quorvel::testing;

// Pins the travel at which each kind of drag begins: a card moves at 2 points but not at 1.5, a
// box selection opens at 3 but not at 2, and a resize handle already reacts at 1.5. The travel is
// made in a single move event, so the distance in the table is all the engine sees.
TEST(CanvasGestures, DragKindsStartAtTheirThresholds)
{
    struct Case { const char* name; double distance; bool onHandle; bool onBackground; bool moves; bool resizes; bool boxes; };
    const Case cases[] = {
        { "card 1.5", 1.5, false, false, false, false, false },
        { "card 2", 2, false, false, true, false, false },
        { "handle 1.5", 1.5, true, false, false, true, false },
        { "background 2", 2, false, true, false, false, false },
        { "background 3", 3, false, true, false, false, true },
    };
    for (const Case& c : cases) {
        CanvasElement card = imageAt(0, 0, 160, 160);
        CanvasHarness h({ card });
        // The card is selected in every row, so the rows differ only in where they press and how
        // far they move.
        h.document.setSelection({ card.id });
        QApplication::processEvents();
        const QRectF v = *h.view->cardViewRect(card.id);
        QPointF start = v.center();
        if (c.onHandle)
            start = v.bottomRight();
        // 60 points out from the corner on both axes, clear of the card and its handle.
        if (c.onBackground)
            start = v.bottomRight() + QPointF(60, 60);
        // Sub-point moves: the events carry the fraction.
        QMouseEvent press(QEvent::MouseButtonPress, start, h.view->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(h.view.get(), &press);
        const QPointF to = start + QPointF(c.distance, 0);
        QMouseEvent move(QEvent::MouseMove, to, h.view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h.view.get(), &move);
        // For a resize row the left side is false whatever the engine holds, which matches `moves`
        // there; that row is really checked through originals() below.
        EXPECT_EQ(h.interaction->motion() != nullptr && !h.interaction->moving().isEmpty() && !c.resizes, c.moves)
            << c.name;
        EXPECT_EQ(h.document.boxSelection().has_value(), c.boxes) << c.name;
        if (c.resizes) {
            EXPECT_TRUE(h.interaction->originals().contains(card.id)) << c.name;
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, h.view->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(h.view.get(), &release);
    }
}

TEST(CanvasGestures, PanOfTwoHundredPointsAtZoomTwoCommitsOnceAtRelease)
{
    CanvasCamera camera;
    camera.zoom = 2;
    camera.position = QPointF(10, 20);
    CanvasHarness h({}, camera);
    int cameraWrites = 0;
    QObject::connect(&h.document, &CanvasDocument::cameraChanged, [&] { ++cameraWrites; });
    h.view->toolSelection().activate(CanvasTool::Pan);
    h.press(QPoint(300, 300));
    // Ten moves of 20 points, so the last one is 200 points right of the press.
    for (int x = 320; x <= 500; x += 20)
        h.move(QPoint(x, 300));
    EXPECT_EQ(h.view->panPreview(), QSizeF(200, 0));
    // While the button is down the pan lives only in the preview; the document's camera keeps its
    // position and sends no signal.
    EXPECT_EQ(h.document.camera().position, QPointF(10, 20));
    EXPECT_EQ(cameraWrites, 0);
    h.release(QPoint(500, 300));
    EXPECT_EQ(cameraWrites, 1);
    // The preview is in view points and the camera in canvas points: 200 at zoom 2 is 100. It is
    // subtracted because the content follows the pointer to the right, which takes x from 10 to
    // -90.
    EXPECT_DOUBLE_EQ(h.document.camera().position.x(), 10 - 100);
    EXPECT_DOUBLE_EQ(h.document.camera().position.y(), 20);
    EXPECT_EQ(h.view->panPreview(), QSizeF(0, 0));
}

TEST(CanvasGestures, SpacePanCancelledByDeactivationLeavesTheCamera)
{
    CanvasHarness h({});
    const CanvasCamera before = h.document.camera();
    QTest::keyPress(h.view.get(), Qt::Key_Space);
    EXPECT_TRUE(h.view->spaceDown());
    h.press(QPoint(300, 300));
    h.move(QPoint(360, 340));
    h.move(QPoint(400, 380));
    EXPECT_TRUE(h.view->isPanning());
    // Sent straight to the view, so the test doesn't depend on the window system moving the focus.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(h.view.get(), &deactivate);
    EXPECT_EQ(h.view->panPreview(), QSizeF(0, 0));
    EXPECT_FALSE(h.view->isPanning());
    EXPECT_FALSE(h.view->spaceDown());
    // The release arrives after the pan was dropped and must not commit the 100 × 80 points
    // travelled before.
    h.release(QPoint(400, 380));
    EXPECT_EQ(h.document.camera().position, before.position);
}

TEST(CanvasGestures, DragThroughARowOfFiveKeepsGapsInOneUndoStep)
{
    QList<CanvasElement> row;
    // A pitch of 176 with cards 160 wide leaves 16 points between neighbours.
    for (int i = 0; i < 5; ++i)
        row << imageAt(i * 176, 0, 160, 160);
    CanvasCamera camera;
    camera.position = QPointF(400, 80);
    CanvasHarness h(row, camera, QSize(1200, 700));
    int commits = 0;
    QObject::connect(&h.document, &CanvasDocument::elementsChanged, [&] { ++commits; });

    const QPoint from = h.viewPoint(QPointF(80, 80));
    // The drag takes the first card by its centre to x 780. The last card spans 704 to 864 with
    // its centre at 784, so the dragged one crosses the whole row.
    const QPoint to = h.viewPoint(QPointF(80 + 700, 90));
    // 30 steps over 700 points are about 23 points each, far less than a card's width, so no card
    // is jumped over.
    h.drag(from, to, 30);
    h.settle();

    EXPECT_EQ(commits, 1);
    const auto& elements = h.document.elements();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        for (qsizetype j = i + 1; j < elements.size(); ++j) {
            const QRectF a = elements[i].rect();
            const QRectF b = elements[j].rect();
            // The largest of the four signed distances is the separation of two cards, and it is
            // negative when they overlap. For neighbours at 0 to 160 and 176 to 336 the first term
            // gives 16 and the others are below zero.
            const double gap = std::max({ b.left() - a.right(), a.left() - b.right(), b.top() - a.bottom(),
                a.top() - b.bottom() });
            EXPECT_GE(gap, CanvasGrid::gap - 1e-9) << i << "," << j;
        }
    }
    ASSERT_TRUE(h.document.canUndo());
    h.document.undo();
    // One undo has to use up the whole history: the move and the shifts it caused in the other
    // cards form a single step.
    EXPECT_FALSE(h.document.canUndo());
    for (qsizetype i = 0; i < row.size(); ++i)
        EXPECT_EQ(h.document.elements()[i].position, row[i].position);
}

TEST(CanvasGestures, ReleaseSnapsWithinEightPoints)
{
    CanvasElement card = imageAt(0, 0, 160, 160);
    CanvasHarness h({ card });
    const QPoint from = h.viewPoint(QPointF(80, 80));
    // The card starts at the origin, so without snapping it would come to rest at (37, 21).
    h.drag(from, from + QPoint(37, 21));
    h.settle();
    const QPointF p = find(h.document, card.id)->position;
    EXPECT_LE(std::abs(p.x() - 37), 8);
    EXPECT_LE(std::abs(p.y() - 21), 8);
    // A remainder of zero means the position is a whole multiple of the grid spacing.
    EXPECT_DOUBLE_EQ(std::fmod(p.x(), CanvasGrid::spacing), 0);
    EXPECT_DOUBLE_EQ(std::fmod(p.y(), CanvasGrid::spacing), 0);
}

TEST(CanvasGestures, TopBandOfSixtyFourPointsIgnoresPresses)
{
    // The card is as large as the view, so a press at y 63 that selects nothing is stopped by the
    // band and not by empty canvas. At y 64 the same press selects the card.
    CanvasElement card = imageAt(-400, -300, 800, 600);
    CanvasHarness h({ card });
    h.press(QPoint(300, 63));
    h.release(QPoint(300, 63));
    EXPECT_TRUE(h.document.selection().isEmpty());
    h.press(QPoint(300, 64));
    h.release(QPoint(300, 64));
    EXPECT_EQ(h.document.selection(), QSet<QUuid> { card.id });
}

TEST(CanvasGestures, ResizeEndWithoutItsBeginIsIgnored)
{
    CanvasElement card = imageAt(0, 0, 160, 160);
    CanvasElement other = imageAt(400, 0, 160, 160);
    CanvasHarness h({ card, other });
    // An unsettled move of the element leaves originals in the engine.
    const QPoint from = h.viewPoint(QPointF(80, 80));
    h.press(from);
    h.move(from + QPoint(40, 0));
    // A stray end report of a resize that this canvas never began.
    h.view->reportResize(card.id, CanvasDocument::ResizeCorner::BottomRight, QSizeF(100, 100), false, true);
    // The stray report asked for 100 × 100. The size is checked now and again after the real drag
    // ends, since the release commits what the engine holds.
    EXPECT_EQ(find(h.document, card.id)->size, QSizeF(160, 160));
    h.release(from + QPoint(40, 0));
    h.settle();
    EXPECT_EQ(find(h.document, card.id)->size, QSizeF(160, 160));
}

TEST(CanvasGestures, HandleDragResizesAsOneStep)
{
    CanvasElement card = imageAt(0, 0, 160, 160);
    CanvasHarness h({ card });
    h.document.setSelection({ card.id });
    QApplication::processEvents();
    const QPointF corner = h.view->cardViewRect(card.id)->bottomRight();
    // The corner is rounded to whole points and the result may snap, so the test only asks that
    // the card grew.
    h.drag(corner.toPoint(), (corner + QPointF(64, 64)).toPoint());
    h.settle();
    EXPECT_GT(find(h.document, card.id)->size.width(), 160);
    // The drag's eight moves are stored as one step, so a single undo brings back the full 160 ×
    // 160.
    h.document.undo();
    EXPECT_EQ(find(h.document, card.id)->size, QSizeF(160, 160));
}

TEST(CanvasCamera, WheelScrollsAndCtrlWheelZoomsAboutThePointer)
{
    CanvasHarness h({});
    const QPointF at(200, 150);
    // The pixel delta is empty, so the angle delta decides: -240 is two notches of 120, and a
    // camera shift of 48 makes that 24 points a notch.
    QWheelEvent scroll(at, h.view->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(h.view.get(), &scroll);
    EXPECT_DOUBLE_EQ(h.document.camera().position.y(), 48);

    // Taken after the scroll, so the anchor already includes the shifted camera.
    const QPointF anchorBefore = h.view->frame().transform().canvasPoint(at);
    QWheelEvent zoom(at, h.view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(h.view.get(), &zoom);
    // One notch counts as 24 here too, and exp(24 × 0.006) = exp(0.144) is a zoom of about 1.155.
    EXPECT_NEAR(h.document.camera().zoom, std::exp(24 * 0.006), 1e-9);
    const QPointF anchorAfter = h.view->frame().transform().canvasPoint(at);
    EXPECT_NEAR(anchorAfter.x(), anchorBefore.x(), 1e-9);
    EXPECT_NEAR(anchorAfter.y(), anchorBefore.y(), 1e-9);
}

TEST(CanvasCamera, KeyboardZoomsThroughTheStops)
{
    CanvasHarness h({});
    QTest::keyClick(h.view.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(h.document.camera().zoom, 1.25);
    QTest::keyClick(h.view.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(h.view.get(), Qt::Key_Minus, Qt::ControlModifier);
    // The levels come from a list and not from a fixed factor: dividing 1.25 by 1.25 twice would
    // give 0.8, while two stops down give 0.75.
    EXPECT_DOUBLE_EQ(h.document.camera().zoom, 0.75);
    QTest::keyClick(h.view.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(h.document.camera().zoom, 1);
}

TEST(CanvasCamera, FitSelectionWithNothingSelectedKeepsTheCamera)
{
    CanvasHarness h({ imageAt(1000, 1000) });
    const CanvasCamera before = h.document.camera();
    h.view->fit(true);
    EXPECT_EQ(h.document.camera().position, before.position);
    // The same call for the whole canvas does move the camera, because the only card lies far off
    // at (1000, 1000). This shows that the first call had something to ignore.
    h.view->fit(false);
    EXPECT_NE(h.document.camera().position, before.position);
}
