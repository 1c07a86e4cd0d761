#include "store_test_support.h"

#include "inbox/transfer_journal.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QByteArray journalEntry(const QString& state, const QStringList& hashes)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("state"), state);
    entry.insert(QStringLiteral("assetHashes"), QJsonArray::fromStringList(hashes));
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

// Puts a file into the working copy's asset folder as a transfer would.
QString placeAsset(BoardStore& store, const QByteArray& bytes)
{
    const QString hash = sha256Hex(bytes);
    writeFileBytes(store.assetDirectory() + u'/' + hash.left(2) + u'/' + hash, bytes);
    return hash;
}

} // namespace

TEST(TransferJournalAssets, SavesKeepJournalAssetsExceptCancelledAndSharingStripsThem)
{
    StoreFixture fixture;
    auto store = fixture.open();
    const QString pending = placeAsset(*store, "pending original");
    const QString cancelled = placeAsset(*store, "cancelled original");
    store->database()->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('A', ?)"), {journalEntry(QStringLiteral("prepared"), {pending})});
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('B', ?)"), {journalEntry(QStringLiteral("cancelled"), {cancelled})});
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
    });
    EXPECT_EQ(store->database()->read([](Database& db) { return TransferJournal::retainedTransferHashes(db); }), QSet<QString>{pending});

    store->saveNow();
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes, QStringList{pending});
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));

    const QString copy = fixture.workspace.file(QStringLiteral("Shared.quorvel"));
    store->shareCopy(copy);
    EXPECT_TRUE(BoardStore::manifest(copy).assetHashes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/assets/") + pending.left(2) + u'/' + pending));
    EXPECT_NO_THROW(BoardStore::validatePackage(copy, true));
}

TEST(TransferJournalAssets, AnUnreadableEntryFailsTheSave)
{
    StoreFixture fixture;
    auto store = fixture.open();
    store->database()->write([](Database& db) {
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('A', ?)"), {journalEntry(QStringLiteral("lost"), {})});
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
    });
    EXPECT_ANY_THROW(store->saveNow());
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, 0);
}
