#include "platform/clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cmath>
#include <vector>

namespace quorvel {

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

double SystemClock::monotonicSeconds() const
{
    static QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return static_cast<double>(origin.nsecsElapsed()) / 1e9;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock::TimerId SystemClock::schedule(double seconds, QObject* context, std::function<void()> callback)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(context->thread());
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_[id] = timer;
    }
    QObject::connect(context, &QObject::destroyed, timer, &QObject::deleteLater);
    QObject::connect(timer, &QTimer::timeout, context, [this, id, timer, callback = std::move(callback)] {
        {
            std::lock_guard lock(mutex_);
            timers_.erase(id);
        }
        timer->deleteLater();
        callback();
    });
    const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000.0));
    QMetaObject::invokeMethod(timer, [timer, ms] { timer->start(ms); }, Qt::QueuedConnection);
    return id;
}

void SystemClock::cancel(TimerId id)
{
    QPointer<QObject> timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        timer = it->second;
        timers_.erase(it);
    }
    if (timer) {
        QMetaObject::invokeMethod(timer, [timer] {
            if (timer) {
                static_cast<QTimer*>(timer.data())->stop();
                timer->deleteLater();
            }
        }, Qt::QueuedConnection);
    }
}

ManualClock::ManualClock(QDateTime start)
    : start_(std::move(start))
{
}

double ManualClock::monotonicSeconds() const
{
    std::lock_guard lock(mutex_);
    return elapsed_;
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return start_.addMSecs(static_cast<qint64>(std::llround(elapsed_ * 1000.0)));
}

Clock::TimerId ManualClock::schedule(double seconds, QObject* context, std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    timers_[id] = Timer{elapsed_ + std::max(0.0, seconds), QPointer<QObject>(context), context != nullptr, std::move(callback)};
    return id;
}

void ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void ManualClock::advance(double seconds)
{
    double target;
    {
        std::lock_guard lock(mutex_);
        target = elapsed_ + seconds;
    }
    for (;;) {
        Timer due;
        {
            std::lock_guard lock(mutex_);
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == timers_.end()) {
                elapsed_ = target;
                return;
            }
            elapsed_ = std::max(elapsed_, next->second.due);
            due = std::move(next->second);
            timers_.erase(next);
        }
        if (!due.hasContext || due.context)
            due.callback();
    }
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace quorvel
