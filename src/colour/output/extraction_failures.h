#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// A transfer failure of a download (connection, name resolution, time-out of
// the transport): worth another attempt.
class MetadataTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An extraction stopped because it outlived its resource's deadline; worth
// another attempt (the content may read fine when the machine is less busy).
class ExtractionTimedOut : public std::runtime_error {
public:
    ExtractionTimedOut()
        : std::runtime_error("The extraction took too long and was stopped.")
    {
    }
};

} // namespace quorvel
