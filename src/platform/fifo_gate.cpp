#include "platform/fifo_gate.h"

namespace quorvel {

FifoGate::FifoGate(int permits)
    : available_(permits)
{
}

QFuture<void> FifoGate::acquire()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    {
        std::lock_guard lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
        } else {
            waiters_.push_back(promise);
            return future;
        }
    }
    promise->finish();
    return future;
}

void FifoGate::acquireBlocking()
{
    acquire().waitForFinished();
}

void FifoGate::release()
{
    std::shared_ptr<QPromise<void>> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        // The permit passes straight to the oldest waiter.
        next = waiters_.front();
        waiters_.pop_front();
    }
    next->finish();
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
