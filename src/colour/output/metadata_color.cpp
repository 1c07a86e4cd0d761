#include "colour/output/metadata_color.h"

#include "colour/output/metadata_json.h"
#include "platform/stored_json.h"

namespace quorvel {

QJsonObject MetadataColor::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("hex"), hex);
    object.insert(QStringLiteral("coverage"), jsonNumber(coverage));
    object.insert(QStringLiteral("lab"), metadata_json::numberArray(lab));
    return object;
}

MetadataColor MetadataColor::fromJson(const QJsonObject& object)
{
    MetadataColor color;
    color.hex = requireString(object, QStringLiteral("hex"));
    color.coverage = requireNumber(object, QStringLiteral("coverage"));
    color.lab = LabValues(metadata_json::requireNumberArray(object, QStringLiteral("lab")));
    return color;
}

} // namespace quorvel
