#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

#include <type_traits>

namespace quorvel::bench {

// The result of a future, waited for on the main thread with its event loop
// running, so that the stores' continuations and queued signals arrive
// meanwhile as they do in the application.
template <typename T>
T benchAwait(QFuture<T> future)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

} // namespace quorvel::bench
