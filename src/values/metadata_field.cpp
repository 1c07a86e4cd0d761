/*
 * Converts one metadata value to and from JSON, where the number is the only optional member.
 */
#include "values/metadata_field.h"

#include "platform/stored_json.h"

namespace quorvel {

QJsonObject MetadataField::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("key"), key);
    object.insert(QStringLiteral("label"), label);
    object.insert(QStringLiteral("value"), value);
    // An absent number is left out rather than written as zero, so reading can tell the two apart.
    if (number)
        object.insert(QStringLiteral("number"), jsonNumber(*number));
    object.insert(QStringLiteral("sensitive"), sensitive);
    return object;
}

MetadataField MetadataField::fromJson(const QJsonObject& object)
{
    MetadataField field;
    field.key = requireString(object, QStringLiteral("key"));
    field.label = requireString(object, QStringLiteral("label"));
    field.value = requireString(object, QStringLiteral("value"));
    // Tested first because absence is allowed; the other members are demanded outright.
    if (hasMember(object, QStringLiteral("number")))
        field.number = requireNumber(object, QStringLiteral("number"));
    field.sensitive = requireBool(object, QStringLiteral("sensitive"));
    return field;
}

} // namespace quorvel
