/*
 * Funnels a canvas's picture changes and resizes into one queued call, with a flag that drops
 * repeats while it waits.
 */
#include "ui/app/canvas_pictures_watch.h"

#include "ui/canvas/infinite_canvas_view.h"

#include <QEvent>

namespace quorvel {

CanvasPicturesWatch::CanvasPicturesWatch(InfiniteCanvasView* canvas, std::function<void()> check, QObject* parent)
    : QObject(parent)
    , canvas_(canvas)
    , check_(std::move(check))
{
    connect(canvas, &InfiniteCanvasView::picturesChanged, this, &CanvasPicturesWatch::queueCheck);
    canvas->installEventFilter(this);
}

bool CanvasPicturesWatch::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Resize)
        queueCheck();
    return false;
}

void CanvasPicturesWatch::queueCheck()
{
    if (queued_)
        return;
    queued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the check runs, so a change the check itself causes queues another run
        // instead of being lost.
        queued_ = false;
        check_();
    }, Qt::QueuedConnection);
}

} // namespace quorvel
