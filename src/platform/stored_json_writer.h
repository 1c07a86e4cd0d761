#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QStringView>

#include <span>
#include <string>

namespace quorvel {

// Writes the stored JSON form member by member, giving the same bytes as
// encodeStoredJson for the same values without building a QJsonObject
// first: records written by the thousand spend most of their encoding time
// in the document model otherwise.
//
// The caller writes each object's members in ascending name order by UTF-16
// code unit (the order QJsonObject keeps). Numbers follow Qt's compact
// writer: whole numbers up to 2^53 as integers, everything else in the
// shorter of plain and exponent form, -0 as 0; a number that is not finite
// throws JsonEncodingError.
class StoredJsonWriter {
public:
    StoredJsonWriter();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // A member name; the next call writes its value.
    void key(QLatin1StringView name);
    void key(QStringView name);

    void string(QStringView text);
    void number(double value);
    void integer(qint64 value);
    void boolean(bool value);
    void numbers(std::span<const double> values);
    // A value that exists only as a JSON object or array, encoded by Qt.
    void value(const QJsonObject& object);
    void value(const QJsonArray& array);
    // A value already in the stored form (another writer's or encoder's
    // output), copied as it is.
    void encoded(QByteArrayView json);

    QByteArray take();

private:
    void separate();
    void appendString(QStringView text);

    std::string out_;
};

} // namespace quorvel
