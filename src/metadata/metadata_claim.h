#pragma once

#include "metadata/metadata_processor_descriptor.h"
#include "metadata/metadata_source.h"
#include "colour/output/metadata_output.h"

#include <QString>
#include <optional>

namespace quorvel {

// The lease on one metadata job, handed from the claim to the worker and
// back to publishing or failing.
struct MetadataClaim {
    MetadataSource source;
    MetadataProcessorDescriptor descriptor; // with the job's stored configuration
    QString signature;                       // the job's signature when claimed
    QString token;                           // the lease token (upper-case UUID text)
    std::optional<MetadataOutput> dependency;

    friend bool operator==(const MetadataClaim&, const MetadataClaim&) = default;
};

} // namespace quorvel
