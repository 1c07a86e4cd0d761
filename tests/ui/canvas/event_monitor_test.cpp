/*
 * Checks which input the canvas's event monitor takes for itself and which it lets through.
 * Simulated input enters at the window. The monitor reports what concerns the canvas through
 * callbacks, which the fixture logs in Calls, in canvas coordinates. Recorders on the widgets
 * count what still arrives there, so a test can tell an event that was reported and passed on from
 * one that was consumed. Keys depend on where the focus is, so the fixture starts each test with
 * the focus on the monitor's own view.
 */
#include "ui/canvas/canvas_event_monitor.h"
#include "ui/canvas/canvas_focus_view.h"

#include "support/input_driver.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTextEdit>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// Counts the events of interest that reach a widget.
class Recorder : public QObject {
public:
    // Watches as an event filter, so the widget needs no subclass. Qt removes the filter when the
    // recorder is destroyed.
    explicit Recorder(QWidget* target)
    {
        target->installEventFilter(this);
    }
    int presses = 0;
    int wheels = 0;
    int keys = 0;
    int middle = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Counts only MouseButtonPress. Qt delivers the second press of a double click to
            // widgets as a different event type, which is not counted here.
            ++presses;
            if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
                ++middle;
            break;
        case QEvent::Wheel:
            ++wheels;
            break;
        case QEvent::KeyPress:
            ++keys;
            break;
        default:
            break;
        }
        // False lets the event go on to the widget, so recording does not change what is being
        // tested.
        return false;
    }
};

// A log of the callbacks, in order of arrival within each list. Points are canvas coordinates, and
// the tuple fields follow the order of the callback arguments.
struct Calls {
    QList<QPointF> leftDowns;
    QList<bool> leftCommands;
    QList<QPointF> doubleClicks;
    QList<std::tuple<QPointF, QSizeF, bool>> scrolls;
    QList<std::pair<QPointF, double>> magnifies;
    QList<bool> spaces;
    QList<std::tuple<QSizeF, bool, bool>> pans;
    int cancels = 0;
    int copies = 0;
    int pastes = 0;
    int cuts = 0;
    int videoKeys = 0;
};

// The window is 600 by 400, with the sidebar at x 0 to 100 and the canvas at x 100 to 500 and y 50
// to 350. The text editor lies inside the canvas, the search field in the sidebar. These widgets
// are children of the window and go away with it.
class EventMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        sidebar = new QWidget(window.get());
        sidebar->setGeometry(0, 0, 100, 400);
        search = new QLineEdit(sidebar);
        search->setGeometry(5, 5, 90, 24);
        canvas = new QWidget(window.get());
        canvas->setGeometry(100, 50, 400, 300);
        canvas->setFocusPolicy(Qt::StrongFocus);
        note = new QTextEdit(canvas);
        note->setGeometry(300, 200, 90, 90);
        // Forty line breaks make the text taller than the 90 pixel editor, so it has something to
        // scroll. An editor that cannot scroll would hand the wheel on to its parent.
        note->setPlainText(QString(40, QLatin1Char('\n')));
        monitor = new CanvasEventMonitor(canvas);
        monitor->setCallbacks(callbacks());
        canvasEvents = std::make_unique<Recorder>(canvas);
        sidebarEvents = std::make_unique<Recorder>(sidebar);
        searchEvents = std::make_unique<Recorder>(search);
        focusEvents = std::make_unique<Recorder>(monitor->view());
        ASSERT_TRUE(showActive(window.get()));
        // Done last, after the window is active, so that key tests start on the canvas and not in
        // the search field.
        monitor->view()->setFocus();
    }

    // The answers are read through this at the time of each call, so a test can change them after
    // SetUp. Copy and cut share copyAnswer. For the editing and video callbacks, true means the
    // canvas has used the key and it must go no further.
    CanvasEventCallbacks callbacks()
    {
        CanvasEventCallbacks c;
        c.magnify = [this](QPointF p, double f) { calls.magnifies.append({ p, f }); };
        c.scroll = [this](QPointF p, QSizeF d, bool cmd) { calls.scrolls.append({ p, d, cmd }); };
        c.spaceChanged = [this](bool down) { calls.spaces.append(down); };
        c.middlePan = [this](QSizeF t, bool began, bool ended) { calls.pans.append({ t, began, ended }); };
        c.leftMouseDown = [this](QPointF p, bool cmd, const InputEvent&) {
            calls.leftDowns.append(p);
            calls.leftCommands.append(cmd);
        };
        c.doubleClick = [this](QPointF p) { calls.doubleClicks.append(p); };
        c.cancelPan = [this] { ++calls.cancels; };
        c.pasteImages = [this] { ++calls.pastes; return pasteAnswer; };
        c.copyImages = [this] { ++calls.copies; return copyAnswer; };
        c.cutImages = [this] { ++calls.cuts; return copyAnswer; };
        // Each question is counted, even when the answer is no. Only Space can be claimed.
        c.videoKey = [this](const InputEvent& e) {
            ++calls.videoKeys;
            return videoAnswer && e.key == Qt::Key_Space;
        };
        return c;
    }

    // Window point of a canvas point.
    static QPointF onCanvas(double x, double y) { return { 100 + x, 50 + y }; }

    // Declared before the window and so destroyed after it, which keeps the log alive for a
    // callback that fires while the widgets are torn down.
    Calls calls;
    bool copyAnswer = true;
    bool pasteAnswer = true;
    bool videoAnswer = false;
    InputDriver input;
    std::unique_ptr<QWidget> window;
    QWidget* sidebar;
    QLineEdit* search;
    QWidget* canvas;
    QTextEdit* note;
    CanvasEventMonitor* monitor;
    std::unique_ptr<Recorder> canvasEvents, sidebarEvents, searchEvents, focusEvents;
};

