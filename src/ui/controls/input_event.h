#pragma once

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace quorvel {

// One raw input event as the application's monitors see it, copied out of
// Qt's event when its window first receives it, so that it can be kept,
// compared and handed on after Qt has moved on to the next event.
struct InputEvent {
    enum class Type {
        LeftDown,
        LeftUp,
        RightDown,
        OtherDown,
        OtherDragged,
        OtherUp,
        Scroll,
        Magnify,
        KeyDown,
        KeyUp,
    };

    Type type = Type::LeftDown;
    // The top-level widget the event arrived in; null for an event without
    // a window.
    QPointer<QWidget> window;
    // Location in the window's own coordinates (pointer events).
    QPointF windowPosition;
    // Milliseconds on Qt's input clock.
    quint64 timestamp = 0;
    // Seconds on the monotonic clock when the application received it.
    double receivedAt = 0;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons = Qt::NoButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Presses: 1 for a single press, 2 for the second press of a double
    // click, 3 for a triple click. Releases carry the count of their press.
    int clickCount = 1;
    // Scroll: the distance in points (x right, y up, as the wheel turns) and
    // whether the device gave pixel-precise deltas.
    QPointF scrollDelta;
    bool preciseScrolling = false;
    // Magnify: the pinch step (0.1 = 10 % larger).
    double magnification = 0;
    // Keys.
    int key = 0;
    bool autoRepeat = false;
    QString text;

    bool isLeftDown() const { return type == Type::LeftDown; }
    bool isLeftUp() const { return type == Type::LeftUp; }
    bool isPointer() const { return type != Type::KeyDown && type != Type::KeyUp; }

    // The event's location in `view`'s coordinates; `view` should lie in the
    // event's window.
    QPointF positionIn(const QWidget* view) const;
};

// Whether a location lies in `view`'s bounds, the minimum edges inside and
// the maximum edges outside.
bool boundsContain(const QWidget* view, const QPointF& viewPosition);

// The window a control lies in as far as input is concerned: its top-level
// widget while the control is shown there, else null (a hidden control, or
// one taken out of its window, takes no input).
QWidget* inputWindowOf(const QWidget* view);

// Whether the pointer of `event` lies on `view`: same window, inside bounds.
bool eventHitsView(const InputEvent& event, const QWidget* view);

// Whether `widget` edits text (line edits, text views, spin boxes, and any
// widget that takes text input from an input method).
bool isTextInput(const QWidget* widget);

} // namespace quorvel
