#pragma once

// Drives widgets the way the window system does: events enter through the
// window (QWindow) and Qt dispatches them on to widgets, so application-wide
// monitors see exactly what they see in a real session.
#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

namespace quorvel::testing {

class InputDriver {
public:
    // Milliseconds on the input clock; each click starts well apart from the
    // last one so that Qt sees no accidental double click.
    quint64 now() const { return time_; }
    void advance(quint64 ms) { time_ += ms; }

    void press(QWidget* window, QPointF at, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        buttons_ |= button;
        qt_handleMouseEvent(window->windowHandle(), at, window->mapToGlobal(at), buttons_, button,
            QEvent::MouseButtonPress, modifiers, int(time_));
        QApplication::processEvents();
    }

    void release(QWidget* window, QPointF at, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        time_ += 10;
        buttons_ &= ~Qt::MouseButtons(button);
        qt_handleMouseEvent(window->windowHandle(), at, window->mapToGlobal(at), buttons_, button,
            QEvent::MouseButtonRelease, modifiers, int(time_));
        QApplication::processEvents();
    }

    void move(QWidget* window, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        time_ += 5;
        qt_handleMouseEvent(window->windowHandle(), at, window->mapToGlobal(at), buttons_, Qt::NoButton,
            QEvent::MouseMove, modifiers, int(time_));
        QApplication::processEvents();
    }

    // A whole click; `followUp` makes it part of a multi-click with the last.
    void click(QWidget* window, QPointF at, bool followUp = false, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        time_ += followUp ? 60 : 2000;
        press(window, at, Qt::LeftButton, modifiers);
        release(window, at, Qt::LeftButton, modifiers);
    }

    void nextGesture() { time_ += 2000; }

    // A wheel turn: `angle` in eighths of a degree (120 = one line), or a
    // precise delta in pixels.
    void wheel(QWidget* window, QPointF at, QPoint angle, QPoint pixels = {},
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        time_ += 5;
        QWheelEvent event(at, window->mapToGlobal(at), pixels, angle, buttons_, modifiers, Qt::NoScrollPhase, false);
        event.setTimestamp(time_);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }

    void pinch(QWidget* window, QPointF at, double value)
    {
        time_ += 5;
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
            window->mapToGlobal(at), value, QPointF(), 0);
        event.setTimestamp(time_);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }

    // A key through the window system path (shortcut override first, then
    // the key press), as a real keyboard delivers it.
    void key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool press = true,
        bool autoRepeat = false, const QString& text = {})
    {
        qt_handleKeyEvent(window->windowHandle(), press ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers,
            text, autoRepeat);
        QApplication::processEvents();
    }

private:
    // Every driver starts later than the ones before it: windows come and
    // go at reused addresses, and a press must never look like one that an
    // earlier test's control already took.
    static quint64 startTime()
    {
        static quint64 next = 1'000'000;
        next += 1'000'000;
        return next;
    }

    quint64 time_ = startTime();
    Qt::MouseButtons buttons_ = Qt::NoButton;
};

// Shows a top-level widget on the offscreen platform and makes it the
// active window.
inline bool showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace quorvel::testing
