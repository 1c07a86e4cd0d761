/*
 * Drives the zoom panel of a canvas view with simulated presses and releases, sent to the view
 * itself at points in its own coordinates rather than to the buttons, so that the routing of a
 * click is tested along with its effect. One test clicks through three buttons in turn and reads
 * the result from the document's camera, which the panel has to match. The other clicks just
 * outside the panel and reads the result from the document's selection.
 */
#include "canvas_view_fixture.h"

#include "app/controls/immediate_button.h"
#include "canvas/view/canvas_zoom_controls.h"

#include "support/input_driver.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QPointF centreIn(QWidget* window, ImmediateButton* button)
{
    return button->mapTo(window, button->labelRect().center());
}

} // namespace

TEST(CanvasZoomPanel, ButtonsMoveTheCameraAndThePercentFollows)
{
    CanvasHarness h({ noteAt(0, 0) });
    ASSERT_TRUE(showActive(h.view.get()));
    CanvasZoomControls* controls = h.view->zoomControls();
    ASSERT_TRUE(controls->isVisible());
    EXPECT_TRUE(QRect(QPoint(0, 0), h.view->size()).contains(controls->geometry()));

    InputDriver input;
    const double before = h.document.camera().zoom;
    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->zoomInButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->zoomInButton()));
    const double zoomedIn = h.document.camera().zoom;
    EXPECT_GT(zoomedIn, before);
    EXPECT_EQ(controls->zoom(), zoomedIn);

    // Returning to exactly 1.0 also gives the zoom-out check below a known start, whatever zoom
    // the step above reached.
    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->actualSizeButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->actualSizeButton()));
    EXPECT_EQ(h.document.camera().zoom, 1.0);

    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->zoomOutButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->zoomOutButton()));
    EXPECT_LT(h.document.camera().zoom, 1.0);
    EXPECT_EQ(controls->percentLabel()->text(), CanvasZoomControls::percentText(h.document.camera().zoom));
}

TEST(CanvasZoomPanel, ClicksBesideThePanelReachTheCanvas)
{
    // A background press clears the selection: the proof that the canvas,
    // not the panel or the shared click layer, took the press.
    CanvasHarness h({ noteAt(0, 0) });
    ASSERT_TRUE(showActive(h.view.get()));
    // The panel's corner is mapped into view coordinates because the presses below are given in
    // those.
    const QRect panel(h.view->zoomControls()->panel()->mapTo(h.view.get(), QPoint(0, 0)),
        h.view->zoomControls()->panel()->size());
    const QList<QPoint> beside {
        panel.topLeft() + QPoint(-3, 10),                 // the panel's shadow margin
        panel.topLeft() + QPoint(-12, 10),                // clear canvas to its left
        QPoint(panel.center().x(), panel.top() - 3),      // just above it
    };
    InputDriver input;
    for (const QPoint& p : beside) {
        // The click of the previous round cleared the selection, so it is set anew for each point;
        // left empty, the check after the click would pass without proving anything.
        h.document.setSelection({ h.document.elements().front().id });
        ASSERT_FALSE(h.document.selection().isEmpty());
        input.nextGesture();
        input.press(h.view.get(), p);
        input.release(h.view.get(), p);
        EXPECT_TRUE(h.document.selection().isEmpty()) << p.x() << "," << p.y();
    }
}
