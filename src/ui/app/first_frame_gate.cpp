#include "ui/app/first_frame_gate.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace quorvel {

void FirstFrameGate::after(QWidget* window, std::function<void()> work, std::chrono::milliseconds fallback)
{
    new FirstFrameGate(window, std::move(work), fallback);
}

FirstFrameGate::FirstFrameGate(QWidget* window, std::function<void()> work, std::chrono::milliseconds fallback)
    : QObject(window)
    , window_(window)
    , work_(std::move(work))
{
    QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed()) {
        // Already on screen: nothing to wait for but the current event.
        QTimer::singleShot(0, this, [this] { release(); });
        return;
    }
    if (handle)
        handle->installEventFilter(this);
    QTimer::singleShot(fallback, this, [this] { release(); });
}

void FirstFrameGate::before(QWidget* window, std::function<void()> work)
{
    new FirstFrameGate(window, std::move(work));
}

FirstFrameGate::FirstFrameGate(QWidget* window, std::function<void()> work)
    : QObject(window)
    , window_(window)
    , work_(std::move(work))
    , beforePaint_(true)
{
    // The window system's expose comes back from the display server, so the
    // queued call is usually first; the expose runs the work otherwise.
    QMetaObject::invokeMethod(this, [this] { release(); }, Qt::QueuedConnection);
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(this);
}

bool FirstFrameGate::eventFilter(QObject* watched, QEvent* event)
{
    // Filters see the expose before the window paints for it.
    if (beforePaint_) {
        if (event->type() == QEvent::Expose)
            release();
        return false;
    }
    // The widget window paints and flushes while it handles this expose; a
    // queued call therefore runs once the frame is out.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
        QTimer::singleShot(0, this, [this] { release(); });
    return false;
}

void FirstFrameGate::release()
{
    if (released_)
        return;
    released_ = true;
    if (QWindow* handle = window_->windowHandle())
        handle->removeEventFilter(this);
    const std::function<void()> work = std::move(work_);
    deleteLater();
    work();
}

} // namespace quorvel
