/*
 * Worker threads are started on demand: add() queues a path and starts a thread only when idle_ is
 * zero and the limit is not reached, and work() flushes paths with the lock released so that they
 * overlap. Both finish() and the destructor end in stop(), which joins the threads; only the
 * destructor discards what is still queued.
 */
#include "platform/sync_batch.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorvel {

SyncBatch::SyncBatch(int maximumThreads)
    : maximumThreads_(std::max(1, maximumThreads))
{
}

SyncBatch::~SyncBatch()
{
    stop(true);
}

void SyncBatch::add(const QString& path)
{
    std::unique_lock lock(mutex_);
    if (closing_)
        throw std::logic_error("SyncBatch::add after finish");
    queue_.push_back(path);
    if (idle_ > 0 || static_cast<int>(workers_.size()) >= maximumThreads_) {
        wake_.notify_one();
        return;
    }
    workers_.emplace_back([this] { work(); });
}

void SyncBatch::finish()
{
    stop(false);
    std::lock_guard lock(mutex_);
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SyncBatch::stop(bool dropQueued)
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (dropQueued)
            queue_.clear();
        // Joining must happen without mutex_, which the workers need in order to exit. A later
        // stop() finds workers_ empty and joins nothing.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void SyncBatch::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            // Looked at only once the queue is empty, so finish() lets the workers drain it.
            if (closing_)
                return;
            ++idle_;
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            --idle_;
            continue;
        }
        const QString path = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            syncPath(path);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
    }
}

} // namespace quorvel