TEST_F(EventMonitorTest, LeftPressIsReportedAndPassedOn)
{
    input.click(window.get(), onCanvas(10, 20));
    input.click(window.get(), onCanvas(30, 40), false, Qt::ControlModifier);
    ASSERT_EQ(calls.leftDowns.size(), 2);
    EXPECT_EQ(calls.leftDowns[0], QPointF(10, 20));
    EXPECT_EQ(calls.leftDowns[1], QPointF(30, 40));
    // The flag follows the Ctrl key: the first click had no modifier, the second had Ctrl.
    EXPECT_EQ(calls.leftCommands, (QList<bool> { false, true }));
    EXPECT_EQ(canvasEvents->presses, 2); // the widgets still got them
}

TEST_F(EventMonitorTest, PressesElsewhereDeliverNothing)
{
    input.click(window.get(), QPointF(50, 100)); // the sidebar
    EXPECT_TRUE(calls.leftDowns.isEmpty());
    EXPECT_EQ(sidebarEvents->presses, 1);

    QWidget other;
    other.resize(600, 400);
    ASSERT_TRUE(showActive(&other));
    // The point is (110, 70) in both windows, so only the window tells them apart.
    input.click(&other, onCanvas(10, 20)); // same window coordinates, other window
    EXPECT_TRUE(calls.leftDowns.isEmpty());
}

TEST_F(EventMonitorTest, EmptyViewportReceivesNoPointerCallbacks)
{
    // With no width the canvas contains no point, even though the probe at x = 100 lies exactly on
    // its left edge.
    canvas->resize(0, 300);
    input.click(window.get(), onCanvas(0, 20));
    input.wheel(window.get(), onCanvas(0, 20), QPoint(0, 120));
    EXPECT_TRUE(calls.leftDowns.isEmpty());
    EXPECT_TRUE(calls.scrolls.isEmpty());
}

TEST_F(EventMonitorTest, TripleClickReportsOneDoubleClick)
{
    input.click(window.get(), onCanvas(10, 10));
    input.click(window.get(), onCanvas(10, 10), true);
    input.click(window.get(), onCanvas(10, 10), true);
    // Each press counts as a left press, including the ones that make up the double click. The
    // double click itself is reported at the second press and not again at the third.
    EXPECT_EQ(calls.leftDowns.size(), 3);
    EXPECT_EQ(calls.doubleClicks, (QList<QPointF> { QPointF(10, 10) }));
}

