#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

class StoredJsonWriter;

// One text segment of a metadata output (recognised, page or note text).
struct MetadataText {
    int ordinal = 0;
    QString text;
    // x, y, width, height in unit coordinates, origin top-left.
    std::optional<std::vector<double>> box;
    std::optional<double> confidence;
    std::optional<double> time;

    friend bool operator==(const MetadataText&, const MetadataText&) = default;

    QJsonObject toJson() const;
    // The stored JSON form, written member by member in the order a JSON
    // object keeps them: the same bytes as a document of toJson().
    void write(StoredJsonWriter& writer) const;
    QByteArray encoded() const;
    static MetadataText fromJson(const QJsonObject& object);
};

} // namespace quorvel
