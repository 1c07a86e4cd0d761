/*
 * Tells the time and runs delayed callbacks, either by the machine's clock or by one that is moved
 * by hand. In real time, scheduling creates a one-shot timer on the context's thread, files it
 * under an id in a map behind a mutex and starts it with a posted event; firing or cancelling
 * takes the entry out again. In manual time, scheduling merely stores a due time with the
 * callback, and advancing runs what has fallen due. Callbacks run with the mutex released, so they
 * may schedule and cancel themselves.
 */
#include "platform/clock.h"

#include "platform/thread_hand_over.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// A timer told to start or stop from any thread through events of its own,
// each handed over whole (see ThreadHandOver): the timer's thread finds
// whatever the telling thread made before (the timer, its connections).
class HandedOverTimer final : public QTimer {
public:
    enum class Order { Start, Stop };

    // A QTimer may be started or stopped only in its own thread, so the order travels as a posted
    // event. Posting gives the event away to Qt, hence the release comes first.
    static void tell(QObject* timer, Order order, int milliseconds = 0)
    {
        auto* event = new OrderEvent(order, milliseconds);
        ThreadHandOver::release(event);
        QCoreApplication::postEvent(timer, event);
    }

    bool event(QEvent* event) override
    {
        ThreadHandOver::acquire(event); // before even its type is read
        if (event->type() != OrderEvent::type())
            return QTimer::event(event);
        const auto* order = static_cast<OrderEvent*>(event);
        if (order->order == Order::Start) {
            start(order->milliseconds);
        } else {
            stop();
            deleteLater();
        }
        return true;
    }

private:
    class OrderEvent final : public QEvent {
    public:
        OrderEvent(Order order, int milliseconds)
            : QEvent(type())
            , order(order)
            , milliseconds(milliseconds)
        {
        }

        // Dropped unread with its timer.
        ~OrderEvent() override { ThreadHandOver::acquire(this); }

        static QEvent::Type type()
        {
            static const auto registered = QEvent::Type(QEvent::registerEventType());
            return registered;
        }

        const Order order;
        const int milliseconds;
    };
};

} // namespace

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
    auto* timer = new HandedOverTimer;
    timer->setSingleShot(true);
    // Coarse timers may fire up to 5% early, which would break the promise of schedule().
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(context->thread());
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Filed before the start order goes out, since the timer may then fire on another thread
        // at once.
        timers_[id] = timer;
    }
    QObject::connect(context, &QObject::destroyed, timer, &QObject::deleteLater);
    QObject::connect(timer, &QTimer::timeout, context, [this, id, timer, callback = std::move(callback)] {
        {
            std::lock_guard lock(mutex_);
            timers_.erase(id);
        }
        // Deferred, because the timer is still emitting the signal that runs this lambda.
        timer->deleteLater();
        callback();
    });
    // Rounded up so that no callback comes early: 0.0004 s becomes 1 ms. Negative delays become 0.
    const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000.0));
    HandedOverTimer::tell(timer, HandedOverTimer::Order::Start, ms);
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
    // Null when the timer has already died with its context; removing the entry was then all there
    // was to do.
    if (timer)
        HandedOverTimer::tell(timer, HandedOverTimer::Order::Stop);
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
    // Rounded, because 1.005 * 1000 lands just below 1005 and would be cut to 1004.
    return start_.addMSecs(static_cast<qint64>(std::llround(elapsed_ * 1000.0)));
}

Clock::TimerId ManualClock::schedule(double seconds, QObject* context, std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    // hasContext tells a timer scheduled without a context, which still fires, from one whose
    // context has since been destroyed, which is dropped.
    timers_[id] = Timer{elapsed_ + std::max(0.0, seconds), QPointer<QObject>(context), context != nullptr, std::move(callback)};
    return id;
}

void ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

// Each pass takes out the earliest timer due by the target and sets the time to its due moment
// before calling it. With timers at 2 and 1, advance(3) from 0 runs the one at 1, then the one at
// 2, and ends at 3. The strict comparison leaves ties to the lower id.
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
