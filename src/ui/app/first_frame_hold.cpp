#include "ui/app/first_frame_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QExposeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace quorvel {

FirstFrameHold::FirstFrameHold(QWidget* window, std::chrono::milliseconds cap)
    : QObject(window)
    , window_(window)
{
    QWindow* handle = window->windowHandle();
    if (!handle || handle->isExposed()) {
        released_ = true;
        return;
    }
    handle->installEventFilter(this);
    QTimer::singleShot(cap, this, [this] { release(); });
}

bool FirstFrameHold::eventFilter(QObject*, QEvent* event)
{
    // Until the widgets learn that their window is on screen, they neither
    // paint nor flush; what changes meanwhile is drawn once, on release.
    if (event->type() != QEvent::Expose || released_)
        return false;
    exposeHeld_ = true;
    return true;
}

void FirstFrameHold::release()
{
    if (released_)
        return;
    released_ = true;
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (!handle)
        return;
    handle->removeEventFilter(this);
    if (!exposeHeld_ || !handle->isExposed())
        return;
    QExposeEvent expose(QRegion(QRect(QPoint(), handle->size())));
    QCoreApplication::sendEvent(handle, &expose);
}

} // namespace quorvel
