/*
 * Exercises a board store's journal of reference transfers and the asset files those transfers
 * bring along, using real packages in temporary folders. Small helpers build journal entries,
 * plant files under a chosen hash name and turn a thrown error into text, so a test can compare
 * the exact refusal. The pruning and row tests work through one open store, whereas the asset
 * tests copy from a separate source folder into the store's asset directory. The stripping tests
 * first fill and save a board, then duplicate its package and work on the duplicate, so saving has
 * to come before copying.
 */
#include "document/persistence_error.h"
#include "document/stored_element_codec.h"
#include "store/reference_transfer.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_output.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/package_files.h"
#include "store/store_test_support.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Both ids are fresh on each call, so two entries with equal state and date are still separate
// journal rows. The date is given in whole seconds, which lets a test decide the age order
// exactly.
ReferenceTransfer entry(ReferenceTransfer::State state, qint64 createdAtSeconds)
{
    ReferenceTransfer transfer;
    transfer.id = QUuid::createUuid();
    transfer.destinationID = QUuid::createUuid();
    transfer.state = state;
    transfer.createdAt = QDateTime::fromSecsSinceEpoch(createdAtSeconds, Qt::UTC);
    return transfer;
}

QSet<QUuid> journalIds(BoardStore& store)
{
    QSet<QUuid> ids;
    for (const ReferenceTransfer& transfer : store.transfers())
        ids.insert(transfer.id);
    return ids;
}

// Writes the bytes where the store looks for an asset: a folder named after the first two
// characters of the hash, then the full hash. Passing a name skips the hashing, which is how tests
// plant a file whose content does not match its name.
QString putAsset(const QString& assetDirectory, const QByteArray& bytes, const QString& name = {})
{
    const QString hash = name.isEmpty() ? sha256Hex(bytes) : name;
    writeFileBytes(assetDirectory + u'/' + hash.left(2) + u'/' + hash, bytes);
    return hash;
}

// Gives the message of whatever the work throws, or an empty string when it throws nothing, so
// comparing with a real message also fails if no error came. PersistenceError is caught first
// because its text is taken from errorDescription() and not from what().
QString failure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const PersistenceError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(TransferJournalPruning, KeepsTheNewestHundredFinishedAndEveryPending)
{
    StoreFixture fixture;
    auto store = fixture.open();
    // Dated 1000 while the loop below uses 2000 to 2099, so this is the oldest of 101 finished
    // entries and the single one over the limit.
    ReferenceTransfer oldest = entry(ReferenceTransfer::State::Completed, 1000);
    store->writeTransfer(oldest);
    for (int i = 0; i < 100; ++i)
        store->writeTransfer(entry(i % 2 ? ReferenceTransfer::State::Undone : ReferenceTransfer::State::Cancelled, 2000 + i));
    QSet<QUuid> pending;
    for (int i = 0; i < 5; ++i) {
        // Dates 10 to 14 are older than every finished entry; pruning by age without looking at
        // the state would remove these first.
        const ReferenceTransfer transfer = entry(i % 2 ? ReferenceTransfer::State::Prepared : ReferenceTransfer::State::UndoPrepared, 10 + i);
        pending.insert(transfer.id);
        store->writeTransfer(transfer);
    }
    const qint64 revision = store->workingRevision();
    store->pruneTransfers();
    EXPECT_EQ(store->workingRevision(), revision + 1);
    const QSet<QUuid> left = journalIds(*store);
    // 100 finished entries plus the 5 pending ones, which do not count towards the limit.
    EXPECT_EQ(left.size(), 105);
    EXPECT_FALSE(left.contains(oldest.id));
    EXPECT_TRUE(left.contains(pending));

    // At exactly 100 finished entries nothing is written.
    store->pruneTransfers();
    EXPECT_EQ(store->workingRevision(), revision + 1);
}

TEST(TransferJournalPruning, EqualDatesAtTheCutDeleteTheOneReadLater)
{
    StoreFixture fixture;
    auto store = fixture.open();
    // These 99 newer entries leave one free place among the hundred, and the two entries dated 100
    // compete for it.
    for (int i = 0; i < 99; ++i)
        store->writeTransfer(entry(ReferenceTransfer::State::Completed, 5000 + i));
    const ReferenceTransfer first = entry(ReferenceTransfer::State::Completed, 100);
    const ReferenceTransfer second = entry(ReferenceTransfer::State::Completed, 100);
    store->writeTransfer(first);
    store->writeTransfer(second);
    // The order is read back from the store before pruning, because the order of writing does not
    // have to be the order in which equal dates are read.
    const QList<ReferenceTransfer> read = store->transfers();
    const bool firstReadFirst = std::find_if(read.cbegin(), read.cend(), [&](const auto& t) { return t.id == first.id; })
        < std::find_if(read.cbegin(), read.cend(), [&](const auto& t) { return t.id == second.id; });
    store->pruneTransfers();
    const QSet<QUuid> left = journalIds(*store);
    EXPECT_EQ(left.contains(first.id), firstReadFirst);
    EXPECT_EQ(left.contains(second.id), !firstReadFirst);
}

