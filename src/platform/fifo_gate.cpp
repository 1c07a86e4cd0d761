/*
 * Counts free permits and queues the callbacks that find none, both under one mutex. The future
 * and blocking forms are built on the callback form, so all of them share one queue and one order.
 */
#include "platform/fifo_gate.h"

namespace quorvel {

FifoGate::FifoGate(int permits)
    : available_(permits)
{
}

void FifoGate::acquire(std::function<void()> granted)
{
    {
        std::lock_guard lock(mutex_);
        if (available_ <= 0 || !waiters_.empty()) {
            waiters_.push_back(std::move(granted));
            return;
        }
        --available_;
    }
    // Called after the lock is dropped: the mutex is not recursive, so a callback that calls
    // release() on this thread would otherwise deadlock.
    granted();
}

QFuture<void> FifoGate::acquire()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    acquire([promise] { promise->finish(); });
    return future;
}

void FifoGate::acquireBlocking()
{
    acquire().waitForFinished();
}

void FifoGate::release()
{
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        // The permit passes straight to the oldest waiter.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

int FifoGate::availablePermits() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

int FifoGate::waiting() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiters_.size());
}

} // namespace quorvel
