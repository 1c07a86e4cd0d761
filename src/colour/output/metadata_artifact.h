#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace quorvel {

// A file a processor stored beside the board's assets, named by its SHA-256.
struct MetadataArtifact {
    QString hash;
    QString role;
    QString mime;
    int64_t bytes = 0;

    friend bool operator==(const MetadataArtifact&, const MetadataArtifact&) = default;

    QJsonObject toJson() const;
    static MetadataArtifact fromJson(const QJsonObject& object);
};

} // namespace quorvel
