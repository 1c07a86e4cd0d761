#pragma once

#include "platform/clock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// The cooperative cancellation of one extraction: cancelled by the worker
// (stop, a user action, a lost lease) or by its resource's deadline, which
// starts when the extraction holds its gate's permit.
class ExtractionToken {
public:
    explicit ExtractionToken(std::shared_ptr<Clock> clock)
        : clock_(std::move(clock))
    {
    }

    void cancel() { cancelled_ = true; }
    // The extraction holds its permit and begins; false once abandoned.
    bool tryBegin()
    {
        int waiting = kWaiting;
        return phase_.compare_exchange_strong(waiting, kRunning);
    }
    // Gives up an extraction that has not begun, so nobody waits for its
    // turn at the gate; false once it runs.
    bool tryAbandon()
    {
        int waiting = kWaiting;
        return phase_.compare_exchange_strong(waiting, kAbandoned);
    }
    void startDeadline(double seconds)
    {
        std::lock_guard guard(mutex_);
        deadline_ = clock_->monotonicSeconds() + seconds;
    }
    bool timedOut() const
    {
        std::lock_guard guard(mutex_);
        return deadline_ && clock_->monotonicSeconds() >= *deadline_;
    }
    bool isCancelled() const { return cancelled_ || timedOut(); }

private:
    std::shared_ptr<Clock> clock_;
    static constexpr int kWaiting = 0;
    static constexpr int kRunning = 1;
    static constexpr int kAbandoned = 2;
    std::atomic<bool> cancelled_ = false;
    std::atomic<int> phase_ = kWaiting;
    mutable std::mutex mutex_;
    std::optional<double> deadline_;
};

} // namespace quorvel
