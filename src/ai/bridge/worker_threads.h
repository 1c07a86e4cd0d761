#pragma once

#include <functional>

namespace quorvel {

// Threads that run tasks, reusing idle ones: a warm thread answers sooner
// than a new one on a busy machine. With a limit, tasks beyond it wait their
// turn in arrival order; without one, every task starts at once. Threads are
// detached and a pool lives for the whole process (make it with `new` and
// never delete it), so a task still running at exit holds nothing back.
class WorkerPool {
public:
    explicit WorkerPool(int limit = 0);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void run(std::function<void()> task);
    // Threads alive now, and the most ever alive at once.
    int threadCount() const;
    int peakThreadCount() const;

private:
    class State;
    State* state_;
};

// A task that may block for long (a bridge exchange, a user's decision)
// never queues behind another: each runs on a thread of its own at once.
class WorkerThreads {
public:
    static void run(std::function<void()> task);
};

} // namespace quorvel
