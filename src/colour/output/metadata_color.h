#pragma once

#include "colour/output/lab_values.h"

#include <QJsonObject>
#include <QString>

namespace quorvel {

// One colour of a metadata output: "#RRGGBB" (upper-case digits), the share
// of the analysed subject it represents, and its CIE L*a*b* value.
struct MetadataColor {
    QString hex;
    double coverage = 0.0;
    LabValues lab;

    friend bool operator==(const MetadataColor&, const MetadataColor&) = default;

    QJsonObject toJson() const;
    static MetadataColor fromJson(const QJsonObject& object);
};

} // namespace quorvel
