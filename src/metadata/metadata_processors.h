#pragma once

#include "metadata/metadata_processor.h"
#include "metadata/metadata_processor_descriptor.h"

#include <QHash>
#include <QList>
#include <memory>

namespace quorvel {

// The processor registry: the twelve built-in descriptors in their fixed
// order, then processors registered at run time. Lookups take the
// registry's lock; no extraction runs while it is held.
class MetadataProcessors {
public:
    // The built-ins in their fixed order, then the registered descriptors by id.
    static QList<MetadataProcessorDescriptor> descriptors();

    // The descriptors as descriptors() lists them, with the gate of each id
    // (its first descriptor's), made once per change of the registrations:
    // the workers read them for every job they claim.
    struct Listing {
        QList<MetadataProcessorDescriptor> descriptors;
        QHash<QString, MetadataResource> resources;
    };
    static std::shared_ptr<const Listing> listing();

    // The processor registered under the descriptor's id, else the built-in
    // processor holding the descriptor (an id no extractor knows fails only
    // when it extracts), run in a helper process when it parses outside
    // files and helpers are configured. Never fails.
    static std::shared_ptr<MetadataProcessor> processor(const MetadataProcessorDescriptor& descriptor);

    // A registered processor replaces the built-in of its id in processor()
    // and is listed after the built-ins (a built-in id stays listed once).
    static void registerProcessor(std::shared_ptr<MetadataProcessor> processor);
    static void unregisterProcessor(const QString& id);
};

} // namespace quorvel
