#pragma once

#include "metadata/metadata_input.h"
#include "metadata/metadata_processor_descriptor.h"
#include "colour/output/extraction_cancelled.h"
#include "colour/output/metadata_output.h"

namespace quorvel {

// A metadata processor: turns one source into one output. extract() runs on
// the extraction pool, off the board's executor; it polls `isCancelled` at
// its safe points and throws ExtractionCancelled when it is set, and throws
// MetadataError (or another error) when the content cannot be read.
class MetadataProcessor {
public:
    virtual ~MetadataProcessor() = default;
    virtual MetadataProcessorDescriptor descriptor() const = 0;
    virtual MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) = 0;

    // An output with the stored form it was read from, when it was read
    // from one (a helper's answer); `encoded` is empty otherwise.
    struct Extracted {
        MetadataOutput output;
        QByteArray encoded;
    };
    virtual Extracted extractEncoded(const MetadataInput& input, const CancellationCheck& isCancelled)
    {
        return {extract(input, isCancelled), {}};
    }
};

} // namespace quorvel
