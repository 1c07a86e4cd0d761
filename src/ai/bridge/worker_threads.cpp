#include "ai/bridge/worker_threads.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace quorvel {

class WorkerPool::State {
public:
    explicit State(int limit)
        : limit(limit)
    {
    }

    // An idle thread waits on a wake of its own, and a task is handed to
    // one of them by name: threads that share one wake would all be woken
    // for a task, and each woken one would wait for the lock the others
    // hold, one switch after another for every task.
    struct Idle {
        std::binary_semaphore woken{0};
        std::function<void()> task;
    };

    void run(std::function<void()> task)
    {
        std::unique_lock guard(lock);
        if (!idle.empty()) {
            // The thread that went idle last is the one most likely still
            // warm in a core's cache.
            Idle* const chosen = idle.back();
            idle.pop_back();
            chosen->task = std::move(task);
            guard.unlock();
            chosen->woken.release();
            return;
        }
        if (limit > 0 && threads >= limit) {
            tasks.push_back(std::move(task));
            return;
        }
        ++threads;
        peak = std::max(peak, threads);
        guard.unlock();
        std::thread([this, task = std::move(task)]() mutable { work(std::move(task)); }).detach();
    }

    void work(std::function<void()> task)
    {
        Idle self;
        for (;;) {
            task();
            task = nullptr;
            std::unique_lock guard(lock);
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
                continue;
            }
            idle.push_back(&self);
            guard.unlock();
            // An idle thread leaves after a while of nothing to do.
            if (!self.woken.try_acquire_for(std::chrono::seconds(30))) {
                guard.lock();
                if (const auto place = std::find(idle.begin(), idle.end(), &self); place != idle.end()) {
                    idle.erase(place);
                    --threads;
                    return;
                }
                guard.unlock();
                // Handed a task just as the wait ended.
                self.woken.acquire();
            }
            task = std::move(self.task);
        }
    }

    const int limit;
    mutable std::mutex lock;
    // Waiting for a thread while `limit` threads run, in arrival order.
    std::deque<std::function<void()>> tasks;
    std::vector<Idle*> idle;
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