TEST_F(EventMonitorTest, ScrollAndPinchAreConsumed)
{
    input.wheel(window.get(), onCanvas(5, 6), QPoint(0, 120));
    input.wheel(window.get(), onCanvas(5, 6), QPoint(0, 0), QPoint(3, -7));
    input.wheel(window.get(), onCanvas(5, 6), QPoint(-240, 0), {}, Qt::ControlModifier);
    input.pinch(window.get(), onCanvas(7, 8), 0.25);
    ASSERT_EQ(calls.scrolls.size(), 3);
    // A wheel angle becomes a fifth of its value: 120 gives 24, and -240 gives -48 in the third
    // call. Pixel deltas, as in the second call, are passed on unchanged.
    EXPECT_EQ(calls.scrolls[0], std::make_tuple(QPointF(5, 6), QSizeF(0, 24), false));
    EXPECT_EQ(calls.scrolls[1], std::make_tuple(QPointF(5, 6), QSizeF(3, -7), false));
    EXPECT_EQ(calls.scrolls[2], std::make_tuple(QPointF(5, 6), QSizeF(-48, 0), true));
    ASSERT_EQ(calls.magnifies.size(), 1);
    // A pinch step of 0.25 is reported as the factor 1 + 0.25, ready to multiply the zoom.
    EXPECT_EQ(calls.magnifies[0], std::make_pair(QPointF(7, 8), 1.25));
    EXPECT_EQ(canvasEvents->wheels, 0);

    // Over the sidebar the wheel is left alone: the log stays at three and the sidebar gets its
    // event.
    input.wheel(window.get(), QPointF(50, 100), QPoint(0, 120)); // over the sidebar
    EXPECT_EQ(calls.scrolls.size(), 3);
    EXPECT_EQ(sidebarEvents->wheels, 1);
}

TEST_F(EventMonitorTest, ScrollOverATextEditorScrollsTheTextUnlessCtrlIsHeld)
{
    // The point (340, 240) lies inside the editor, which covers 300 to 390 by 200 to 290 on the
    // canvas. A plain wheel there belongs to the text, and with Ctrl it belongs to the canvas.
    input.wheel(window.get(), onCanvas(340, 240), QPoint(0, -120));
    EXPECT_TRUE(calls.scrolls.isEmpty());
    input.wheel(window.get(), onCanvas(340, 240), QPoint(0, -120), {}, Qt::ControlModifier);
    EXPECT_EQ(calls.scrolls.size(), 1);
}

// One key press with its setup and the expected outcome. The rows fill the fields by position, so
// a new field has to go at the end with a default, as cuts does, or the existing rows shift.
struct KeyRow {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    bool searchFocused;
    bool canvasAnswer; // what copy/paste/video answer
    bool videoConsumes;
    // Expectations.
    int copies;
    int pastes;
    QList<bool> spaces;
    bool consumed;
    int cuts = 0;
};

class EventMonitorKeys : public EventMonitorTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(EventMonitorKeys, KeyPress)
{
    const KeyRow row = GetParam();
    // Copy, paste and cut all take the same answer, since cut reads copyAnswer too. A row
    // therefore describes one key at a time.
    copyAnswer = pasteAnswer = row.canvasAnswer;
    videoAnswer = row.videoConsumes;
    if (row.searchFocused)
        search->setFocus();
    QApplication::processEvents();
    input.key(window.get(), row.key, row.modifiers, true, row.autoRepeat);
    EXPECT_EQ(calls.copies, row.copies);
    EXPECT_EQ(calls.pastes, row.pastes);
    EXPECT_EQ(calls.cuts, row.cuts);
    EXPECT_EQ(calls.spaces, row.spaces);
    // Whether a key was consumed is seen at the widget that has the focus: it gets no key press
    // when the monitor took it, and one when it did not.
    const int delivered = row.searchFocused ? searchEvents->keys : focusEvents->keys;
    EXPECT_EQ(delivered, row.consumed ? 0 : 1);
}

