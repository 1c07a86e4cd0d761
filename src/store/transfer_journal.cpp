/*
 * Reads the inbox_transfers table in two ways: as decoded transfers with a list of the rows that
 * failed, and as the set of asset hashes the table still holds on to. Both take their rows through
 * the same helpers and give an empty result when the table is absent. A JsonDecodingError in one
 * row does not end the pass over the others.
 */
#include "store/transfer_journal.h"

#include "platform/database.h"
#include "store/board_package.h"
#include "platform/stored_json.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace quorvel {

namespace {

// A select on a missing table is an SQL error, so both readers ask the schema table first.
bool hasJournal(Database& db)
{
    return db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='inbox_transfers'")).isValid();
}

// Every run of 64 hexadecimal digits in the bytes: a superset of the asset
// names an unreadable entry could have listed.
QSet<QString> assetNamesIn(const QByteArray& bytes)
{
    // The lookarounds reject a 64-digit window inside a longer run: 65 digits in a row give no
    // match at all.
    static const QRegularExpression name(QStringLiteral("(?<![0-9a-fA-F])[0-9a-f]{64}(?![0-9a-fA-F])"));
    QSet<QString> names;
    auto matches = name.globalMatch(QString::fromUtf8(bytes));
    while (matches.hasNext())
        names.insert(matches.next().captured());
    return names;
}

struct Row {
    QString id;
    QByteArray payload;
};

QList<Row> rows(Database& db)
{
    QList<Row> result;
    for (const SqlRow& row : db.query(QStringLiteral("SELECT id, payload FROM inbox_transfers")))
        result.append({row.text(QStringLiteral("id")), row.blob(QStringLiteral("payload"))});
    return result;
}

} // namespace

TransferJournal::Contents TransferJournal::read(Database& db)
{
    Contents contents;
    if (!hasJournal(db))
        return contents;
    for (const Row& row : rows(db)) {
        try {
            contents.transfers.append(ReferenceTransfer::decode(row.payload));
        } catch (const JsonDecodingError& error) {
            contents.quarantined.append({row.id, QString::fromUtf8(error.what())});
        }
    }
    return contents;
}

QSet<QString> TransferJournal::retainedTransferHashes(Database& db, const QString& assetDirectory)
{
    QSet<QString> hashes;
    if (!hasJournal(db))
        return hashes;
    for (const Row& row : rows(db)) {
        try {
            const ReferenceTransfer transfer = ReferenceTransfer::decode(row.payload);
            // A hash listed by a cancelled entry still stays when another entry lists it, because
            // the result is a union.
            if (transfer.state != ReferenceTransfer::State::Cancelled)
                hashes.unite(transfer.assetHashes);
        } catch (const JsonDecodingError&) {
            for (const QString& name : assetNamesIn(row.payload)) {
                if (QFileInfo(BoardPackage::assetPath(assetDirectory, name)).isFile())
                    hashes.insert(name);
            }
        }
    }
    return hashes;
}

} // namespace quorvel
