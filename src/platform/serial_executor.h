#pragma once

#include "platform/future_support.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace quorvel {

// Held while a thread-pool thread blocks on other pool work: the pool may
// start another thread meanwhile, so a waiting actor never starves the work
// it waits for (with every pool thread blocked, queued work would not run).
class BlockingPoolWait {
public:
    BlockingPoolWait();
    ~BlockingPoolWait();
    BlockingPoolWait(const BlockingPoolWait&) = delete;
    BlockingPoolWait& operator=(const BlockingPoolWait&) = delete;

private:
    QThreadPool* pool_ = nullptr;
};

// Runs submitted work one piece at a time, in submission order, on a thread
// pool (a strand). An actor owns one and touches its state only from work
// submitted here, so the state needs no locks.
class SerialExecutor {
public:
    explicit SerialExecutor(QThreadPool* pool = QThreadPool::globalInstance());
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues `work`; the future carries its result or its exception.
    template <typename F>
    auto run(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
    {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        enqueue([promise, work = std::forward<F>(work)]() mutable { fulfil(*promise, work); });
        return future;
    }

    // Runs `work` on the executor and waits for it. Called from work already
    // running on this executor, it runs inline instead of deadlocking.
    template <typename F>
    auto runSync(F&& work) -> std::invoke_result_t<std::decay_t<F>>
    {
        using R = std::invoke_result_t<std::decay_t<F>>;
        if (isCurrent())
            return work();
        QFuture<R> future = run(std::forward<F>(work));
        const BlockingPoolWait wait;
        if constexpr (std::is_void_v<R>) {
            future.waitForFinished();
        } else {
            return future.result();
        }
    }

    // True while the calling thread is running work of this executor.
    bool isCurrent() const;

    // Waits until everything queued so far has run.
    void drain();

private:
    friend class BlockingPoolWait;
    void enqueue(std::function<void()> job);

    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quorvel
