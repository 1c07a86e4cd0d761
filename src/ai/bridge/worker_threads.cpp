#include "ai/bridge/worker_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel {

class WorkerPool::State {
public:
    explicit State(int limit)
        : limit(limit)
    {
    }

    void run(std::function<void()> task)
    {
        std::unique_lock guard(lock);
        tasks.push_back(std::move(task));
        if (idle >= int(tasks.size()) || (limit > 0 && threads >= limit)) {
            wake.notify_one();
            return;
        }
        ++threads;
        peak = std::max(peak, threads);
        guard.unlock();
        std::thread([this] { work(); }).detach();
    }

    void work()
    {
        std::unique_lock guard(lock);
        for (;;) {
            if (tasks.empty()) {
                ++idle;
                // An idle thread leaves after a while of nothing to do.
                const bool woken = wake.wait_for(guard, std::chrono::seconds(30), [this] { return !tasks.empty(); });
                --idle;
                if (!woken) {
                    --threads;
                    return;
                }
            }
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            guard.unlock();
            task();
            task = nullptr;
            guard.lock();
        }
    }

    const int limit;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    int threads = 0;
    int peak = 0;
};

WorkerPool::WorkerPool(int limit)
    // Never destroyed: detached threads may still use it at exit.
    : state_(new State(limit))
{
}

void WorkerPool::run(std::function<void()> task)
{
    state_->run(std::move(task));
}

int WorkerPool::threadCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->threads;
}

int WorkerPool::peakThreadCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->peak;
}

void WorkerThreads::run(std::function<void()> task)
{
    static WorkerPool* const pool = new WorkerPool;
    pool->run(std::move(task));
}

} // namespace quorvel
