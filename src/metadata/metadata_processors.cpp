#include "metadata/metadata_processors.h"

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
    if (dependency)
        descriptor.dependency = QString::fromLatin1(dependency);
    descriptor.resource = resource;
    return descriptor;
}

} // namespace

QList<MetadataProcessorDescriptor> MetadataProcessors::descriptors()
{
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

} // namespace quorvel
