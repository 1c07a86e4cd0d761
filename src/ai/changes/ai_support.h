#pragma once

#include <QFuture>

#include <exception>
#include <type_traits>
#include <stdexcept>

namespace quorvel {

// The work a continuation waited for was cancelled without a result (its
// producer went away: the application is quitting).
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

// A failure that is deliberately dropped, with the reason logged.
void aiIgnoreFailure(const char* while_, const std::exception& error);

} // namespace quorvel