TEST(TransferJournalRows, RewritingKeepsOneRowAndReceiptsSurviveARestart)
{
    StoreFixture fixture;
    auto store = fixture.open();
    ReferenceTransfer transfer = entry(ReferenceTransfer::State::Prepared, 100);
    store->writeTransfer(transfer);
    transfer.state = ReferenceTransfer::State::Completed;
    store->writeTransfer(transfer);
    ASSERT_EQ(store->transfers().size(), 1);
    EXPECT_EQ(store->transfers().first().state, ReferenceTransfer::State::Completed);

    // A completed journal row is not a receipt by itself; the receipt appears with the commit
    // below, stored under the text form of the transfer's id.
    EXPECT_FALSE(store->hasTransferReceipt(transfer.id));
    store->commit({noteElement(QStringLiteral("filed"))}, 1, fixture.actor, BoardStore::Receipt{uuidText(transfer.id), transfer.encoded()});
    EXPECT_TRUE(store->hasTransferReceipt(transfer.id));
    // The save and the release of this store come before the reopening, so the last check reads
    // the receipt from the saved package and not from this object.
    store->saveNow();
    store.reset();
    EXPECT_TRUE(fixture.open()->hasTransferReceipt(transfer.id));
}

class TransferAssetCopy : public ::testing::Test {
protected:
    TransferAssetCopy() : store(fixture.open()) { source = sourceFolder.path(); }

    // No temporary file is left next to the assets.
    void expectOnlyAssetNames()
    {
        // Hidden files are included so that a leftover temporary file with a leading dot is caught
        // as well.
        QDirIterator it(store->assetDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            EXPECT_TRUE(isSha256Hex(it.fileName())) << it.fileName().toStdString();
        }
    }

    // Declared before the store because members are initialised in this order and the store is
    // opened from the fixture.
    StoreFixture fixture;
    std::shared_ptr<BoardStore> store;
    TempFolder sourceFolder;
    QString source;
};

TEST_F(TransferAssetCopy, CopiesVerifiedFilesOnce)
{
    const QString a = putAsset(source, "first asset");
    // 3145745 bytes, 17 more than three whole mebibytes, so the content does not end on a mebibyte
    // boundary.
    const QString b = putAsset(source, QByteArray(3 * 1048576 + 17, 'x'));
    store->copyTransferAssets({a, b}, source);
    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(store->assetDirectory(), a)), a);
    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(store->assetDirectory(), b)), b);
    // Both files are already in place now, and a repeated copy has to accept them without an
    // error.
    EXPECT_NO_THROW(store->copyTransferAssets({a, b}, source));
    expectOnlyAssetNames();
}

TEST_F(TransferAssetCopy, RefusesBadNamesAndDamagedSources)
{
    // A well-formed name of 64 digits with no file behind it, so the refusal comes from the
    // missing file and not from the name.
    const QString missing = QString(64, u'0');
    const QString lying = putAsset(source, "not what the name says", QString(64, u'1'));
    // The file is stored under the lower-case hash and requested in upper case. The expected
    // message is the one for missing or corrupt media, not the one for a malformed name.
    const QString upper = putAsset(source, "upper").toUpper();
    const QString invalid = PersistenceError::invalidElement().errorDescription();
    EXPECT_EQ(failure([&] { store->copyTransferAssets({QString(63, u'a')}, source); }), invalid);
    // The right length of 64, but g is not a hexadecimal digit.
    EXPECT_EQ(failure([&] { store->copyTransferAssets({QString(63, u'a') + u'g'}, source); }), invalid);
    const QString corrupt = PersistenceError::invalidPackage(QStringLiteral("Reference media is missing or corrupt")).errorDescription();
    EXPECT_EQ(failure([&] { store->copyTransferAssets({missing}, source); }), corrupt);
    EXPECT_EQ(failure([&] { store->copyTransferAssets({lying}, source); }), corrupt);
    EXPECT_EQ(failure([&] { store->copyTransferAssets({upper}, source); }), corrupt);
    EXPECT_FALSE(QFileInfo::exists(StoredElementCodec::assetPath(store->assetDirectory(), lying)));
    expectOnlyAssetNames();
}

// A file cut short under an asset name (by a copy stopped elsewhere) must not
// wedge every later filing: one that nothing on the board uses is replaced.
TEST_F(TransferAssetCopy, ReplacesADamagedFileNothingUsesAndKeepsOneInUse)
{
    const QByteArray bytes = pngBytes(0xff102030);
    const QString hash = putAsset(source, bytes);
    // The first ten bytes sit under the full file's hash, so the name exists in the destination
    // but its content no longer matches.
    putAsset(store->assetDirectory(), bytes.left(10), hash);
    EXPECT_NO_THROW(store->copyTransferAssets({hash}, source));
    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(store->assetDirectory(), hash)), hash);

    // Now a live element shows that file: a damaged copy stays for the user.
    store->commit({imageElement(0xff102030)}, 1, fixture.actor);
    // Confirms that the element refers to this very hash; without that, the rest would repeat the
    // unused case above.
    ASSERT_TRUE(store->storedElements().cbegin()->referencedAssets().contains(hash));
    putAsset(store->assetDirectory(), bytes.left(10), hash);
    const QString corrupt = PersistenceError::invalidPackage(QStringLiteral("Destination media is corrupt")).errorDescription();
    // The source still holds the intact bytes, so the refusal is due to the destination file
    // alone.
    EXPECT_EQ(failure([&] { store->copyTransferAssets({hash}, source); }), corrupt);
    EXPECT_EQ(readFileBytes(StoredElementCodec::assetPath(store->assetDirectory(), hash)), bytes.left(10));
    expectOnlyAssetNames();
}


