#include "colour/output/metadata_json.h"

#include "platform/stored_json.h"

namespace quorvel::metadata_json {

QJsonArray numberArray(std::span<const double> values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(jsonNumber(value));
    return array;
}

std::vector<double> requireNumberArray(const QJsonObject& object, const QString& name)
{
    return requireNumberArray(requireArray(object, name), name);
}

std::vector<double> requireNumberArray(const QJsonValue& value, const QString& name)
{
    if (!value.isArray())
        throw JsonDecodingError(QStringLiteral("Member \"%1\" is not an array.").arg(name).toStdString());
    const QJsonArray array = value.toArray();
    std::vector<double> values;
    values.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& item : array) {
        if (!item.isDouble())
            throw JsonDecodingError(QStringLiteral("Member \"%1\" holds a value that is not a number.").arg(name).toStdString());
        values.push_back(item.toDouble());
    }
    return values;
}

} // namespace quorvel::metadata_json
