#pragma once

#include "platform/future_support.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <memory>
#include <type_traits>

namespace quorvel {

inline bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Queues `work` on the main thread's event loop (always queued, even when
// called from the main thread, so the caller's turn finishes first).
template <typename F>
auto runOnMainThread(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [promise, work = std::forward<F>(work)]() mutable { fulfil(*promise, work); },
        Qt::QueuedConnection);
    return future;
}

// Continues `future` with `work(result)` on the main thread while `guard`
// lives. QFuture::then(context, ...) tests its context on the thread that
// settles the future and then posts to it: when a worker settles the future
// while the main thread deletes the context, the post reaches freed memory.
// Here the guard is read on the main thread only; a future settled on the
// main thread (a cache hit, a cancellation) continues at once.
template <typename T, typename Object, typename F>
void continueOnMainThread(QFuture<T> future, Object* guard, F work)
{
    QPointer<Object> target(guard);
    future.then([target, work = std::move(work)](T result) mutable {
        auto deliver = [target, work = std::move(work), result = std::move(result)]() mutable {
            if (target)
                work(std::move(result));
        };
        if (isMainThread())
            deliver();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
    });
}

} // namespace quorvel
