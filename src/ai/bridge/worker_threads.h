#pragma once

#include <functional>

namespace quorvel {

// Runs each task on a thread of its own at once, reusing idle threads: a
// task may block for long (a bridge exchange, a user's decision), so tasks
// never queue behind each other, and a warm thread answers sooner than a new
// one on a busy machine. Threads are detached and the pool lives for the
// whole process, so a task still running at exit holds nothing back.
class WorkerThreads {
public:
    static void run(std::function<void()> task);
};

} // namespace quorvel
