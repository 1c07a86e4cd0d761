#pragma once

#include "metadata/metadata_processor.h"

namespace quorvel {

// The one processor value behind every built-in id: extract() dispatches on
// the descriptor's id to its extractor.
class BuiltinMetadataProcessor : public MetadataProcessor {
public:
    explicit BuiltinMetadataProcessor(MetadataProcessorDescriptor descriptor)
        : descriptor_(std::move(descriptor))
    {
    }

    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    // Throws MetadataError::unsupported() for an id no extractor knows.
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override;

    // The content file of an asset hash; MetadataError::unsupported() for a
    // text that is no SHA-256 name (it must never steer a path).
    static QString contentPath(const MetadataInput& input, const QString& hash);
    static QString contentPath(const MetadataInput& input); // the source's asset; unsupported without one

private:
    MetadataProcessorDescriptor descriptor_;
};

} // namespace quorvel
