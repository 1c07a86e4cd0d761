/*
 * Keeps a process-wide table of processors added at run time beside a fixed list of built-in
 * descriptors, and answers lookups from both. A lookup tries the table first and otherwise wraps
 * the given descriptor in a new processor. The combined list is built on request, shared as an
 * immutable snapshot and dropped when the table changes, so the next request builds it again. One
 * mutex guards both table and snapshot.
 */
#include "metadata/metadata_processors.h"

#include "metadata/isolated_metadata_processor.h"
#include "metadata/processors/builtin_metadata_processor.h"

#include <QMap>

#include <mutex>

namespace quorvel {

namespace {

MetadataProcessorDescriptor builtin(const char* id, const char* title, MetadataKind kind, int version, const char* dependency,
                                    MetadataResource resource)
{
    MetadataProcessorDescriptor descriptor;
    descriptor.id = QString::fromLatin1(id);
    descriptor.title = QString::fromLatin1(title);
    descriptor.kind = kind;
    descriptor.version = version;
    // A null dependency leaves the optional empty.
    if (dependency)
        descriptor.dependency = QString::fromLatin1(dependency);
    descriptor.resource = resource;
    return descriptor;
}

const QList<MetadataProcessorDescriptor>& builtinDescriptors()
{
    // Initialised once, thread-safely, and constant afterwards, so it can be read without the
    // registry's lock. Raising a version here changes the signatures of that processor's jobs.
    static const QList<MetadataProcessorDescriptor> builtins = {
        builtin("image.properties", "File", MetadataKind::Image, 1, nullptr, MetadataResource::Local),
        builtin("image.palette", "Colors", MetadataKind::Image, 3, nullptr, MetadataResource::Local),
        builtin("image.ocr", "Text in Image", MetadataKind::Image, 1, nullptr, MetadataResource::Ocr),
        builtin("link.fetch", "Page Snapshot", MetadataKind::Link, 1, nullptr, MetadataResource::Network),
        builtin("link.general", "Page", MetadataKind::Link, 1, "link.fetch", MetadataResource::Local),
        builtin("link.text", "Page Text", MetadataKind::Link, 1, "link.fetch", MetadataResource::Local),
        builtin("link.palette", "Colors", MetadataKind::Link, 3, "link.fetch", MetadataResource::Local),
        builtin("video.properties", "Video", MetadataKind::Video, 1, nullptr, MetadataResource::Local),
        builtin("note.text", "Text", MetadataKind::Note, 1, nullptr, MetadataResource::Local),
        builtin("font.properties", "Typography", MetadataKind::Font, 2, nullptr, MetadataResource::Local),
        builtin("link.typography", "Typography", MetadataKind::Link, 1, "link.fetch", MetadataResource::Network),
        builtin("palette.properties", "Colors", MetadataKind::Palette, 1, nullptr, MetadataResource::Local),
    };
    return builtins;
}

struct Registry {
    std::mutex lock;
    QMap<QString, std::shared_ptr<MetadataProcessor>> processors; // ordered by id
    std::shared_ptr<const MetadataProcessors::Listing> listing; // made again after a registration changes
};

Registry& registry()
{
    // Made on first use, so a registration from another file's static initialiser finds it ready.
    static Registry instance;
    return instance;
}

bool isBuiltin(const QString& id)
{
    const QList<MetadataProcessorDescriptor>& builtins = builtinDescriptors();
    return std::any_of(builtins.cbegin(), builtins.cend(), [&](const MetadataProcessorDescriptor& d) { return d.id == id; });
}

} // namespace

QList<MetadataProcessorDescriptor> MetadataProcessors::descriptors()
{
    // Returned by value, since the snapshot may lose its last owner when this call ends.
    return listing()->descriptors;
}

std::shared_ptr<const MetadataProcessors::Listing> MetadataProcessors::listing()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.listing)
        return r.listing;
    auto made = std::make_shared<Listing>();
    made->descriptors = builtinDescriptors();
    // descriptor() runs under the lock here, so it must not call back into this registry:
    // std::mutex is not recursive.
    for (auto it = r.processors.cbegin(); it != r.processors.cend(); ++it) {
        // A replacement for "image.ocr", say, adds no entry: the built-in's own title, version and
        // gate stay listed.
        if (!isBuiltin(it.key()))
            made->descriptors.append(it.value()->descriptor());
    }
    for (const MetadataProcessorDescriptor& descriptor : std::as_const(made->descriptors)) {
        if (!made->resources.contains(descriptor.id))
            made->resources.insert(descriptor.id, descriptor.resource);
    }
    r.listing = std::move(made);
    return r.listing;
}

std::shared_ptr<MetadataProcessor> MetadataProcessors::processor(const MetadataProcessorDescriptor& descriptor)
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto it = r.processors.constFind(descriptor.id);
        // The copied pointer keeps the processor alive if it is unregistered meanwhile. The same
        // instance is returned whatever configuration the descriptor carries.
        if (it != r.processors.cend())
            return it.value();
    }
    if (IsolatedMetadataProcessor::isolates(descriptor.id) && IsolatedMetadataProcessor::configured())
        return std::make_shared<IsolatedMetadataProcessor>(descriptor);
    return std::make_shared<BuiltinMetadataProcessor>(descriptor);
}

void MetadataProcessors::registerProcessor(std::shared_ptr<MetadataProcessor> processor)
{
    // Read before the pointer is moved into the table; the processor must not be null.
    const QString id = processor->descriptor().id;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Replaces an earlier registration of the same id.
    r.processors.insert(id, std::move(processor));
    r.listing.reset();
}

void MetadataProcessors::unregisterProcessor(const QString& id)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // An unknown id changes nothing in the table; removing a replacement brings the built-in back
    // in processor().
    r.processors.remove(id);
    // Snapshots already handed out stay valid for their holders.
    r.listing.reset();
}

} // namespace quorvel
