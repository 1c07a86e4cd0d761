#pragma once

#include "platform/process_pools.h"
#include "platform/thread_hand_over.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvel {

// Runs `work` and settles `promise` with its result or its exception
// (unchanged: QtConcurrent would wrap a std::exception and lose its type).
// What the work wrote is handed over with the future's end.
template <typename R, typename F>
void fulfil(QPromise<R>& promise, F& work)
{
    try {
        if constexpr (std::is_void_v<R>) {
            work();
        } else {
            promise.addResult(work());
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    ThreadHandOver::release(promise);
    promise.finish();
}

// Runs blocking work (file operations, store creation) on the background pool.
template <typename F>
auto runInBackground(F work) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    startOnPool(*ProcessPools::background(), [promise, work = std::move(work)]() mutable { fulfil(*promise, work); });
    return future;
}

} // namespace quorvel
