/*
 * Turns Qt's raw pointer and key events into InputEvent values and runs them through the
 * registered handlers. eventFilter() sorts events by type, readPointer() or readKey() fills the
 * InputEvent, and dispatch() offers it to the handlers; its answer goes back to Qt as the filter
 * result, so true ends delivery. State kept between events joins what Qt sends in pieces: the last
 * press feeds the click count and decides the fate of the double-click event, and a key read at
 * its shortcut override answers for the key press that follows.
 */
#include "ui/controls/input_monitor.h"

#include "platform/clock.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A line of a notched wheel (120 angle units) scrolls 24 points.
constexpr double kPointsPerWheelLine = 24;
constexpr double kAngleUnitsPerLine = 120;

// Finds the top-level widget behind a native window, remembering the last one found. A cached pair
// is checked against windowHandle() again, since a widget can get another native window, and the
// QPointers turn null when either object dies. Pass a non-null window: a top-level widget without
// a native window would match null.
QWidget* widgetShowing(QWindow* window)
{
    static QPointer<QWindow> cachedWindow;
    static QPointer<QWidget> cachedWidget;
    if (window && cachedWindow == window && cachedWidget && cachedWidget->windowHandle() == window)
        return cachedWidget;
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget* widget : topLevels) {
        if (widget->windowHandle() == window) {
            cachedWindow = window;
            cachedWidget = widget;
            return widget;
        }
    }
    return nullptr;
}

double monotonicNow()
{
    return Clock::system()->monotonicSeconds();
}

} // namespace

InputMonitor& InputMonitor::shared()
{
    // Never deleted, so its destructor cannot run at exit after the application object is gone.
    // The first call must come after the application object exists, because the constructor
    // installs the filter on qApp.
    static InputMonitor* monitor = new InputMonitor;
    return *monitor;
}

InputMonitor::InputMonitor()
{
    qApp->installEventFilter(this);
}

InputMonitor::Token InputMonitor::add(int priority, QObject* owner, Handler handler)
{
    const Token token = nextToken_++;
    // hasOwner is stored apart because a null QPointer alone cannot tell an entry added without an
    // owner from one whose owner has died.
    Entry entry { token, priority, owner, owner != nullptr, std::move(handler) };
    // Stable by priority: equal priorities run in the order they were added.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), priority,
        [](int p, const Entry& e) { return p < e.priority; });
    entries_.insert(at, std::move(entry));
    return token;
}

void InputMonitor::remove(Token token)
{
    // An unknown token removes nothing. A handler may remove itself or others while an event is
    // being dispatched.
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void InputMonitor::resetClickCount()
{
    lastPressWindow_ = nullptr;
    lastClickCount_ = 0;
    lastPressTimestamp_ = 0;
}

bool InputMonitor::dispatch(const InputEvent& event)
{
    current_ = event;
    hasCurrent_ = true;
    // The event stays current while Qt delivers it (button callbacks run
    // inside that delivery); a later activation without input, such as an
    // accessibility action, finds no current event.
    const quint64 generation = ++currentGeneration_;
    // The queued call runs once control is back in an event loop. If event 6 has arrived by the
    // time the call queued for event 5 runs, the generations differ and event 6 stays current.
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation == currentGeneration_)
            hasCurrent_ = false;
    }, Qt::QueuedConnection);
    std::erase_if(entries_, [](const Entry& e) { return e.hasOwner && !e.owner; });
    // A handler may add or remove handlers: run over a snapshot of tokens.
    std::vector<Token> tokens;
    tokens.reserve(entries_.size());
    for (const Entry& e : entries_)
        tokens.push_back(e.token);
    // Each token is looked up again, so a handler removed by an earlier one is skipped, and a
    // handler added during this event first runs for the next.
    for (const Token token : tokens) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [token](const Entry& e) { return e.token == token; });
        if (it == entries_.end() || (it->hasOwner && !it->owner))
            continue;
        // Calling a copy keeps the callable alive when the handler removes its own entry or an
        // add() moves the vector's storage.
        const Handler handler = it->handler;
        if (handler(event))
            return true;
    }
    return false;
}

// Each press is compared with the one before it, not with the first of the series. With an
// interval of 400 ms, left presses in one spot at 1000, 1300 and 1600 count 1, 2 and 3, and one at
// 2100 counts 1 again. Every press is stored, so a right press between two left ones breaks the
// series.
int InputMonitor::countClick(const InputEvent& press)
{
    const QStyleHints* hints = QGuiApplication::styleHints();
    // Clamped first, since a negative interval would become a huge unsigned one.
    const quint64 interval = quint64(std::max(0, hints->mouseDoubleClickInterval()));
    const double distance = hints->mouseDoubleClickDistance();
    // The order check on the timestamps comes before their subtraction, which would wrap around
    // for an earlier press.
    const bool continues = lastClickCount_ > 0 && lastPressWindow_ == press.window && lastPressButton_ == press.button
        && press.timestamp >= lastPressTimestamp_ && press.timestamp - lastPressTimestamp_ <= interval
        && (press.windowPosition - lastPressPosition_).manhattanLength() <= distance;
    lastClickCount_ = continues ? lastClickCount_ + 1 : 1;
    lastPressWindow_ = press.window;
    lastPressButton_ = press.button;
    lastPressPosition_ = press.windowPosition;
    lastPressTimestamp_ = press.timestamp;
    return lastClickCount_;
}

