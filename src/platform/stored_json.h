#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

namespace quorvel {

// Raised when a value has no JSON form (a number that is not finite).
class JsonEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when stored JSON is malformed or lacks a required member.
class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one byte form of every stored record and file: compact output,
// members in ascending name order (QJsonObject keeps them sorted). Encoding
// fails for non-finite numbers instead of writing null as Qt would.
QByteArray encodeStoredJson(const QJsonObject& object);
QByteArray encodeStoredJson(const QJsonArray& array);

// A JSON number for a double; -0 becomes 0 so equal values encode alike.
// Throws JsonEncodingError for NaN and infinities.
QJsonValue jsonNumber(double value);

// Parses one JSON object whose texts are all valid Unicode; throws
// JsonDecodingError otherwise.
QJsonObject decodeStoredJsonObject(const QByteArray& bytes);

// Member readers for decoding: a member whose value is null counts as absent.
bool hasMember(const QJsonObject& object, const QString& name);
QJsonValue requireMember(const QJsonObject& object, const QString& name);
double requireNumber(const QJsonObject& object, const QString& name);
// Whole numbers within 64 bits, read exactly (not through a double).
qint64 requireInteger(const QJsonObject& object, const QString& name);
std::optional<qint64> exactInteger(const QJsonValue& value);
// True when a text (member name or value) anywhere inside holds an unpaired
// UTF-16 surrogate.
bool holdsLoneSurrogate(const QJsonValue& value);
QString requireString(const QJsonObject& object, const QString& name);
bool requireBool(const QJsonObject& object, const QString& name);
QJsonObject requireObject(const QJsonObject& object, const QString& name);
QJsonArray requireArray(const QJsonObject& object, const QString& name);

} // namespace quorvel
