/*
 * Drives the canvas view's zoom panel and tool bar with simulated presses and checks what happens
 * to the camera, selection, tool and elements. The input tests call showActive first, work out a
 * point in view coordinates, and send it through InputDriver, with nextGesture() before each new
 * press. Every press is addressed to the view itself, so routing it to a button, a panel or the
 * canvas is part of what is tested. The last test sends no input and only reads accessible names
 * and tooltip contents.
 */
#include "canvas_view_fixture.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/input_event.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/canvas/canvas_toolbar.h"
#include "ui/canvas/canvas_zoom_controls.h"

#include "support/input_driver.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The label rectangle is in the button's own coordinates, while InputDriver is given points in the
// window's, hence the mapping. mapTo needs window to be an ancestor of the button.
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
    // geometry() is relative to the parent widget, so this comparison relies on that parent
    // sharing the view's origin.
    EXPECT_TRUE(QRect(QPoint(0, 0), h.view->size()).contains(controls->geometry()));

    InputDriver input;
    const double before = h.document.camera().zoom;
    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->zoomInButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->zoomInButton()));
    const double zoomedIn = h.document.camera().zoom;
    EXPECT_GT(zoomedIn, before);
    // An exact comparison of doubles: the panel must hold the camera's own value, not a rounded
    // percentage.
    EXPECT_EQ(controls->zoom(), zoomedIn);

    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->actualSizeButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->actualSizeButton()));
    // Landing on exactly 1.0 also gives the zoom-out step below a known starting point, whatever
    // zoom the first click reached.
    EXPECT_EQ(h.document.camera().zoom, 1.0);

    input.nextGesture();
    input.press(h.view.get(), centreIn(h.view.get(), controls->zoomOutButton()));
    input.release(h.view.get(), centreIn(h.view.get(), controls->zoomOutButton()));
    EXPECT_LT(h.document.camera().zoom, 1.0);
    // The expected text comes from percentText itself, so this checks that the label follows the
    // camera, not how the percentage is formatted.
    EXPECT_EQ(controls->percentLabel()->text(), CanvasZoomControls::percentText(h.document.camera().zoom));
}

TEST(CanvasZoomPanel, ClicksBesideThePanelReachTheCanvas)
{
    // A background press clears the selection: the proof that the canvas,
    // not the panel or the shared click layer, took the press.
    CanvasHarness h({ noteAt(0, 0) });
    ASSERT_TRUE(showActive(h.view.get()));
    // The panel is a nested widget, so its corner is mapped into view coordinates before points
    // around it are derived. With a corner at (100, 500), the first point below would be (97,
    // 510).
    const QRect panel(h.view->zoomControls()->panel()->mapTo(h.view.get(), QPoint(0, 0)),
        h.view->zoomControls()->panel()->size());
    const QList<QPoint> beside {
        panel.topLeft() + QPoint(-3, 10),                 // the panel's shadow margin
        panel.topLeft() + QPoint(-12, 10),                // clear canvas to its left
        QPoint(panel.center().x(), panel.top() - 3),      // just above it
    };
    InputDriver input;
    for (const QPoint& p : beside) {
        // The previous point's press emptied the selection, so it is filled again for each point.
        // The assertion makes sure that an empty selection afterwards is the work of this press.
        h.document.setSelection({ h.document.elements().front().id });
        ASSERT_FALSE(h.document.selection().isEmpty());
        input.nextGesture();
        input.press(h.view.get(), p);
        input.release(h.view.get(), p);
        EXPECT_TRUE(h.document.selection().isEmpty()) << p.x() << "," << p.y();
    }
}

namespace {

// Passing the view as the second argument yields the rectangle in view coordinates, ready to be
// used as a press position.
QPointF centreOf(InfiniteCanvasView& view, ToolbarButton button)
{
    return view.toolbar()->buttonRect(button, &view).center();
}

} // namespace

TEST(CanvasToolbarPanel, NoteButtonAddsANoteOpenForTyping)
{
    CanvasHarness h({});
    ASSERT_TRUE(showActive(h.view.get()));
    InputDriver input;
    input.nextGesture();
    input.press(h.view.get(), centreOf(*h.view, ToolbarButton::Note));
    // The add buttons act on the press itself.
    ASSERT_EQ(h.document.elements().size(), 1);
    input.release(h.view.get(), centreOf(*h.view, ToolbarButton::Note));
    EXPECT_EQ(h.document.elements().size(), 1);
    EXPECT_EQ(h.view->editingNoteID(), h.document.elements().front().id);
}

