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

// The helper process that ran an extraction ended without answering (it
// crashed or was killed by the system) or answered nonsense. Not retried:
// the same content would most likely end it the same way.
class ExtractionHelperFailed : public std::runtime_error {
public:
    ExtractionHelperFailed()
        : std::runtime_error("The file could not be analysed: its reader stopped unexpectedly.")
    {
    }
};

} // namespace quorvel
