/*
 * Reads typed values out of stored JSON objects and turns text, UUIDs and dates back into JSON
 * values. A required reader fetches its member through required and hands it, with the key, to a
 * converter that checks the JSON type first and the content second. An optional reader goes
 * through optionalOf to the same converter, so a value that is present meets the same rules either
 * way. Reading failures leave through fail as a StoredDecodingError; exactInteger instead returns
 * nothing for a number it refuses.
 */
#include "values/stored_decoding_error.h"

#include "values/canonical_text.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"

#include <cmath>

namespace quorvel {

StoredDecodingError::StoredDecodingError(Kind kind, const QString& message)
    : JsonDecodingError(message.toStdString())
    , kind_(kind)
{
}

namespace stored {

namespace {

using Kind = StoredDecodingError::Kind;

[[noreturn]] void fail(Kind kind, const QString& key, const char* what)
{
    // Both texts go in with one arg call, so a key that itself contains "%2" is not filled in a
    // second time. A key of width gives: "width": Expected a number.
    throw StoredDecodingError(kind, QStringLiteral("\"%1\": %2").arg(key, QString::fromLatin1(what)));
}

// The member's value; a missing member or null fails.
QJsonValue required(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(Kind::KeyNotFound, key, "No value associated with key.");
    if (it->isNull() || it->isUndefined())
        fail(Kind::ValueNotFound, key, "Expected a value but found null instead.");
    return *it;
}

// The member's value, or nothing when it is missing or null.
std::optional<QJsonValue> optional(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    // Only a missing member or null counts as absent. A member of the wrong type is returned here
    // and still fails in its converter.
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

double numberValue(const QJsonValue& value, const QString& key)
{
    if (!value.isDouble())
        fail(Kind::TypeMismatch, key, "Expected a number.");
    return value.toDouble();
}

qint64 integerValue(const QJsonValue& value, const QString& key)
{
    if (!value.isDouble())
        fail(Kind::TypeMismatch, key, "Expected an integer.");
    // toInteger answers its default for anything that is not a whole number
    // inside the 64-bit range; two defaults tell that case apart.
    const qint64 first = value.toInteger(0);
    // For 2.5 the two calls give 0 and 1, so the value is refused. For 7 both give 7, and a stored
    // 0 or 1 also comes back the same twice.
    const qint64 second = value.toInteger(1);
    if (first != second)
        fail(Kind::DataCorrupted, key, "Number is not a 64-bit integer.");
    return first;
}

QString stringValue(const QJsonValue& value, const QString& key)
{
    if (!value.isString())
        fail(Kind::TypeMismatch, key, "Expected a string.");
    return value.toString();
}

bool boolValue(const QJsonValue& value, const QString& key)
{
    if (!value.isBool())
        fail(Kind::TypeMismatch, key, "Expected a Boolean.");
    return value.toBool();
}

QUuid uuidValueOf(const QJsonValue& value, const QString& key)
{
    const QString text = stringValue(value, key);
    // stringValue has already refused other JSON types as TypeMismatch, so only text that does not
    // parse ends as DataCorrupted.
    const std::optional<QUuid> id = parseUuid(text);
    if (!id)
        fail(Kind::DataCorrupted, key, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

// An asset file's name: its SHA-256 as 64 lower-case hexadecimal digits.
// It becomes part of a path, so nothing else may pass.
QString assetNameOf(const QJsonValue& value, const QString& key)
{
    const QString text = stringValue(value, key);
    bool valid = text.size() == 64;
    // The loop stops at the first bad character. Upper-case A to F are refused too, not folded to
    // lower case.
    for (qsizetype i = 0; valid && i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        valid = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    }
    if (!valid)
        fail(Kind::DataCorrupted, key, "Expected an asset name of 64 lower-case hexadecimal digits.");
    return text;
}

QDateTime dateValueOf(const QJsonValue& value, const QString& key)
{
    const QString text = stringValue(value, key);
    const std::optional<QDateTime> date = parseIsoDate(text);
    if (!date)
        fail(Kind::DataCorrupted, key, "Expected date string to be ISO8601-formatted.");
    return *date;
}

QJsonObject objectValue(const QJsonValue& value, const QString& key)
{
    // toObject answers an empty object for any other type, so without this check the error would
    // surface later as missing members.
    if (!value.isObject())
        fail(Kind::TypeMismatch, key, "Expected an object.");
    return value.toObject();
}

QJsonArray arrayValue(const QJsonValue& value, const QString& key)
{
    // toArray answers an empty array for any other type, so without this check a damaged list
    // would read as one with no entries.
    if (!value.isArray())
        fail(Kind::TypeMismatch, key, "Expected an array.");
    return value.toArray();
}

// Callers name T, since it cannot be deduced from the arguments. The converter runs only when
// there is a value, and its exceptions pass through, so a malformed member is never taken as
// absent.
template <typename T, typename Read>
std::optional<T> optionalOf(const QJsonObject& object, const QString& key, Read read)
{
    const std::optional<QJsonValue> value = optional(object, key);
    if (!value)
        return std::nullopt;
    return read(*value, key);
}

} // namespace

// Takes a bare value, so context stands where the key would in the message. Null fails here as
// TypeMismatch, not ValueNotFound, because required is not involved.
QJsonObject asObject(const QJsonValue& value, const QString& context)
{
    return objectValue(value, context);
}

// In this and the readers below, required runs first, so a missing or null member is reported
// before its type is looked at.
double number(const QJsonObject& object, const QString& key) { return numberValue(required(object, key), key); }
qint64 integer(const QJsonObject& object, const QString& key) { return integerValue(required(object, key), key); }
QString string(const QJsonObject& object, const QString& key) { return stringValue(required(object, key), key); }
bool boolean(const QJsonObject& object, const QString& key) { return boolValue(required(object, key), key); }
QUuid uuid(const QJsonObject& object, const QString& key) { return uuidValueOf(required(object, key), key); }
QDateTime date(const QJsonObject& object, const QString& key) { return dateValueOf(required(object, key), key); }
QString assetName(const QJsonObject& object, const QString& key) { return assetNameOf(required(object, key), key); }
QJsonObject object(const QJsonObject& object, const QString& key) { return objectValue(required(object, key), key); }
QJsonArray array(const QJsonObject& object, const QString& key) { return arrayValue(required(object, key), key); }

std::optional<double> optionalNumber(const QJsonObject& object, const QString& key)
{
    return optionalOf<double>(object, key, numberValue);
}
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key)
{
    return optionalOf<qint64>(object, key, integerValue);
}
std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    return optionalOf<QString>(object, key, stringValue);
}
std::optional<bool> optionalBoolean(const QJsonObject& object, const QString& key)
{
    return optionalOf<bool>(object, key, boolValue);
}
std::optional<QString> optionalAssetName(const QJsonObject& object, const QString& key)
{
    return optionalOf<QString>(object, key, assetNameOf);
}
std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& key)
{
    return optionalOf<QUuid>(object, key, uuidValueOf);
}
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key)
{
    return optionalOf<QDateTime>(object, key, dateValueOf);
}
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const QString& key)
{
    return optionalOf<QJsonObject>(object, key, objectValue);
}
std::optional<QJsonArray> optionalArray(const QJsonObject& object, const QString& key)
{
    return optionalOf<QJsonArray>(object, key, arrayValue);
}

std::optional<qint64> exactInteger(double value)
{
    // 2^63 is the first double outside the signed range.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(value);
}

QJsonValue textValue(const QString& text)
{
    return QJsonValue(nfcText(text));
}

QJsonValue uuidValue(const QUuid& id)
{
    return QJsonValue(uuidText(id));
}

QJsonValue dateValue(const QDateTime& date)
{
    // Checked before formatting, so isoDateText is only given valid dates.
    if (!date.isValid())
        throw JsonEncodingError("A date that is not a finite moment has no JSON form.");
    return QJsonValue(isoDateText(date));
}

} // namespace stored

} // namespace quorvel
