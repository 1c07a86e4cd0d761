#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// Kind of a metadata source, stored by its raw text.
enum class MetadataKind { Image, Link, Video, Note, Palette, Font };

QString toString(MetadataKind kind);
std::optional<MetadataKind> metadataKindFromString(const QString& text);

} // namespace quorvel
