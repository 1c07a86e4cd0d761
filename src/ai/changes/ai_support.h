#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

#include <exception>
#include <stdexcept>

namespace quorvel {

// The main thread gave up waiting (the application is quitting).
class AIAwaitCancelled : public std::runtime_error {
public:
    AIAwaitCancelled()
        : std::runtime_error("Quorvel is closing.")
    {
    }
};

// The result of a future that has finished, or its failure rethrown; a
// future cancelled without a result throws AIAwaitCancelled. What a
// continuation resumed by the future's end reads it with.
template <typename T>
T aiSettled(QFuture<T> settled)
{
    if constexpr (std::is_void_v<T>) {
        settled.waitForFinished(); // rethrows a stored failure
    } else {
        if (settled.isCanceled() && settled.resultCount() == 0) {
            settled.waitForFinished(); // rethrows a stored failure
            throw AIAwaitCancelled();
        }
        return settled.result();
    }
}

// Waits on the main thread for a future of the board stores or the read
// service, keeping the event loop running meanwhile, and hands back its
// result or rethrows its failure. The AI write path is written as straight
// code with these suspension points: while it waits, other main-thread work
// (user edits, other AI calls, grant changes) runs, exactly the
// interleaving its leases, generations and in-flight keys are there for.
template <typename T>
T aiAwait(QFuture<T> future)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
        if (!future.isFinished())
            throw AIAwaitCancelled();
    }
    return aiSettled(std::move(future));
}

// A failure that is deliberately dropped, with the reason logged.
void aiIgnoreFailure(const char* while_, const std::exception& error);

} // namespace quorvel
