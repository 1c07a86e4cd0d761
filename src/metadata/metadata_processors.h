#pragma once

#include "metadata/metadata_processor_descriptor.h"

#include <QList>

namespace quorvel {

// The processor registry as far as job reconciliation needs it: the twelve
// built-in descriptors in their fixed order.
class MetadataProcessors {
public:
    static QList<MetadataProcessorDescriptor> descriptors();
};

} // namespace quorvel
