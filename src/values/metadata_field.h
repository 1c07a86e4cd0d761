#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvel {

// One named value of a metadata output, such as "averageColor".
struct MetadataField {
    QString key;
    QString label;
    QString value;
    std::optional<double> number;
    bool sensitive = false;

    friend bool operator==(const MetadataField&, const MetadataField&) = default;

    QJsonObject toJson() const;
    static MetadataField fromJson(const QJsonObject& object);
};

} // namespace quorvel
