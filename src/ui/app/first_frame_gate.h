#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QWidget;
class QWindow;

namespace quorvel {

// Runs work once, right after a window's first exposure has been painted and
// flushed to the screen. A call queued from showEvent runs before that paint
// (the window system's expose arrives later), so start-up work queued there
// delays the first frame. A window that is never exposed (started minimised,
// or on a hidden desktop) gets its work after `fallback` all the same.
//
// `before` runs work from the event loop's first turn, and at the latest as
// the window's first exposure arrives, ahead of its paint. Work done straight
// in showEvent of a window shown before the application's loop starts runs
// outside any loop: a deleteLater() from there waits for that loop to return,
// so the widgets it drops would stay, hidden, for the whole run.
class FirstFrameGate : public QObject {
public:
    static void after(QWidget* window, std::function<void()> work,
                      std::chrono::milliseconds fallback = std::chrono::milliseconds(2000));
    static void before(QWidget* window, std::function<void()> work);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FirstFrameGate(QWidget* window, std::function<void()> work, std::chrono::milliseconds fallback);
    FirstFrameGate(QWidget* window, std::function<void()> work);
    void release();

    QWidget* window_;
    std::function<void()> work_;
    bool beforePaint_ = false;
    bool released_ = false;
};

} // namespace quorvel
