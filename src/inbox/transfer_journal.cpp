/*
 * Collects the asset hashes listed by the transfer journal, reading its table directly from the
 * database. Each row is checked in full by readEntry before its hashes are used, and one
 * unreadable row makes the whole call throw instead of returning a shorter set. Cancelled entries
 * are checked too but add nothing; entries in the other states, finished ones included, add all
 * their hashes.
 */
#include "inbox/transfer_journal.h"

#include "document/stored_element.h"
#include "metadata/transfer_metadata.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonArray>

namespace quorvel {

namespace {

bool isTransferState(const QString& state)
{
    // The comparison is exact and case-sensitive: "undoPrepared" passes, "UndoPrepared" does not.
    static const QSet<QString> states = {QStringLiteral("prepared"), QStringLiteral("completed"), QStringLiteral("undoPrepared"),
                                         QStringLiteral("undone"), QStringLiteral("cancelled")};
    return states.contains(state);
}

void requireUuidText(const QJsonObject& entry, const QString& name)
{
    if (!parseUuid(requireString(entry, name)))
        throw JsonDecodingError(("The member \"" + name + "\" is not a UUID.").toStdString());
}

// Reads one journal entry as strictly as the transfer service does: every
// member present with its JSON type, the element records decodable. An entry
// the service could not read must fail the save and the validation that rely
// on its asset list. Throws JsonDecodingError or StoredDecodingError.
QJsonObject readEntry(const QByteArray& payload)
{
    const QJsonObject entry = decodeStoredJsonObject(payload);
    requireUuidText(entry, QStringLiteral("id"));
    requireUuidText(entry, QStringLiteral("destinationID"));
    requireBool(entry, QStringLiteral("copy"));
    if (!parseIsoDate(requireString(entry, QStringLiteral("createdAt"))))
        throw JsonDecodingError("The member \"createdAt\" is not an ISO-8601 date.");
    if (!isTransferState(requireString(entry, QStringLiteral("state"))))
        throw JsonDecodingError("A transfer journal entry holds an unknown state.");
    // The decoded elements are thrown away; the call is made for the exception it raises on a bad
    // record.
    for (const QString& list : {QStringLiteral("originals"), QStringLiteral("inserted")}) {
        for (const QJsonValue& element : requireArray(entry, list))
            StoredElement::fromJson(element);
    }
    for (const QJsonValue& item : requireArray(entry, QStringLiteral("metadata"))) {
        if (!item.isObject())
            throw JsonDecodingError("A transfer journal entry carries metadata that is not an object.");
        TransferMetadata::fromJson(item.toObject());
    }
    // retainedTransferHashes later converts these values with toString, which turns anything but
    // text into an empty string without an error, so the type is checked here.
    for (const QJsonValue& hash : requireArray(entry, QStringLiteral("assetHashes"))) {
        if (!hash.isString())
            throw JsonDecodingError("A transfer journal entry lists an asset that is not text.");
    }
    return entry;
}

} // namespace

QSet<QString> TransferJournal::retainedTransferHashes(Database& db)
{
    QSet<QString> hashes;
    // A database without the table yields no row and so an empty set; selecting from the missing
    // table would fail instead.
    if (!db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='inbox_transfers'")).isValid())
        return hashes;
    const auto rows = db.query(QStringLiteral("SELECT payload FROM inbox_transfers"));
    for (const SqlRow& row : rows) {
        const QJsonObject entry = readEntry(row.blob(QStringLiteral("payload")));
        // Tested after readEntry, so a damaged cancelled entry still fails the call.
        if (entry.value(QStringLiteral("state")).toString() == QLatin1String("cancelled"))
            continue;
        for (const QJsonValue& hash : entry.value(QStringLiteral("assetHashes")).toArray())
            hashes.insert(hash.toString());
    }
    return hashes;
}

} // namespace quorvel
