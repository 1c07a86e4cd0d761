/*
 * Turns a board manifest into stored JSON and back. Reading is strict: a malformed id, date or
 * list throws JsonDecodingError, so the caller gets a whole manifest or none. The font omissions
 * are the one member that may be absent. decode reads the format name and version without judging
 * them; that is left to the caller.
 */
#include "store/board_manifest.h"

#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

QJsonArray textArray(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts)
        array.append(text);
    return array;
}

// One entry that is not a string refuses the whole list; `member` serves only to name the list in
// the error.
QStringList readTextArray(const QJsonArray& array, const QString& member)
{
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isString())
            throw JsonDecodingError(("The member \"" + member + "\" must hold texts.").toStdString());
        texts.append(value.toString());
    }
    return texts;
}

// A whole version number too large for 64 bits is still a version: one
// newer than any this build knows, refused as such by the caller.
qint64 formatVersionOf(const QJsonObject& object)
{
    const QJsonValue value = requireMember(object, QStringLiteral("formatVersion"));
    if (const std::optional<qint64> version = exactInteger(value))
        return *version;
    const double number = value.toDouble();
    // 1e30 is whole, finite and positive, so it becomes the largest qint64. 2.5 or a negative
    // number too large for 64 bits falls through to the error below, as does a text, for which
    // isDouble is false.
    if (value.isDouble() && std::isfinite(number) && std::trunc(number) == number && number > 0)
        return std::numeric_limits<qint64>::max();
    return requireInteger(object, QStringLiteral("formatVersion")); // throws the decoding error
}

} // namespace

QByteArray BoardManifest::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("assetHashes"), textArray(assetHashes));
    object.insert(QStringLiteral("boardID"), uuidText(boardID));
    object.insert(QStringLiteral("createdAt"), isoDateText(createdAt));
    // An unset list is left out while an empty one is written as [], so decode can tell the two
    // apart.
    if (fontExportOmissions)
        object.insert(QStringLiteral("fontExportOmissions"), textArray(*fontExportOmissions));
    object.insert(QStringLiteral("format"), format);
    // A version that decode capped is written back as 9223372036854775807, not as the number first
    // read.
    object.insert(QStringLiteral("formatVersion"), QJsonValue(formatVersion));
    object.insert(QStringLiteral("lastSavedRevision"), QJsonValue(lastSavedRevision));
    return encodeStoredJson(object);
}

// Members are read in a fixed order, so a manifest with several faults reports the first one met
// here.
BoardManifest BoardManifest::decode(const QByteArray& bytes)
{
    const QJsonObject object = decodeStoredJsonObject(bytes);
    BoardManifest manifest;
    manifest.format = requireString(object, QStringLiteral("format"));
    manifest.formatVersion = formatVersionOf(object);
    const std::optional<QUuid> id = parseUuid(requireString(object, QStringLiteral("boardID")));
    if (!id)
        throw JsonDecodingError("The member \"boardID\" is not a UUID.");
    manifest.boardID = *id;
    const std::optional<QDateTime> created = parseIsoDate(requireString(object, QStringLiteral("createdAt")));
    if (!created)
        throw JsonDecodingError("The member \"createdAt\" is not an ISO-8601 date.");
    manifest.createdAt = *created;
    manifest.lastSavedRevision = requireInteger(object, QStringLiteral("lastSavedRevision"));
    manifest.assetHashes = readTextArray(requireArray(object, QStringLiteral("assetHashes")), QStringLiteral("assetHashes"));
    // Absence leaves the list unset, but a member of another kind is an error rather than being
    // taken as absent.
    if (hasMember(object, QStringLiteral("fontExportOmissions"))) {
        const QJsonValue value = object.value(QStringLiteral("fontExportOmissions"));
        if (!value.isArray())
            throw JsonDecodingError("The member \"fontExportOmissions\" must be a list.");
        manifest.fontExportOmissions = readTextArray(value.toArray(), QStringLiteral("fontExportOmissions"));
    }
    return manifest;
}

} // namespace quorvel
