/*
 * Translates window-wide input into canvas callbacks. Key events need only come from the canvas's
 * window, while pointer events must also map to a point inside the canvas view, except that a
 * middle-button pan begun there goes on outside it. A handler returns true to keep the event from
 * going further and false to let it continue. The pan's starting point is the only gesture state
 * kept between pointer events, and unset callbacks are skipped.
 */
#include "ui/canvas/canvas_event_monitor.h"

#include "ui/canvas/canvas_focus_view.h"
#include "ui/canvas/canvas_selection_trace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

namespace quorvel {

namespace {

// With one of these held as well, the copy, paste and cut keys are not treated as canvas
// shortcuts, so Ctrl+Shift+V passes through.
constexpr Qt::KeyboardModifiers kOtherModifiers = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool commandHeld(const InputEvent& event)
{
    return event.modifiers.testFlag(Qt::ControlModifier);
}

// Whether the widget under a point is (inside) a scrolling text editor.
bool scrollsText(QWidget* window, QPointF windowPosition)
{
    // Starts at the deepest child under the point and climbs, because the pointer usually lies on
    // an editor's inner viewport rather than on the editor itself.
    for (QWidget* w = window ? window->childAt(windowPosition.toPoint()) : nullptr; w; w = w->parentWidget()) {
        if (qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
            return true;
        if (w == window)
            break;
    }
    return false;
}

} // namespace

CanvasEventMonitor::CanvasEventMonitor(QWidget* viewport)
    : QObject(viewport)
    , view_(new CanvasFocusView(viewport))
{
    token_ = InputMonitor::shared().add(InputMonitor::kCanvasPriority, this,
        [this](const InputEvent& event) { return handle(event); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { windowFocusChanged(); });
}

CanvasEventMonitor::~CanvasEventMonitor()
{
    // The registered handler captures this object, so it has to leave the shared monitor before
    // the object is gone.
    InputMonitor::shared().remove(token_);
}

void CanvasEventMonitor::setCallbacks(CanvasEventCallbacks callbacks)
{
    callbacks_ = std::move(callbacks);
}

void CanvasEventMonitor::setFocusGeneration(int generation)
{
    // Only a change to a positive number asks for focus: 0 to 1 does, 1 to 1 is ignored, and 1 to
    // 0 is just stored, so that a later 1 asks again.
    if (generation == focusGeneration_)
        return;
    focusGeneration_ = generation;
    if (generation > 0 && view_)
        view_->requestCanvasFocus();
}

void CanvasEventMonitor::windowFocusChanged()
{
    QWidget* window = view_ ? view_->window() : nullptr;
    const bool active = window && window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle();
    // Cancels a pan only on the step from active to inactive, not on focus changes between other
    // windows. The previous state must be read before it is overwritten below.
    if (windowWasActive_ && !active && callbacks_.cancelPan)
        callbacks_.cancelPan();
    windowWasActive_ = active;
}

bool CanvasEventMonitor::sameWindow(const InputEvent& event) const
{
    const QWidget* window = view_ ? view_->window() : nullptr;
    return window && event.window == window;
}

// Gives the pointer's position in the view's coordinates, or nothing when the event belongs to
// another window, the view has no area, or the point lies outside it.
std::optional<QPointF> CanvasEventMonitor::canvasPoint(const InputEvent& event) const
{
    if (!view_ || !event.window || inputWindowOf(view_) != event.window)
        return std::nullopt;
    if (view_->width() <= 0 || view_->height() <= 0)
        return std::nullopt;
    const QPointF p = event.positionIn(view_);
    if (!boundsContain(view_, p))
        return std::nullopt;
    return p;
}

bool CanvasEventMonitor::textInputFocused(const InputEvent& event) const
{
    return event.window && isTextInput(event.window->focusWidget());
}

bool CanvasEventMonitor::handleKey(const InputEvent& event)
{
    if (!sameWindow(event))
        return false;
    const bool textFocused = textInputFocused(event);
    // The video handler gets the first chance at key presses and releases alike, and a key it
    // takes never reaches the space and clipboard handling below.
    if (!textFocused && callbacks_.videoKey && callbacks_.videoKey(event))
        return true;
    const bool down = event.type == InputEvent::Type::KeyDown;
    if (event.key == Qt::Key_Space) {
        // Auto-repeat arrives as release-press pairs: only the real release
        // ends the press.
        if (down && !textFocused && callbacks_.spaceChanged)
            callbacks_.spaceChanged(true);
        else if (!down && !event.autoRepeat && callbacks_.spaceChanged)
            callbacks_.spaceChanged(false);
        // Space is reported but not consumed, so the focused widget still receives it. The release
        // is reported even if a text input has gained focus since the press, so the held state
        // cannot get stuck that way.
        return false;
    }
    if (down && (event.key == Qt::Key_C || event.key == Qt::Key_V || event.key == Qt::Key_X) && commandHeld(event)
        && !event.autoRepeat && !(event.modifiers & kOtherModifiers) && !textFocused) {
        const auto& handler = event.key == Qt::Key_C ? callbacks_.copyImages
            : event.key == Qt::Key_V                 ? callbacks_.pasteImages
                                                     : callbacks_.cutImages;
        // The handler's own result decides whether the key is consumed; without a handler, or when
        // it returns false, the shortcut goes on.
        return handler && handler();
    }
    return false;
}

bool CanvasEventMonitor::handleScroll(const InputEvent& event, QPointF point)
{
    // With the command modifier held, the scroll goes to the canvas even over a text editor.
    if (!commandHeld(event) && scrollsText(event.window, event.windowPosition))
        return false; // the text scrolls
    if (callbacks_.scroll)
        callbacks_.scroll(point, QSizeF(event.scrollDelta.x(), event.scrollDelta.y()), commandHeld(event));
    return true;
}

bool CanvasEventMonitor::handle(const InputEvent& event)
{
    using Type = InputEvent::Type;
    if (event.type == Type::KeyDown || event.type == Type::KeyUp)
        return handleKey(event);
    const auto point = canvasPoint(event);
    switch (event.type) {
    case Type::Magnify:
        if (!point)
            return false;
        if (callbacks_.magnify)
            callbacks_.magnify(*point, 1 + event.magnification);
        return true;
    case Type::Scroll:
        return point && handleScroll(event, *point);
    case Type::LeftDown:
        if (!point)
            return false;
        CanvasSelectionTrace::mouseDown(event);
        if (callbacks_.leftMouseDown)
            callbacks_.leftMouseDown(*point, commandHeld(event), event);
        // A double click arrives after leftMouseDown has already run for the same press. A third
        // click in a row does not trigger it again.
        if (event.clickCount == 2 && callbacks_.doubleClick)
            callbacks_.doubleClick(*point);
        // The press is only observed, so the widget under the pointer still gets it.
        return false;
    case Type::LeftUp:
        if (point)
            CanvasSelectionTrace::event("MouseUp");
        return false;
    case Type::OtherDown:
        if (event.button != Qt::MiddleButton || !point)
            return false;
        // Marks the pan as running; drags and releases are ignored while this is empty, which
        // leaves alone a drag that began outside the canvas.
        middlePanOrigin_ = *point;
        if (callbacks_.middlePan)
            callbacks_.middlePan(QSizeF(0, 0), true, false);
        return true;
    case Type::OtherDragged:
        if (!middlePanOrigin_ || !(event.buttons & Qt::MiddleButton))
            return false;
        // Sizes are measured from the press, not from the last move: pressed at (100, 80) and now
        // at (130, 70) gives (30, -10).
        if (point && callbacks_.middlePan)
            callbacks_.middlePan(QSizeF(point->x() - middlePanOrigin_->x(), point->y() - middlePanOrigin_->y()), false, false);
        return true; // kept while the pointer is outside the canvas
    case Type::OtherUp: {
        if (!middlePanOrigin_ || event.button != Qt::MiddleButton)
            return false;
        // Copied out first, because the reset that ends the pan comes before the final distance is
        // worked out.
        const QPointF origin = *middlePanOrigin_;
        middlePanOrigin_.reset();
        if (point && callbacks_.middlePan)
            callbacks_.middlePan(QSizeF(point->x() - origin.x(), point->y() - origin.y()), false, true);
        return true;
    }
    default:
        return false;
    }
}

} // namespace quorvel
