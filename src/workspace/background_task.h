#pragma once

#include "platform/future_support.h"
#include "platform/main_thread.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvel {

// A future that has already failed with the current exception of `work`,
// or the future `work` returns.
template <typename T, typename F>
QFuture<T> attemptFuture(F&& work)
{
    try {
        return work();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

// Runs `cleanup` on `context`'s thread when `future` ends, whatever its
// outcome, and passes that outcome on.
template <typename T>
QFuture<T> whenDone(QFuture<T> future, QObject* context, std::function<void()> cleanup)
{
    return settledOnMainThread(future).then(context, [cleanup = std::move(cleanup)](QFuture<T> finished) {
        cleanup();
        if constexpr (std::is_void_v<T>) {
            finished.waitForFinished();
        } else {
            return finished.result();
        }
    });
}

// Runs `onFailure` on `context`'s thread when `future` fails, then passes
// the failure on; `onFailure` returns a future that is awaited first.
template <typename T>
QFuture<T> onFailureThen(QFuture<T> future, QObject* context, std::function<QFuture<void>()> onFailure)
{
    return settledOnMainThread(future)
        .then(context, [context, onFailure = std::move(onFailure)](QFuture<T> finished) -> QFuture<T> {
            try {
                if constexpr (std::is_void_v<T>) {
                    finished.waitForFinished();
                    return QtFuture::makeReadyFuture();
                } else {
                    return QtFuture::makeReadyFuture(finished.result());
                }
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                return settledOnMainThread(onFailure()).then(context, [failure](QFuture<void> done) -> T {
                    try {
                        done.waitForFinished();
                    } catch (...) {
                    }
                    std::rethrow_exception(failure);
                });
            }
        })
        .unwrap();
}

} // namespace quorvel
