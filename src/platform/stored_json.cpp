#include "platform/stored_json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace quorvel {

namespace {

void ensureFinite(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble()))
            throw JsonEncodingError("A number that is not finite has no JSON form.");
        break;
    case QJsonValue::Array:
        for (const QJsonValue& item : value.toArray())
            ensureFinite(item);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            ensureFinite(it.value());
        break;
    }
    default:
        break;
    }
}

[[noreturn]] void missing(const QString& name)
{
    throw JsonDecodingError(QStringLiteral("Missing or invalid member \"%1\".").arg(name).toStdString());
}

} // namespace

QByteArray encodeStoredJson(const QJsonObject& object)
{
    ensureFinite(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray encodeStoredJson(const QJsonArray& array)
{
    ensureFinite(array);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonValue jsonNumber(double value)
{
    if (!std::isfinite(value))
        throw JsonEncodingError("A number that is not finite has no JSON form.");
    if (value == 0.0)
        value = 0.0; // drops the sign of -0
    return QJsonValue(value);
}

QJsonObject decodeStoredJsonObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodingError("The data is not a JSON object.");
    return document.object();
}

bool hasMember(const QJsonObject& object, const QString& name)
{
    const auto it = object.constFind(name);
    return it != object.constEnd() && !it->isNull() && !it->isUndefined();
}

QJsonValue requireMember(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        missing(name);
    return object.value(name);
}

double requireNumber(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isDouble())
        missing(name);
    return value.toDouble();
}

qint64 requireInteger(const QJsonObject& object, const QString& name)
{
    const double number = requireNumber(object, name);
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        missing(name);
    return static_cast<qint64>(number);
}

QString requireString(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isString())
        missing(name);
    return value.toString();
}

bool requireBool(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isBool())
        missing(name);
    return value.toBool();
}

QJsonObject requireObject(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isObject())
        missing(name);
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isArray())
        missing(name);
    return value.toArray();
}

} // namespace quorvel
