#include "inbox/transfer_journal.h"

#include "platform/database.h"
#include "platform/stored_json.h"

#include <QJsonArray>

namespace quorvel {

namespace {

bool isTransferState(const QString& state)
{
    static const QSet<QString> states = {QStringLiteral("prepared"), QStringLiteral("completed"), QStringLiteral("undoPrepared"),
                                         QStringLiteral("undone"), QStringLiteral("cancelled")};
    return states.contains(state);
}

} // namespace

QSet<QString> TransferJournal::retainedTransferHashes(Database& db)
{
    QSet<QString> hashes;
    if (!db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='inbox_transfers'")).isValid())
        return hashes;
    const auto rows = db.query(QStringLiteral("SELECT payload FROM inbox_transfers"));
    for (const SqlRow& row : rows) {
        const QJsonObject entry = decodeStoredJsonObject(row.blob(QStringLiteral("payload")));
        const QString state = requireString(entry, QStringLiteral("state"));
        if (!isTransferState(state))
            throw JsonDecodingError("A transfer journal entry holds an unknown state.");
        const QJsonArray assets = requireArray(entry, QStringLiteral("assetHashes"));
        if (state == QLatin1String("cancelled"))
            continue;
        for (const QJsonValue& hash : assets) {
            if (!hash.isString())
                throw JsonDecodingError("A transfer journal entry lists an asset that is not text.");
            hashes.insert(hash.toString());
        }
    }
    return hashes;
}

} // namespace quorvel
