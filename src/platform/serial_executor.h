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
#include <optional>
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
    explicit SerialExecutor(QThreadPool* pool = ProcessPools::background());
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
        future.waitForFinished(); // rethrows the work's failure
        ThreadHandOver::acquire(future);
        if constexpr (!std::is_void_v<R>) {
            // Nobody else holds this future: its result is moved out, not
            // copied (a board's items or a page of hits are large).
            return future.takeResult();
        }
    }

    // Like runSync, but when the executor is idle the calling thread takes
    // its turn and runs `work` itself, sparing the hand-off to a pool thread
    // and back. Order and exclusion are those of runSync; only the thread
    // differs, so it suits work that creates no thread-bound objects.
    template <typename F>
    auto runSyncInline(F&& work) -> std::invoke_result_t<std::decay_t<F>>
    {
        if (isCurrent())
            return work();
        if (const std::optional<InlineTurn> turn = tryTakeTurn())
            return work();
        return runSync(std::forward<F>(work));
    }

    // Runs `work` on the calling thread when the executor is idle, as
    // runSyncInline would; while it is busy nothing runs and nothing comes
    // back, for a caller that must not wait for it.
    template <typename F>
    auto tryRunInline(F&& work) -> std::optional<std::invoke_result_t<std::decay_t<F>>>
    {
        if (isCurrent())
            return work();
        if (const std::optional<InlineTurn> turn = tryTakeTurn())
            return work();
        return std::nullopt;
    }

    // True while the calling thread is running work of this executor, also
    // from inside work of another executor that this work went on to.
    bool isCurrent() const;

    // Waits until everything queued so far has run.
    void drain();

private:
    friend class BlockingPoolWait;
    struct State;
    // The executor's turn held by a calling thread; handing it back starts
    // whatever was queued meanwhile.
    class InlineTurn {
    public:
        explicit InlineTurn(std::shared_ptr<State> state);
        InlineTurn(InlineTurn&& other) noexcept;
        ~InlineTurn();
        InlineTurn(const InlineTurn&) = delete;
        InlineTurn& operator=(const InlineTurn&) = delete;
        InlineTurn& operator=(InlineTurn&&) = delete;

    private:
        std::shared_ptr<State> state_;
    };
    std::optional<InlineTurn> tryTakeTurn();
    static void startDraining(const std::shared_ptr<State>& state);
    void enqueue(std::function<void()> job);

    std::shared_ptr<State> state_;
};

} // namespace quorvel
