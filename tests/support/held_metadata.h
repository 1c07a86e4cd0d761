#pragma once

#include "metadata/metadata_processors.h"

#include <QThread>

namespace quorvel::testing {

// Store and workspace tests count board revisions and compare packages with
// their working copies; a metadata worker publishing results in the
// background would move those revisions at random moments. Each built-in
// processor is replaced by one that holds its extraction until it is
// cancelled (a claim alone changes no revision), for the whole test program.
class HeldMetadataProcessor : public MetadataProcessor {
public:
    explicit HeldMetadataProcessor(MetadataProcessorDescriptor descriptor)
        : descriptor_(std::move(descriptor))
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput&, const CancellationCheck& isCancelled) override
    {
        for (;;) {
            throwIfCancelled(isCancelled);
            QThread::msleep(5);
        }
    }

private:
    MetadataProcessorDescriptor descriptor_;
};

inline bool holdMetadataProcessors()
{
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors())
        MetadataProcessors::registerProcessor(std::make_shared<HeldMetadataProcessor>(descriptor));
    return true;
}

inline const bool metadataProcessorsHeld = holdMetadataProcessors();

} // namespace quorvel::testing