// A saved board with an image, two metadata artifacts and a pending journal
// entry, copied as a share or a duplicate copies it; `damage` then removes
// files from the copy before its history is stripped.
class TransferHistoryStripping : public ::testing::Test {
protected:
    TransferHistoryStripping() : store(fixture.open())
    {
        store->commit({imageElement(0xff405060)}, 1, fixture.actor);
        const StoredElement stored = *store->storedElements().cbegin();
        imageHash = *stored.referencedAssets().cbegin();
        keptArtifact = putAsset(store->assetDirectory(), "artifact that stays");
        lostArtifact = putAsset(store->assetDirectory(), "artifact the copy loses");
        journalled = putAsset(store->assetDirectory(), "original of a pending filing");
        const QString sourceID = MetadataRepository::source(stored).id;
        // The output is stored under the processor and signature of a job row that already exists
        // for this image, so the commit above has to come first.
        store->database()->write([&](Database& db) {
            const auto jobs = db.query(QStringLiteral("SELECT processor, signature FROM metadata_jobs WHERE source_id=?"), {sourceID});
            ASSERT_FALSE(jobs.empty());
            MetadataOutput output;
            output.extractedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            // 19 and 23 are the byte lengths of the two artifact texts written above.
            output.artifacts = {MetadataArtifact{keptArtifact, QStringLiteral("thumbnail"), QStringLiteral("image/png"), 19},
                                MetadataArtifact{lostArtifact, QStringLiteral("thumbnail"), QStringLiteral("image/png"), 23}};
            MetadataRepository::storeOutput(output, sourceID, jobs.front().text(QStringLiteral("processor")),
                                            jobs.front().text(QStringLiteral("signature")), db);
        });
        ReferenceTransfer pending = entry(ReferenceTransfer::State::Prepared, 100);
        // Only this pending entry refers to the file, so nothing else keeps it once the journal is
        // emptied.
        pending.assetHashes = {journalled};
        store->writeTransfer(pending);
        store->saveNow();
        copy = fixture.workspace.file(QStringLiteral("Copy.quorvel"));
        PackageFiles::copyTree(fixture.packagePath, copy);
    }

    void removeFromCopy(const QString& hash) { ASSERT_TRUE(QFile::remove(StoredElementCodec::assetPath(copy + QStringLiteral("/assets"), hash))); }

    qint64 journalRows()
    {
        // Counts rows straight from the copy's database file, without opening a store on the copy.
        Database db(copy + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(false));
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM inbox_transfers")).toLongLong();
    }

    StoreFixture fixture;
    std::shared_ptr<BoardStore> store;
    QString imageHash, keptArtifact, lostArtifact, journalled, copy;
};

TEST_F(TransferHistoryStripping, ListsOnlyArtifactFilesTheCopyHolds)
{
    removeFromCopy(lostArtifact);
    BoardStore::stripTransferHistory(copy);
    QStringList expected{imageHash, keptArtifact};
    // The manifest is compared as an ordered list, and which of the two hashes sorts first is not
    // known beforehand.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(BoardStore::manifest(copy).assetHashes, expected);
    EXPECT_EQ(journalRows(), 0);
    // The pending entry's file goes along with its row, while the kept artifact stays because the
    // stored metadata output still names it.
    EXPECT_FALSE(QFileInfo::exists(StoredElementCodec::assetPath(copy + QStringLiteral("/assets"), journalled)));
}

// A reference whose media is gone cannot travel: the copy is refused as a
// whole and keeps what it had, history and manifest alike.
TEST_F(TransferHistoryStripping, RefusesACopyMissingTheMediaOfAReference)
{
    removeFromCopy(imageHash);
    // Read after the image file was removed, so the later comparison shows only what the refused
    // call did.
    const QStringList before = BoardStore::manifest(copy).assetHashes;
    EXPECT_EQ(failure([&] { BoardStore::stripTransferHistory(copy); }),
              PersistenceError::invalidPackage(QStringLiteral("Missing or invalid asset")).errorDescription());
    // The one row is the pending entry written by the fixture; the refusal must not have emptied
    // the journal first.
    EXPECT_EQ(journalRows(), 1);
    EXPECT_EQ(BoardStore::manifest(copy).assetHashes, before);
    // Shows that the manifest did list the journalled file, which a successful strip would have
    // dropped, so the equality above can tell the two outcomes apart.
    EXPECT_TRUE(before.contains(journalled));
}

} // namespace
} // namespace quorvel::testing
