#pragma once

#include "platform/future_support.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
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

} // namespace quorvel
