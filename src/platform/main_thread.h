#pragma once

#include "platform/future_support.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureInterface>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvel {

inline bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Posts `work` to the main thread's event queue: it runs there after the
// events posted before it, or is dropped unrun when no application object
// is left to run it. The work and everything the caller wrote before the
// call are handed over whole (see ThreadHandOver).
void postToMainThread(std::function<void()> work);

// Queues `work` on the main thread's event loop (always queued, even when
// called from the main thread, so the caller's turn finishes first).
template <typename F>
auto runOnMainThread(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    // Held by pointer: the posted work must be copyable, `work` need not be.
    auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    postToMainThread([promise, job] { fulfil(*promise, *job); });
    return future;
}

// Posts `deliver` to the main thread once the future whose shared state is
// `state` has finished (see whenSettledOnMainThread). Call it on the main
// thread.
void deliverOnMainThreadWhenFinished(const QFutureInterfaceBase& state, std::function<void()> deliver);

// Calls `done(future)` once `future` has settled: at once when it already
// has, otherwise on the main thread through its own event, posted by the
// thread that ends the future, with everything that thread did before
// handed over (see ThreadHandOver). Neither a watcher nor Qt's call-out
// events are involved. The future takes one continuation of ours, shared by
// every call for it; a then() attached to the same future would replace it.
template <typename T, typename F>
void whenSettledOnMainThread(QFuture<T> future, F done)
{
    if (future.isFinished()) {
        ThreadHandOver::acquire(future);
        done(future);
        return;
    }
    // Held by pointer: the posted work must be copyable, `done` need not be.
    auto held = std::make_shared<F>(std::move(done));
    const QFutureInterfaceBase state = QFutureInterfaceBase::get(future);
    deliverOnMainThreadWhenFinished(state, [future = std::move(future), held] {
        ThreadHandOver::acquire(future);
        (*held)(future);
    });
}

// Continues `future` with `work(result)` on the main thread while `guard`
// lives; a failed or cancelled future continues with nothing. Call it on the
// main thread. QFuture::then(context, ...) tests its context on the thread
// that settles the future and then posts to it: when a worker settles the
// future while the main thread deletes the context, the post reaches freed
// memory. And Qt 6.4 runs a continuation attached with then() twice (the
// second time with its state moved away) when the future is settled on
// another thread while it is being attached. So a future already settled
// continues at once, and any other through whenSettledOnMainThread, whose
// continuation tests the context on the main thread and runs once.
template <typename T, typename Object, typename F>
void continueOnMainThread(QFuture<T> future, Object* guard, F work)
{
    QPointer<Object> target(guard);
    auto deliver = [target, work = std::move(work)](const QFuture<T>& settled) mutable {
        if (!target || settled.isCanceled() || settled.resultCount() < 1)
            return;
        std::optional<T> result;
        try {
            result.emplace(settled.result());
        } catch (...) {
            return; // the failure is the producer's to report
        }
        work(std::move(*result));
    };
    whenSettledOnMainThread(std::move(future), std::move(deliver));
}

// `future` again, settled on the main thread with the same result or
// failure, so that continuations attached to it with then() there never
// race the worker that ends the original (see continueOnMainThread). Call it
// on the main thread.
template <typename T>
QFuture<T> settledOnMainThread(QFuture<T> future)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> settled = promise->future();
    promise->start();
    const auto settle = [promise](QFuture<T> done) {
        try {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished(); // rethrows a stored failure
            } else if (done.isCanceled() && done.resultCount() < 1) {
                done.waitForFinished();
            } else {
                promise->addResult(done.result());
            }
            if (done.isCanceled())
                promise->future().cancel();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    whenSettledOnMainThread(std::move(future), settle);
    return settled;
}

} // namespace quorvel
