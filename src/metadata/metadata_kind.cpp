/*
 * Converts metadata kinds to their stored text and back, the reverse direction searching through
 * toString.
 */
#include "metadata/metadata_kind.h"

namespace quorvel {

QString toString(MetadataKind kind)
{
    switch (kind) {
    case MetadataKind::Image: return QStringLiteral("image");
    case MetadataKind::Link: return QStringLiteral("link");
    case MetadataKind::Video: return QStringLiteral("video");
    case MetadataKind::Note: return QStringLiteral("note");
    case MetadataKind::Palette: return QStringLiteral("palette");
    case MetadataKind::Font: return QStringLiteral("font");
    }
    return {};
}

std::optional<MetadataKind> metadataKindFromString(const QString& text)
{
    // A kind left out of this list could be written but not read back. Unknown text, including an
    // empty one, gives nullopt and leaves the choice to the caller.
    for (MetadataKind kind : {MetadataKind::Image, MetadataKind::Link, MetadataKind::Video, MetadataKind::Note,
                              MetadataKind::Palette, MetadataKind::Font}) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace quorvel
