#pragma once

#include "platform/future_support.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>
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
// lives; a failed or cancelled future continues with nothing. Call it on the
// main thread. QFuture::then(context, ...) tests its context on the thread
// that settles the future and then posts to it: when a worker settles the
// future while the main thread deletes the context, the post reaches freed
// memory. And Qt 6.4 runs a continuation attached with then() twice (the
// second time with its state moved away) when the future is settled on
// another thread while it is being attached. So a future already settled
// continues at once, and any other is watched: the watcher hears of the end
// through its own thread's event queue, with no continuation attached.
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
    if (future.isFinished()) {
        deliver(future);
        return;
    }
    auto* watcher = new QFutureWatcher<T>;
    if (QCoreApplication::instance())
        watcher->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, deliver = std::move(deliver)]() mutable {
        watcher->deleteLater();
        deliver(watcher->future());
    });
    watcher->setFuture(future);
}

} // namespace quorvel
