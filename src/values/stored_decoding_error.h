#pragma once

#include "platform/stored_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

namespace quorvel {

// A stored record that cannot be read. The kind says which of the decoder's
// four failures it was; the message names the member.
class StoredDecodingError : public JsonDecodingError {
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };
    StoredDecodingError(Kind kind, const QString& message);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Readers of the stored-record conventions: a missing member fails with
// KeyNotFound, null with ValueNotFound, a wrong JSON type with TypeMismatch,
// a malformed UUID, date or integer with DataCorrupted. The optional readers
// take a missing member or null as absent.
namespace stored {

QJsonObject asObject(const QJsonValue& value, const QString& context);

double number(const QJsonObject& object, const QString& key);
qint64 integer(const QJsonObject& object, const QString& key);
QString string(const QJsonObject& object, const QString& key);
bool boolean(const QJsonObject& object, const QString& key);
QUuid uuid(const QJsonObject& object, const QString& key);
// An asset file name (64 lower-case hex digits); anything else is DataCorrupted.
QString assetName(const QJsonObject& object, const QString& key);
QDateTime date(const QJsonObject& object, const QString& key);
QJsonObject object(const QJsonObject& object, const QString& key);
QJsonArray array(const QJsonObject& object, const QString& key);

std::optional<double> optionalNumber(const QJsonObject& object, const QString& key);
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBoolean(const QJsonObject& object, const QString& key);
std::optional<QString> optionalAssetName(const QJsonObject& object, const QString& key);
std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key);
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const QString& key);
std::optional<QJsonArray> optionalArray(const QJsonObject& object, const QString& key);

// Integer check of a JSON number: whole and inside the signed 64-bit range.
std::optional<qint64> exactInteger(double value);

// Writers: text members are stored in NFC, UUIDs upper case, dates as
// ISO-8601 with whole seconds; numbers go through jsonNumber (finite, -0 as 0).
QJsonValue textValue(const QString& text);
QJsonValue uuidValue(const QUuid& id);
QJsonValue dateValue(const QDateTime& date); // throws JsonEncodingError for an invalid date

} // namespace stored

} // namespace quorvel
