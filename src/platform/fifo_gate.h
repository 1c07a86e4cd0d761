#pragma once

#include <QFuture>
#include <QPromise>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

// A counting semaphore whose waiters are admitted strictly in arrival order
// (a later small request never overtakes an earlier one).
class FifoGate {
public:
    explicit FifoGate(int permits);

    // Calls `granted` once a permit is this caller's: at once on this thread
    // when one is free, otherwise on the thread whose release() admits it.
    // Work that continues across threads takes this form: Qt 6.4 may run a
    // continuation attached with QFuture::then twice when the future is
    // settled on another thread at the moment it is attached.
    void acquire(std::function<void()> granted);
    // Resolves when a permit is granted to this caller.
    QFuture<void> acquire();
    // Blocks the calling thread until a permit is granted.
    void acquireBlocking();
    // Returns a permit, admitting the oldest waiter if any.
    void release();

    int availablePermits() const;
    int waiting() const;

    // Runs `work` while holding a permit (blocking acquire).
    template <typename F>
    auto withPermit(F&& work) -> decltype(work())
    {
        acquireBlocking();
        struct Releaser {
            FifoGate* gate;
            ~Releaser() { gate->release(); }
        } releaser{this};
        return work();
    }

private:
    mutable std::mutex mutex_;
    int available_;
    std::deque<std::function<void()>> waiters_;
};

} // namespace quorvel
