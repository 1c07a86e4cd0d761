#pragma once

#include "ai/changes/ai_support.h"
#include "platform/main_thread.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvel {

// The result of a settled future, or its failure rethrown; a future
// cancelled without a result (its producer went away) fails as the
// application closing.
template <typename T>
T settledResult(const QFuture<T>& settled)
{
    if constexpr (std::is_void_v<T>) {
        QFuture<T>(settled).waitForFinished(); // rethrows a stored failure
        if (settled.isCanceled())
            throw AIAwaitCancelled();
    } else {
        if (settled.isCanceled() && settled.resultCount() < 1) {
            QFuture<T>(settled).waitForFinished(); // rethrows a stored failure
            throw AIAwaitCancelled();
        }
        return settled.result();
    }
}

namespace detail {

template <typename T>
struct IsFuture : std::false_type {};
template <typename T>
struct IsFuture<QFuture<T>> : std::true_type {
    using Value = T;
};

template <typename T, typename F>
auto invokeWithResult(F& next, const QFuture<T>& settled)
{
    if constexpr (std::is_void_v<T>) {
        settledResult(settled);
        return next();
    } else {
        return next(settledResult(settled));
    }
}

template <typename T, typename F>
using ContinuationResult = decltype(invokeWithResult<T>(std::declval<F&>(), std::declval<const QFuture<T>&>()));

template <typename R, typename F>
void settlePromise(QPromise<R>& promise, F&& produce)
{
    try {
        if constexpr (std::is_void_v<R>) {
            produce();
        } else {
            promise.addResult(produce());
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

} // namespace detail

// `next(settled)` on the main thread once `future` has settled, whether it
// failed or not (settledResult(settled) reads it, rethrowing a failure):
// the returned future settles with what `next` returns, or with what the
// future it returns settles with, or with the failure of either. Nothing
// waits: each step is a turn of the main loop of its own (or runs at once
// for a future already settled). Call it on the main thread.
template <typename T, typename F>
auto continuedWhenSettled(QFuture<T> future, F next)
{
    using Returned = std::invoke_result_t<F&, const QFuture<T>&>;
    if constexpr (detail::IsFuture<Returned>::value) {
        using U = typename detail::IsFuture<Returned>::Value;
        auto promise = std::make_shared<QPromise<U>>();
        QFuture<U> result = promise->future();
        promise->start();
        whenSettledOnMainThread(std::move(future), [promise, next = std::move(next)](const QFuture<T>& settled) mutable {
            QFuture<U> inner;
            try {
                inner = next(settled);
            } catch (...) {
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            whenSettledOnMainThread(std::move(inner), [promise](const QFuture<U>& done) {
                detail::settlePromise(*promise, [&] { return settledResult(done); });
            });
        });
        return result;
    } else {
        auto promise = std::make_shared<QPromise<Returned>>();
        QFuture<Returned> result = promise->future();
        promise->start();
        whenSettledOnMainThread(std::move(future), [promise, next = std::move(next)](const QFuture<T>& settled) mutable {
            detail::settlePromise(*promise, [&] { return next(settled); });
        });
        return result;
    }
}

// `future` continued on the main thread with `next(result)` (`next()` for a
// void future): as continuedWhenSettled, except that a failure of `future`
// passes by `next`.
template <typename T, typename F>
auto continuedOnMainThread(QFuture<T> future, F next)
{
    return continuedWhenSettled(std::move(future), [next = std::move(next)](const QFuture<T>& settled) mutable {
        return detail::invokeWithResult<T>(next, settled);
    });
}

// A future settled with `value` (QtFuture::makeReadyFuture would take a
// list for a future of its items).
template <typename T>
QFuture<T> readyFuture(T value)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

// `work()` run now, its result (or the future it returns) as a future: the
// start of a chain of continuedOnMainThread steps, a throw settling it as
// failed.
template <typename F>
auto startedOnMainThread(F work)
{
    return continuedOnMainThread(QtFuture::makeReadyFuture(), std::move(work));
}

} // namespace quorvel
