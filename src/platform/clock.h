#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

// Time source for everything with a debounce, lease, retry or expiry.
// Production code uses SystemClock; tests use ManualClock and advance it.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Seconds on a monotonic scale (only differences are meaningful).
    virtual double monotonicSeconds() const = 0;
    // Wall-clock time in UTC.
    virtual QDateTime now() const = 0;

    // Runs `callback` on `context`'s thread after `seconds` (never earlier).
    // The timer dies with `context`. Returns an id for cancel().
    virtual TimerId schedule(double seconds, QObject* context, std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    // The process-wide system clock.
    static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override;
    QDateTime now() const override;
    TimerId schedule(double seconds, QObject* context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    std::mutex mutex_;
    TimerId nextId_ = 1;
    std::map<TimerId, QPointer<QObject>> timers_;
};

// A clock that moves only when told. Due callbacks run inside advance(), in
// order of due time (then scheduling order), on the calling thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));

    double monotonicSeconds() const override;
    QDateTime now() const override;
    TimerId schedule(double seconds, QObject* context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward, firing every timer that falls due on the way
    // (including timers scheduled by the callbacks themselves).
    void advance(double seconds);
    std::size_t pendingTimers() const;

private:
    struct Timer {
        double due;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> callback;
    };
    mutable std::mutex mutex_;
    double elapsed_ = 0;
    QDateTime start_;
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

} // namespace quorvel
