#include "canvas_engine/canvas_frame_clock.h"

#include "platform/clock.h"
#include "platform/logging.h"

#include <QMetaObject>

namespace quorvel {

CanvasFrameClock::CanvasFrameClock(QObject* parent)
    : CanvasFrameClock(std::make_unique<ClockFrameTickSource>(Clock::system(), ClockFrameTickSource::screenRefreshRate()),
                       parent)
{
}

CanvasFrameClock::CanvasFrameClock(std::unique_ptr<CanvasFrameTickSource> source, QObject* parent)
    : QObject(parent)
    , source_(std::move(source))
{
}

CanvasFrameClock::~CanvasFrameClock()
{
    // The source calls back into this object: it must stop first.
    if (running_ && source_)
        source_->stop();
}

void CanvasFrameClock::start(Callback callback)
{
    callback_ = std::move(callback);
    if (running_)
        return;
    previousTime_.reset();
    if (!source_ || !source_->start([this](double time) { enqueue(time); })) {
        qCDebug(lcCanvasMotion) << "frame clock: no refresh source; the clock stays stopped";
        return;
    }
    running_ = true;
}

void CanvasFrameClock::stop()
{
    if (running_) {
        source_->stop();
        running_ = false;
    }
    callback_ = nullptr;
    previousTime_.reset();
    std::lock_guard guard(lock_);
    ++generation_;
    enqueued_ = false;
}

quint64 CanvasFrameClock::generation() const
{
    std::lock_guard guard(lock_);
    return generation_;
}

bool CanvasFrameClock::tickPending() const
{
    std::lock_guard guard(lock_);
    return enqueued_;
}

void CanvasFrameClock::enqueue(double time)
{
    quint64 seen;
    {
        std::lock_guard guard(lock_);
        if (enqueued_)
            return; // one pending tick at most
        enqueued_ = true;
        seen = generation_;
    }
    // Queued on this object: a clock destroyed first takes the tick with it.
    QMetaObject::invokeMethod(this, [this, seen, time] { deliver(seen, time); }, Qt::QueuedConnection);
}

void CanvasFrameClock::deliver(quint64 generation, double time)
{
    {
        std::lock_guard guard(lock_);
        if (generation != generation_)
            return; // queued before a stop; that stop already cleared the flag
        enqueued_ = false;
    }
    const double dt = previousTime_ ? time - *previousTime_ : firstStep;
    previousTime_ = time;
    // A copy: the callback may stop or restart the clock.
    const Callback callback = callback_;
    if (callback)
        callback(dt);
}

} // namespace quorvel