// Handled and Declined rows both expect the callback to be asked once, and differ in whether the
// key then travels on. Extra modifiers, auto-repeat and a focused text field stop the copy
// question altogether. Space is reported but still passed on, unless the video callback claims it
// first, and then no space change is logged. The names become test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, EventMonitorKeys,
    ::testing::Values(
        KeyRow { "CtrlCHandled", Qt::Key_C, Qt::ControlModifier, false, false, true, false, 1, 0, {}, true },
        KeyRow { "CtrlCDeclined", Qt::Key_C, Qt::ControlModifier, false, false, false, false, 1, 0, {}, false },
        KeyRow { "CtrlShiftC", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, false, true, false, 0, 0, {}, false },
        KeyRow { "CtrlAltC", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false, false, true, false, 0, 0, {}, false },
        KeyRow { "CtrlCRepeat", Qt::Key_C, Qt::ControlModifier, true, false, true, false, 0, 0, {}, false },
        KeyRow { "CtrlCInSearchField", Qt::Key_C, Qt::ControlModifier, false, true, true, false, 0, 0, {}, false },
        KeyRow { "PlainC", Qt::Key_C, Qt::NoModifier, false, false, true, false, 0, 0, {}, false },
        KeyRow { "CtrlVHandled", Qt::Key_V, Qt::ControlModifier, false, false, true, false, 0, 1, {}, true },
        KeyRow { "CtrlVDeclined", Qt::Key_V, Qt::ControlModifier, false, false, false, false, 0, 1, {}, false },
        KeyRow { "CtrlXHandled", Qt::Key_X, Qt::ControlModifier, false, false, true, false, 0, 0, {}, true, 1 },
        KeyRow { "CtrlXDeclined", Qt::Key_X, Qt::ControlModifier, false, false, false, false, 0, 0, {}, false, 1 },
        KeyRow { "CtrlXInSearchField", Qt::Key_X, Qt::ControlModifier, false, true, true, false, 0, 0, {}, false, 0 },
        KeyRow { "Space", Qt::Key_Space, Qt::NoModifier, false, false, false, false, 0, 0, { true }, false },
        KeyRow { "SpaceRepeat", Qt::Key_Space, Qt::NoModifier, true, false, false, false, 0, 0, { true }, false },
        KeyRow { "SpaceInTextField", Qt::Key_Space, Qt::NoModifier, false, true, false, false, 0, 0, {}, false },
        KeyRow { "SpaceTakenByVideo", Qt::Key_Space, Qt::NoModifier, false, false, false, true, 0, 0, {}, true }),
    [](const auto& info) { return std::string(info.param.name); });

// A press in a text field is just typing and is not reported, and an auto-repeat release is not a
// real one. The final release is reported wherever the focus is, because a hold begun on the
// canvas may end after the focus has moved to a field.
TEST_F(EventMonitorTest, SpaceReleaseIsReportedEvenInATextField)
{
    search->setFocus();
    input.key(window.get(), Qt::Key_Space, Qt::NoModifier, true);
    input.key(window.get(), Qt::Key_Space, Qt::NoModifier, false, true); // auto-repeat release
    input.key(window.get(), Qt::Key_Space, Qt::NoModifier, false);
    EXPECT_EQ(calls.spaces, (QList<bool> { false }));
}

// The count stays at 1 after the second key, so the callback was not even asked, which is more
// than a declined answer would show.
TEST_F(EventMonitorTest, VideoKeysAreNotAskedWhileATextFieldHasFocus)
{
    input.key(window.get(), Qt::Key_K);
    EXPECT_EQ(calls.videoKeys, 1);
    search->setFocus();
    input.key(window.get(), Qt::Key_K);
    EXPECT_EQ(calls.videoKeys, 1);
}

