#pragma once

#include <exception>
#include <functional>

namespace quorvel {

// Raised out of an extraction whose task was cancelled; no partial output
// exists. Extractions poll a CancellationCheck at their own safe points.
class ExtractionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The extraction was cancelled."; }
};

using CancellationCheck = std::function<bool()>;

inline void throwIfCancelled(const CancellationCheck& isCancelled)
{
    if (isCancelled && isCancelled())
        throw ExtractionCancelled();
}

} // namespace quorvel
