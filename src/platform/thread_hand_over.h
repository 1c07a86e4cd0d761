#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUORVEL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvel {

// The points where our values pass from one thread to another through Qt's
// thread pools, event queues and futures. Qt orders those hand-overs with
// its own locks, which a thread-sanitized build cannot see when Qt itself
// is not built with the sanitizer: the sender releases a key before it
// hands over and the receiver acquires the same key before it touches what
// it was given, so the sanitizer sees the order that Qt's locks provide and
// still reports any access outside it. Outside such a build both are empty.
class ThreadHandOver {
public:
    static constexpr bool kAnnotated =
#ifdef QUORVEL_THREAD_SANITIZER
        true;
#else
        false;
#endif

    // Everything the calling thread did so far happens before whatever a
    // thread does after acquire(key) with the same key.
    static void release([[maybe_unused]] const void* key)
    {
#ifdef QUORVEL_THREAD_SANITIZER
        __tsan_release(const_cast<void*>(key));
#endif
    }

    static void acquire([[maybe_unused]] const void* key)
    {
#ifdef QUORVEL_THREAD_SANITIZER
        __tsan_acquire(const_cast<void*>(key));
#endif
    }

    // The same for the shared state of a future: released by the thread that
    // settles it, acquired by one that has seen it settled.
    template <typename T>
    static void release([[maybe_unused]] const QFuture<T>& future)
    {
        if constexpr (kAnnotated)
            release(futureKey(future));
    }

    template <typename T>
    static void release([[maybe_unused]] const QPromise<T>& promise)
    {
        if constexpr (kAnnotated)
            release(futureKey(promise.future()));
    }

    template <typename T>
    static void acquire([[maybe_unused]] const QFuture<T>& future)
    {
        if constexpr (kAnnotated)
            acquire(futureKey(future));
    }

private:
    template <typename T>
    static const void* futureKey(const QFuture<T>& future)
    {
        // The result store lives in the state every copy of the future shares.
        const QFutureInterfaceBase state = QFutureInterfaceBase::get(future);
        return &state.resultStoreBase();
    }
};

// Work for a thread pool that takes over what its sender wrote: the
// runnable is made and its work moved in before the hand-over, so a pool
// thread that runs it (or the thread that drops it from the queue) sees
// them whole.
template <typename F>
class HandedOverRunnable final : public QRunnable {
public:
    explicit HandedOverRunnable(F work)
        : work_(std::move(work))
    {
    }

    ~HandedOverRunnable() override { ThreadHandOver::acquire(this); }

    void run() override
    {
        ThreadHandOver::acquire(this);
        work_();
    }

private:
    F work_;
};

// Starts `work` on `pool`, as QThreadPool::start(work) does.
template <typename F>
void startOnPool(QThreadPool& pool, F&& work)
{
    auto* runnable = new HandedOverRunnable<std::decay_t<F>>(std::forward<F>(work));
    ThreadHandOver::release(runnable);
    pool.start(runnable);
}

} // namespace quorvel