TEST_F(EventMonitorTest, MiddleButtonPanKeepsGoingOutsideTheCanvas)
{
    input.press(window.get(), onCanvas(10, 10), Qt::MiddleButton);
    input.move(window.get(), onCanvas(30, 15));
    input.move(window.get(), QPointF(50, 100)); // over the sidebar
    input.release(window.get(), QPointF(50, 100), Qt::MiddleButton);
    ASSERT_EQ(calls.pans.size(), 2);
    EXPECT_EQ(calls.pans[0], std::make_tuple(QSizeF(0, 0), true, false));
    // The distance is measured from the press in window pixels: from (10, 10) to (30, 15) is (20,
    // 5).
    EXPECT_EQ(calls.pans[1], std::make_tuple(QSizeF(20, 5), false, false));
    EXPECT_FALSE(monitor->middlePanActive());
    // Both the press and the rest of the gesture belong to the canvas, so no widget sees a middle
    // press.
    EXPECT_EQ(canvasEvents->middle + sidebarEvents->middle, 0);

    input.nextGesture();
    input.press(window.get(), onCanvas(10, 10), Qt::MiddleButton);
    input.release(window.get(), onCanvas(12, 13), Qt::MiddleButton);
    // Qt moves the pointer to the release point first: a drag step, then the end.
    ASSERT_EQ(calls.pans.size(), 5);
    EXPECT_EQ(calls.pans[3], std::make_tuple(QSizeF(2, 3), false, false));
    // The end repeats (2, 3) instead of reporting zero, because each report carries the whole
    // distance since the press. A receiver that added them up would move too far.
    EXPECT_EQ(calls.pans[4], std::make_tuple(QSizeF(2, 3), false, true));

    // A middle press outside the canvas is not the canvas's.
    input.press(window.get(), QPointF(50, 100), Qt::MiddleButton);
    input.release(window.get(), QPointF(50, 100), Qt::MiddleButton);
    EXPECT_EQ(calls.pans.size(), 5);
    // This press starts outside the canvas, so it reaches the sidebar as usual and adds nothing to
    // the pan log.
    EXPECT_EQ(sidebarEvents->middle, 1);
}

TEST_F(EventMonitorTest, LosingTheActiveWindowCancelsPan)
{
    QWidget other;
    other.resize(100, 100);
    ASSERT_TRUE(showActive(&other));
    // No pan is under way here, so the callback comes with the loss of activation itself and its
    // receiver must cope with having nothing to cancel. The count also shows that setup caused no
    // cancel.
    EXPECT_EQ(calls.cancels, 1);
}

TEST_F(EventMonitorTest, FocusRequestTakesTheKeyboardFromATextField)
{
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());
    // A changed, nonzero value is the request. The number works as a counter, so asking again
    // takes a new value.
    monitor->setFocusGeneration(1);
    EXPECT_TRUE(processEventsUntil([&] { return monitor->view()->hasFocus(); }));
    // The request is cleared once it is met, so it cannot pull the focus back later.
    EXPECT_FALSE(monitor->view()->focusRequested());
    // The same value again does nothing.
    search->setFocus();
    monitor->setFocusGeneration(1);
    QApplication::processEvents();
    EXPECT_TRUE(search->hasFocus());
}

// Covers a request made before the window is shown, when the keyboard cannot be taken yet. It has
// to be kept and carried out later.
TEST(CanvasFocus, RequestWaitsUntilTheCanvasIsInAWindow)
{
    QWidget window;
    window.resize(300, 200);
    auto* field = new QLineEdit(&window);
    auto* canvas = new QWidget(&window);
    canvas->setGeometry(0, 50, 300, 150);
    auto* monitor = new CanvasEventMonitor(canvas);
    monitor->setFocusGeneration(3);
    QApplication::processEvents();
    EXPECT_TRUE(monitor->view()->focusRequested());
    // The field asks for the focus after the canvas did, and still the waiting request wins when
    // the window appears.
    field->setFocus();
    ASSERT_TRUE(showActive(&window));
    EXPECT_TRUE(processEventsUntil([&] { return window.focusWidget() == monitor->view(); }));
    // A change to 0 is only recorded.
    monitor->setFocusGeneration(0);
    // The value is stored as given, yet no request follows, so 0 can serve to reset the counter
    // without moving the focus.
    EXPECT_EQ(monitor->focusGeneration(), 0);
    EXPECT_FALSE(monitor->view()->focusRequested());
}

} // namespace
} // namespace quorvel::testing