// Returns true only for events the handlers should see; on false, `out` may be partly filled.
// Reading a press advances the click counter, so each press must be read just once.
bool InputMonitor::readPointer(QObject* watched, QEvent* event, InputEvent& out)
{
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return false;
    // Plain hover moves are the most frequent events and of no interest.
    if (event->type() == QEvent::MouseMove
        && !(static_cast<QMouseEvent*>(event)->buttons() & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton)))
        return false;
    out.window = widgetShowing(window);
    out.receivedAt = monotonicNow();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        out.windowPosition = mouse->position();
        out.timestamp = mouse->timestamp();
        out.button = mouse->button();
        out.buttons = mouse->buttons();
        out.modifiers = mouse->modifiers();
        // Drags with only the left or right button held are not reported. A middle drag is, even
        // with the left button held too.
        if (event->type() == QEvent::MouseMove) {
            if (!(mouse->buttons() & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton)))
                return false;
            out.type = InputEvent::Type::OtherDragged;
            out.button = Qt::NoButton;
            return true;
        }
        const bool press = event->type() == QEvent::MouseButtonPress;
        if (mouse->button() == Qt::LeftButton)
            out.type = press ? InputEvent::Type::LeftDown : InputEvent::Type::LeftUp;
        else if (mouse->button() == Qt::RightButton) {
            // InputEvent has no type for a right release.
            if (!press)
                return false;
            out.type = InputEvent::Type::RightDown;
        } else
            out.type = press ? InputEvent::Type::OtherDown : InputEvent::Type::OtherUp;
        // countClick() reads the window, button, position and timestamp, so these are filled in
        // above. A release with no counted press, as after resetClickCount(), still carries 1.
        out.clickCount = press ? countClick(out) : std::max(1, lastClickCount_);
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        out.type = InputEvent::Type::Scroll;
        out.windowPosition = wheel->position();
        out.timestamp = wheel->timestamp();
        out.modifiers = wheel->modifiers();
        out.buttons = wheel->buttons();
        if (!wheel->pixelDelta().isNull()) {
            out.preciseScrolling = true;
            out.scrollDelta = QPointF(wheel->pixelDelta());
        } else {
            // Without pixel deltas the wheel's angle is converted: 60 units are half a line, so 12
            // points.
            const QPointF lines = QPointF(wheel->angleDelta()) / kAngleUnitsPerLine;
            out.scrollDelta = lines * kPointsPerWheelLine;
        }
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            return false;
        out.type = InputEvent::Type::Magnify;
        out.windowPosition = gesture->position();
        out.timestamp = gesture->timestamp();
        out.modifiers = gesture->modifiers();
        out.magnification = gesture->value();
        return true;
    }
    default:
        return false;
    }
}

// Reads a key press at its shortcut override, and otherwise at the window. A focus object that is
// not a widget leaves the event without a window.
bool InputMonitor::readKey(QObject* watched, QEvent* event, InputEvent& out)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // The first stop of a key press: its focus object.
        if (watched != QGuiApplication::focusObject())
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        out.window = widget ? widget->window() : nullptr;
    } else {
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window)
            return false;
        out.window = widgetShowing(window);
    }
    // A shortcut override counts as the key going down.
    out.type = event->type() == QEvent::KeyRelease ? InputEvent::Type::KeyUp : InputEvent::Type::KeyDown;
    out.receivedAt = monotonicNow();
    out.timestamp = key->timestamp();
    out.key = key->key();
    out.modifiers = key->modifiers();
    out.autoRepeat = key->isAutoRepeat();
    out.text = key->text();
    return true;
}

bool InputMonitor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // The timestamp has to equal the one countClick() stored, so a press consumed earlier cannot
    // swallow the double-click event of another.
    case QEvent::MouseButtonDblClick:
        // Qt follows the second press of a double click with this event;
        // the press itself carries the click count. A consumed press takes
        // its double-click event with it.
        if (qobject_cast<QWindow*>(watched) && consumedLastPress_
            && static_cast<QMouseEvent*>(event)->timestamp() == lastPressTimestamp_)
            return true;
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::NativeGesture: {
        InputEvent input;
        if (!readPointer(watched, event, input))
            return false;
        const bool consumed = dispatch(input);
        // Only presses set the flag; releases, drags and scrolling leave the answer for the last
        // press in place.
        if (input.type == InputEvent::Type::LeftDown || input.type == InputEvent::Type::RightDown
            || input.type == InputEvent::Type::OtherDown)
            consumedLastPress_ = consumed;
        return consumed;
    }
    case QEvent::ShortcutOverride: {
        InputEvent input;
        if (!readKey(watched, event, input))
            return false;
        const bool consumed = dispatch(input);
        overridden_ = OverriddenKey { input.timestamp, input.key, input.modifiers, input.autoRepeat, consumed };
        if (consumed)
            event->accept(); // no menu shortcut runs; the key press follows and is eaten below
        return consumed;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (!qobject_cast<QWindow*>(watched))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // This press went through the handlers at its override, so the stored answer is returned
        // without running them again. All four fields must agree, which keeps an auto-repeat apart
        // from the first press.
        if (event->type() == QEvent::KeyPress && overridden_ && overridden_->timestamp == key->timestamp()
            && overridden_->key == key->key() && overridden_->modifiers == key->modifiers()
            && overridden_->autoRepeat == key->isAutoRepeat()) {
            const bool consumed = overridden_->consumed;
            overridden_.reset();
            return consumed;
        }
        // A release or an unmatched press drops the stored override, so it cannot answer for a
        // later key, and is dispatched from here.
        overridden_.reset();
        InputEvent input;
        if (!readKey(watched, event, input))
            return false;
        return dispatch(input);
    }
    default:
        return false;
    }
}

} // namespace quorvel
