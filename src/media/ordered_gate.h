#pragma once

#include "media/cancel_flag.h"

#include <QFuture>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

// A counting gate that serves waiters strictly in arrival order and lets a
// waiter leave the queue when its work is cancelled. A release hands the
// slot straight to the oldest waiter. Callbacks run outside the gate's lock,
// on the thread that grants (the acquiring or the releasing one).
//
// Nobody waits for a slot by blocking a thread: the gate's holders queue
// their work on the shared thread pool once granted, so a pool thread
// blocked on the gate could hold up the very work that would free it (with
// as many blocked waiters as pool threads, nothing ever runs again).
class OrderedGate {
public:
    explicit OrderedGate(int limit);
    OrderedGate(const OrderedGate&) = delete;
    OrderedGate& operator=(const OrderedGate&) = delete;

    // Calls `granted(true)` once the caller holds a slot, or `granted(false)`
    // when `cancel` fires first (or has already fired): then no slot is
    // held. A caller granted true must call release() exactly once.
    void acquire(std::function<void(bool)> granted, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    // Takes a slot when one is free and nobody waits; never waits itself.
    bool tryAcquire();
    void release();

    int limit() const { return limit_; }
    int active() const;
    int waiting() const;
    // The highest number of slots held at once since the gate was made.
    int peakActive() const;

private:
    struct Waiter {
        quint64 id;
        std::function<void(bool)> granted;
        std::shared_ptr<CancelFlag> cancel;
        CancelFlag::HandlerId handler = 0;
    };
    void removeCancelled(quint64 id);

    const int limit_;
    mutable std::mutex mutex_;
    int active_ = 0;
    int peak_ = 0;
    quint64 nextId_ = 1;
    std::deque<Waiter> waiting_;
};

} // namespace quorvel
