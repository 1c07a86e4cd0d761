#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

namespace quorvel {

// One colour of a metadata output: "#RRGGBB" (upper-case digits), the share
// of the analysed subject it represents, and its CIE L*a*b* value.
struct MetadataColor {
    QString hex;
    double coverage = 0.0;
    std::vector<double> lab;

    friend bool operator==(const MetadataColor&, const MetadataColor&) = default;

    QJsonObject toJson() const;
    static MetadataColor fromJson(const QJsonObject& object);
};

} // namespace quorvel
