#include "ai/bridge/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

class Pool {
public:
    void run(std::function<void()> task)
    {
        std::unique_lock guard(lock_);
        tasks_.push_back(std::move(task));
        if (idle_ >= int(tasks_.size())) {
            wake_.notify_one();
            return;
        }
        guard.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                // An idle thread leaves after a while of nothing to do.
                const bool woken = wake_.wait_for(guard, std::chrono::seconds(30), [this] { return !tasks_.empty(); });
                --idle_;
                if (!woken)
                    return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            guard.unlock();
            task();
            task = nullptr;
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int idle_ = 0;
};

Pool& pool()
{
    // Never destroyed: detached threads may still use it at exit.
    static Pool* const instance = new Pool;
    return *instance;
}

} // namespace

void WorkerThreads::run(std::function<void()> task)
{
    pool().run(std::move(task));
}

} // namespace quorvel
