/*
 * Hands out a fixed number of slots by callback instead of blocking a thread. A request that
 * cannot be served at once is queued with its callback under a fresh id; release() passes the slot
 * on to the front of the queue, and a cancel takes the waiter out by its id. The mutex guards the
 * counters and the queue, and callbacks are moved out of the queue first so that they run after it
 * is unlocked.
 */
#include "media/ordered_gate.h"


#include <algorithm>

namespace quorvel {

OrderedGate::OrderedGate(int limit)
    : limit_(limit)
{
}

void OrderedGate::acquire(std::function<void(bool)> granted, const std::shared_ptr<CancelFlag>& cancel)
{
    if (isCancelled(cancel)) {
        granted(false);
        return;
    }
    // Queue ids start at 1, so 0 can mean that the slot was taken at once.
    quint64 id = 0;
    {
        std::lock_guard lock(mutex_);
        if (active_ < limit_ && waiting_.empty()) {
            ++active_;
            peak_ = std::max(peak_, active_);
        } else {
            id = nextId_++;
            waiting_.push_back(Waiter{id, std::move(granted), cancel});
        }
    }
    if (id == 0) {
        granted(true);
        return;
    }
    if (cancel) {
        // Registered after the waiter is queued, so the removal always finds
        // it unless it was served in between (then it finds nothing).
        const CancelFlag::HandlerId handler = cancel->onCancel([this, id] { removeCancelled(id); });
        std::lock_guard lock(mutex_);
        // If the waiter was served or removed in the meantime, no id matches and the handler is
        // not stored.
        for (Waiter& waiter : waiting_) {
            if (waiter.id == id)
                waiter.handler = handler;
        }
    }
}

bool OrderedGate::tryAcquire()
{
    std::lock_guard lock(mutex_);
    if (active_ >= limit_ || !waiting_.empty())
        return false;
    ++active_;
    peak_ = std::max(peak_, active_);
    return true;
}

void OrderedGate::removeCancelled(quint64 id)
{
    std::function<void(bool)> granted;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->id == id) {
                granted = std::move(it->granted);
                waiting_.erase(it);
                break;
            }
        }
    }
    // Empty when release() took the waiter first, so a waiter is answered only once.
    if (granted)
        granted(false);
}

void OrderedGate::release()
{
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        // The count drops only when nobody waits. With a limit of 2 and both slots held, a release
        // with one waiter leaves active_ at 2, because the slot changes hands.
        if (waiting_.empty()) {
            active_ = std::max(0, active_ - 1);
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The handler is still 0 when the waiter is served before acquire() has stored it.
    if (next.cancel && next.handler != 0)
        next.cancel->removeHandler(next.handler);
    next.granted(true);
}

int OrderedGate::active() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

int OrderedGate::waiting() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size());
}

int OrderedGate::peakActive() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

} // namespace quorvel