TEST(CanvasToolbarPanel, ToolButtonsSwitchOnThePressOnce)
{
    CanvasHarness h({});
    ASSERT_TRUE(showActive(h.view.get()));
    CanvasToolSelection* tools = &h.view->toolSelection();
    InputDriver input;
    input.nextGesture();
    input.press(h.view.get(), centreOf(*h.view, ToolbarButton::Pan));
    EXPECT_EQ(tools->tool(), CanvasTool::Pan);
    EXPECT_TRUE(h.view->toolbar()->highlighted(ToolbarButton::Pan));
    EXPECT_FALSE(h.view->toolbar()->highlighted(ToolbarButton::Select));
    input.release(h.view.get(), centreOf(*h.view, ToolbarButton::Pan));
    // The count catches what the current tool cannot: a release that set Pan again would leave the
    // tool looking right. One full click on each of the two buttons must therefore give 1 and then
    // 2.
    EXPECT_EQ(tools->toolChangeCount(), 1) << "the release is swallowed";

    input.nextGesture();
    input.press(h.view.get(), centreOf(*h.view, ToolbarButton::Select));
    input.release(h.view.get(), centreOf(*h.view, ToolbarButton::Select));
    EXPECT_EQ(tools->tool(), CanvasTool::Select);
    EXPECT_EQ(tools->toolChangeCount(), 2);
}

TEST(CanvasToolbarPanel, PressesOnThePanelNeverReachTheCanvas)
{
    CanvasHarness h({ noteAt(0, 0) });
    ASSERT_TRUE(showActive(h.view.get()));
    CanvasToolbar* toolbar = h.view->toolbar();
    const QRect panel(toolbar->panel()->mapTo(h.view.get(), QPoint(0, 0)), toolbar->panel()->size());
    // Between two buttons, on the panel's padding: the canvas would clear the
    // selection if the press reached it.
    const QRectF note = toolbar->buttonRect(ToolbarButton::Note, h.view.get());
    // The first point is halfway between these two buttons, so it relies on them being neighbours
    // in one row. With Note ending at x = 40 and Color starting at 48, it falls at 44. A button
    // placed between them could end up under the point.
    const QRectF color = toolbar->buttonRect(ToolbarButton::Color, h.view.get());
    const QList<QPointF> onPanel { QPointF((note.right() + color.left()) / 2, note.center().y()),
        QPointF(panel.left() + 3, panel.center().y()), QPointF(note.center().x(), panel.top() + 2) };
    InputDriver input;
    for (const QPointF& p : onPanel) {
        // This hand-built event only queries the control regions and is not dispatched. The real
        // press follows through InputDriver, so registration and routing are checked separately.
        InputEvent event;
        event.type = InputEvent::Type::LeftDown;
        event.window = h.view.get();
        event.windowPosition = p;
        EXPECT_TRUE(h.view->controlRegions().contains(event)) << "registered as the tool bar control";
        h.document.setSelection({ h.document.elements().front().id });
        input.nextGesture();
        input.press(h.view.get(), p);
        input.release(h.view.get(), p);
        EXPECT_FALSE(h.document.selection().isEmpty()) << p.x() << "," << p.y();
        // A point that strayed onto the Note button would add an element, which the selection
        // check alone might miss.
        EXPECT_EQ(h.document.elements().size(), 1);
    }
}

TEST(CanvasToolbarPanel, ButtonsCarryTheSharedTooltipsAndNames)
{
    CanvasHarness h({});
    struct Row {
        ToolbarButton button;
        QString name;
        QString text;
        // An empty optional means that the tooltip has no separate shortcut. Annotate is such a
        // case: its key appears inside the text, as "(A)", so the expected shortcut is nullopt.
        std::optional<QString> shortcut;
    };
    const QList<Row> rows {
        { ToolbarButton::Select, QStringLiteral("Select"), QStringLiteral("Select items or box-select"), QStringLiteral("V") },
        { ToolbarButton::Annotate, QStringLiteral("Annotate"), QStringLiteral("Add an annotation to an element (A)"), std::nullopt },
        { ToolbarButton::Font, QStringLiteral("Add font"), QStringLiteral("Add a font file or Google Fonts link"), QStringLiteral("F") },
        { ToolbarButton::Video, QStringLiteral("Video"), QStringLiteral("Add a video file"), QStringLiteral("Shift+V") },
    };
    for (const Row& row : rows) {
        QuorvelButton* button = h.view->toolbar()->button(row.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), row.name);
        // Only a direct child with this object name and type is found, so a modifier attached
        // deeper in the button would fail the null check. That check is an ASSERT because help is
        // dereferenced next, and a failure ends the test without trying the remaining rows.
        auto* help = button->findChild<QuorvelTooltipModifier*>(QStringLiteral("quorvelHelp"), Qt::FindDirectChildrenOnly);
        ASSERT_NE(help, nullptr) << row.name.toStdString();
        EXPECT_EQ(help->content(), QuorvelTooltipContent(row.text, row.shortcut)) << row.name.toStdString();
    }
}
