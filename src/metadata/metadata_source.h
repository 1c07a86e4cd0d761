#pragma once

#include "values/image_crop.h"
#include "metadata/metadata_kind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace quorvel {

// The content subject of metadata extraction. Elements showing the same
// content share one source (and so one set of jobs and results).
struct MetadataSource {
    QString id;
    MetadataKind kind = MetadataKind::Image;
    std::optional<QString> assetHash;
    std::optional<QString> url;
    std::optional<QString> text;
    qint64 generation = 0;
    std::optional<ImageCrop> crop;

    // The payload of a metadata_sources row: field names as keys, absent
    // optionals left out.
    QJsonObject toJson() const;
    QByteArray encode() const;
    static MetadataSource fromJson(const QJsonObject& object); // throws JsonDecodingError
    static MetadataSource decode(const QByteArray& bytes);

    bool operator==(const MetadataSource&) const = default;
};

} // namespace quorvel
