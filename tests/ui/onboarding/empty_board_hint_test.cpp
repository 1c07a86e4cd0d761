/*
 * Checks the hint laid over an empty board: where its arrow runs, how the arrow is drawn over
 * time, and how the hint behaves on a live canvas. The geometry functions are static and are
 * tested without a widget. Progress is read from a manual clock that the tests move forward, so
 * the timings are exact. On the canvas, visibility follows the document: adding an element hides
 * the hint and undoing it shows it again.
 */
#include "ui/onboarding/empty_board_hint.h"

#include "../canvas/canvas_view_fixture.h"
#include "onboarding_shots.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CanvasHarness;

TEST(EmptyBoardHintGeometry, TheArrowRunsFromBelowTheTextToTheToolbar)
{
    struct Case {
        double width;
        double height;
        double endX;
    };
    // The expected ends fit 0.28 of the width held between 150 and 260: 700 gives 196, 1000 gives
    // 280 and is cut to 260, and 400 gives 112 and is raised to 150. A width of 535.7 gives
    // 149.996, just under the lower bound.
    const Case cases[] = {{400, 500, 150}, {2000, 900, 260}, {700, 600, 196}, {535.7, 640, 150}, {1000, 700, 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QSizeF size(c.width, c.height);
        EXPECT_NEAR(EmptyBoardHint::arrowEnd(size).x(), c.endX, 1e-9);
        EXPECT_DOUBLE_EQ(EmptyBoardHint::arrowEnd(size).y(), c.height - 84);
        EXPECT_EQ(EmptyBoardHint::arrowStart(size), QPointF(c.width / 2 - 70, c.height / 2 + 112));
        // The path starts at the start, its curve ends at the tip, and the
        // two head strokes (17 and 15.3 points) start at the tip.
        const QPainterPath path = EmptyBoardHint::arrowPath(EmptyBoardHint::arrowStart(size), EmptyBoardHint::arrowEnd(size));
        // Each move inside the path begins a new subpath, so the curve and the two head strokes
        // come out as three polygons. Curves are flattened, but their end points stay in place.
        const QList<QPolygonF> parts = path.toSubpathPolygons();
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts[0].first(), EmptyBoardHint::arrowStart(size));
        EXPECT_EQ(parts[0].last(), EmptyBoardHint::arrowEnd(size));
        EXPECT_EQ(parts[1].first(), EmptyBoardHint::arrowEnd(size));
        EXPECT_NEAR(QLineF(parts[1].first(), parts[1].last()).length(), 17, 1e-9);
        EXPECT_NEAR(QLineF(parts[2].first(), parts[2].last()).length(), 15.3, 1e-9);
    }
}

TEST(EmptyBoardHintGeometry, TrimmingDrawsTheCurveFirstAndTheHeadLast)
{
    // The results fit a trim along the total length. The straight distance is about 170 and the
    // head adds 32.3, so half the length ends within the curve. At 0.999 about 0.2 is missing,
    // less than the last stroke's 15.3, so all three parts have begun.
    const QPainterPath path = EmptyBoardHint::arrowPath(QPointF(330, 412), QPointF(196, 516));
    EXPECT_TRUE(EmptyBoardHint::trimmed(path, 0).isEmpty());
    EXPECT_EQ(EmptyBoardHint::trimmed(path, 0.5).toSubpathPolygons().size(), 1);
    EXPECT_EQ(EmptyBoardHint::trimmed(path, 0.999).toSubpathPolygons().size(), 3);
    EXPECT_EQ(EmptyBoardHint::trimmed(path, 1).toSubpathPolygons().size(), 3);
}

TEST(EmptyBoardHintAnimation, NothingForAQuarterSecondThenAllAfterOnePointOneFive)
{
    auto clock = std::make_shared<ManualClock>();
    QWidget parent;
    parent.resize(700, 600);
    // The parent owns the hint, so the raw pointer needs no delete.
    auto* hint = new EmptyBoardHint(&parent, clock);
    hint->resize(700, 600);
    parent.show();
    EXPECT_EQ(hint->arrowProgress(), 0);
    clock->advance(0.25);
    EXPECT_EQ(hint->arrowProgress(), 0);
    // Drawing takes 0.9 seconds after the 0.25 second wait, so this lands at 0.70, its halfway
    // point. The next step reaches 1.15, the end.
    clock->advance(0.45);
    EXPECT_GT(hint->arrowProgress(), 0.5); // eased out: more than half at half time
    EXPECT_LT(hint->arrowProgress(), 1);
    clock->advance(0.45);
    EXPECT_DOUBLE_EQ(hint->arrowProgress(), 1);
    // Shown again, it replays from nothing.
    hint->hide();
    hint->show();
    // The clock has not moved since the arrow was complete, so the zero comes from showing the
    // hint again.
    EXPECT_EQ(hint->arrowProgress(), 0);
}

// Counts the presses that reach the canvas itself.
struct PressCounter : QObject {
    int presses = 0;
    // Returning false lets the event go on to the canvas, so counting changes nothing.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

TEST(EmptyBoardHintOnCanvas, ShownOnlyOnAnEmptyBoardClickThroughAndGoneAfterTheFirstElement)
{
    CanvasHarness canvas({}, {}, QSize(900, 640));
    EmptyBoardHint* hint = EmptyBoardHint::install(canvas.view.get(), &canvas.document, canvas.clock);
    QApplication::processEvents();
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->geometry(), canvas.view->rect());
    EXPECT_EQ(hint->accessibleName(), EmptyBoardHint::accessibleLabel());
    // The canvas's own controls stay above it.
    EXPECT_EQ(canvas.view->childAt(canvas.view->toolbar()->geometry().center()) == hint, false);

    // A press in the middle of the hint's text reaches the canvas.
    PressCounter counter;
    canvas.view->installEventFilter(&counter);
    const QPoint middle = canvas.view->rect().center();
    // childAt skips widgets that are transparent to the mouse, so it finds nothing here although
    // the hint covers the whole canvas.
    EXPECT_EQ(canvas.view->childAt(middle), nullptr);
    // The press goes to the window, not to a chosen widget, so Qt itself decides which widget
    // receives it.
    QTest::mousePress(canvas.view->windowHandle(), Qt::LeftButton, {}, middle);
    QTest::mouseRelease(canvas.view->windowHandle(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(counter.presses, 1);

    // 0.7 seconds is the halfway point of the drawing; the further second goes past its end at
    // 1.15.
    canvas.clock->advance(0.7);
    testing::saveShot(canvas.view.get(), "empty-hint-mid");
    canvas.clock->advance(1);
    testing::saveShot(canvas.view.get(), "empty-hint-drawn");
    // It follows the canvas's size.
    canvas.view->resize(400, 500);
    QApplication::processEvents();
    EXPECT_EQ(hint->size(), QSize(400, 500));

    canvas.document.add(CanvasElementKind::note(QStringLiteral("first")));
    // The hint goes as soon as the element is added, with no turn of the event loop between.
    EXPECT_FALSE(hint->isVisible());
    canvas.document.undo();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->arrowProgress(), 0); // replays
}

} // namespace
} // namespace quorvel
