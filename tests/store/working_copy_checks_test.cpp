/*
 * Damages the picture files of a board's working copy, or of its package, between two openings and
 * checks what the next opening restores, reports and keeps. Where the package still has the
 * pictures, they must come back from it while unsaved work in the working copy survives. Where a
 * picture is gone from both, the board must open all the same and name the loss in a notice. The
 * tests close the first store by leaving its scope before they touch any file, then open again and
 * save.
 */
#include "registry_test_fixture.h"

#include "document/stored_element_codec.h"
#include "store/board_package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QString workingAssets(const QUuid& boardID)
{
    return BoardStore::workingDirectoryFor(boardID) + QStringLiteral("/assets");
}

// Uses the codec's own path rule, so the tests damage and inspect the very file that belongs to
// the hash.
QString workingAsset(const QUuid& boardID, const QString& hash)
{
    return StoredElementCodec::assetPath(workingAssets(boardID), hash);
}

// A bare existence check would pass for two of the damages below: a folder at the picture's path
// and an empty file. Both are turned down here, as is a file that can't be opened.
bool readablePicture(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && file.size() > 0 && QFile(path).open(QIODevice::ReadOnly);
}

// ---- A kept working copy whose pictures did not survive ----

struct Damage {
    // The name becomes part of the test's name. The function gets the hashes listed in the saved
    // package and works on the files on disk, so it must run while no store is open.
    const char* name;
    std::function<void(const QUuid& boardID, const QStringList& hashes)> apply;
};

struct WorkingCopyDamage {
    Damage damage;
    bool unsaved; // the working copy holds work the package lacks
};

class DamagedWorkingCopy : public ::testing::TestWithParam<WorkingCopyDamage> {};

TEST_P(DamagedWorkingCopy, OpensWithEveryPictureTakenFromThePackageAndSaysSo)
{
    StoreFixture fixture;
    CanvasElement note = noteElement(QStringLiteral("kept words"), 900);
    // Two different colours give two different files, so damage to one picture leaves the other
    // intact.
    const QList<CanvasElement> pictures{imageElement(qRgb(200, 30, 30)), imageElement(qRgb(30, 200, 30), 400)};
    {
        auto store = fixture.open();
        store->commit(pictures + QList<CanvasElement>{note}, 1, fixture.actor);
        store->saveNow();
        if (GetParam().unsaved) {
            // Moves the note from (900, 0) to (900, 700) in the working copy alone. The package
            // still has the old place, so a working copy simply replaced by the package would fail
            // the position check below.
            note.position = QPointF(900, 700);
            store->commit(pictures + QList<CanvasElement>{note}, 2, fixture.actor);
        }
    }
    const QStringList hashes = BoardStore::manifest(fixture.packagePath).assetHashes;
    ASSERT_EQ(hashes.size(), 2);
    // The store above has closed by now. An assertion that fails inside the damage function ends
    // only that function, not this test.
    GetParam().damage.apply(fixture.boardID, hashes);

    auto store = fixture.open();
    for (const QString& hash : hashes)
        EXPECT_TRUE(readablePicture(workingAsset(fixture.boardID, hash))) << hash.toStdString();
    const QStringList notices = store->openingNotices();
    // One notice for the whole opening, even when both pictures had to be fetched.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("board file"))) << notices.first().toStdString();
    const QList<CanvasElement> loaded = store->loadElements();
    ASSERT_EQ(loaded.size(), 3);
    const auto kept = std::find_if(loaded.cbegin(), loaded.cend(), [&](const CanvasElement& e) { return e.id == note.id; });
    ASSERT_NE(kept, loaded.cend());
    // In the saved variant the note never moved, so the same check then expects (900, 0).
    EXPECT_EQ(kept->position, note.position) << "the unsaved move stays";

    // Every later save works and names nothing missing.
    if (GetParam().unsaved) {
        EXPECT_NO_THROW(store->saveNow());
    }
    store->commit(loaded + QList<CanvasElement>{noteElement(QStringLiteral("after"), 1400)}, 1, fixture.actor);
    EXPECT_NO_THROW(store->saveNow());
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    // The added note brings no picture, so the package must list the same two hashes as before the
    // damage, in the same order.
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes, hashes);
}

const Damage kDamages[] = {
    {"AssetFolderGone", [](const QUuid& id, const QStringList&) { ASSERT_TRUE(QDir(workingAssets(id)).removeRecursively()); }},
    {"AssetFolderIsAFile",
     [](const QUuid& id, const QStringList&) {
         // The folder has to go first, as a file can't be written where a folder lies.
         ASSERT_TRUE(QDir(workingAssets(id)).removeRecursively());
         writeFileBytes(workingAssets(id), "x");
     }},
    {"OnePictureGone", [](const QUuid& id, const QStringList& hashes) { ASSERT_TRUE(QFile::remove(workingAsset(id, hashes.last()))); }},
    {"OnePictureEmpty",
     [](const QUuid& id, const QStringList& hashes) {
         // The file is put back with no bytes: it exists under the right name, but its size is
         // zero.
         ASSERT_TRUE(QFile::remove(workingAsset(id, hashes.first())));
         writeFileBytes(workingAsset(id, hashes.first()), "");
     }},
    {"OnePictureIsAFolder",
     [](const QUuid& id, const QStringList& hashes) {
         // Leaves an entry of the right name that is not a file.
         ASSERT_TRUE(QFile::remove(workingAsset(id, hashes.first())));
         ASSERT_TRUE(QDir().mkpath(workingAsset(id, hashes.first())));
     }},
};

// Pairs each damage with both states of the working copy: five damages give ten cases.
std::vector<WorkingCopyDamage> damageCases()
{
    std::vector<WorkingCopyDamage> cases;
    for (const Damage& damage : kDamages) {
        cases.push_back({damage, false});
        cases.push_back({damage, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedWorkingCopy, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<WorkingCopyDamage>& info) {
                             // OnePictureGone, for example, gives OnePictureGoneSaved and
                             // OnePictureGoneWithUnsavedWork, which keeps the two variants of a
                             // damage apart.
                             return std::string(info.param.damage.name) + (info.param.unsaved ? "WithUnsavedWork" : "Saved");
                         });

// A copy that checks out is used as it is and says nothing.
TEST(DamagedWorkingCopy, AnIntactCopyOpensWithoutANotice)
{
    StoreFixture fixture;
    {
        auto store = fixture.open();
        store->commit({imageElement(qRgb(1, 2, 3))}, 1, fixture.actor);
        store->saveNow();
    }
    auto store = fixture.open();
    EXPECT_TRUE(store->openingNotices().isEmpty());
}

// ---- Recovering work whose picture is gone from both copies ----

class MissingPictureRecovery : public RegistryFixture {};

TEST_F(MissingPictureRecovery, TheBoardOpensShowsThePictureMissingAndNamesIt)
{
    const CanvasElement saved = spacedImage(0, qRgb(90, 90, 200));
    const BoardLocation board = createBoardWith({saved});
    CanvasElement lost = spacedImage(1, qRgb(200, 90, 90));
    lost.originalFilename = QStringLiteral("harbour at dusk.png");
    QString lostHash;
    {
        BoardStore::Options options;
        options.clock = clock;
        auto store = BoardStore::open(board.url, options);
        store->commit({saved, lost}, 1, QUuid::createUuid()); // never saved: the next opening recovers it
        const QStringList savedHashes = BoardStore::manifest(board.url).assetHashes;
        // The working copy holds the files of both pictures, the package lists only the saved one.
        // The hash on disk that the manifest lacks is therefore the lost picture's. Files lie one
        // level down, in folders named by the start of the hash, hence the two loops.
        const QSet<QString> before(savedHashes.cbegin(), savedHashes.cend());
        for (const QString& name : QDir(workingAssets(board.id)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& hash : QDir(workingAssets(board.id) + u'/' + name).entryList(QDir::Files)) {
                if (!before.contains(hash))
                    lostHash = hash;
            }
        }
    }
    ASSERT_FALSE(lostHash.isEmpty());
    ASSERT_TRUE(QFile::remove(workingAsset(board.id, lostHash)));

    // The spy and the answer must be in place before the board opens: opening asks whether to
    // recover, and a signal sent before the spy exists would be missed.
    QSignalSpy notices(registry.get(), &BoardSessionRegistry::openingNotice);
    prompt.answers.push_back(RecoveryPrompt::Choice::Recover);
    const BoardSessionRegistry::DocumentPtr document = open(board);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->elements().size(), 2) << "the element whose picture is gone stays on the board";
    // The notice may arrive only once events are processed, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(processEventsUntil([&] { return !notices.isEmpty(); }));
    const QString notice = notices.first().at(1).toString();
    EXPECT_TRUE(notice.contains(QStringLiteral("\u201Charbour at dusk.png\u201D"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("missing"))) << notice.toStdString();

    // The recovered work reached the package, without the lost picture.
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, workingRevision(board.id));
    EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true));
    EXPECT_FALSE(BoardStore::manifest(board.url).assetHashes.contains(lostHash));

    // Later edits save as before, and the next opening still names it.
    QList<CanvasElement> edited = document->elements();
    // The edited list still contains the element whose picture is gone, so this save has to cope
    // with it again.
    edited.append(noteElement(QStringLiteral("later"), 0, 600));
    document->applySharedElements(edited);
    registry->commit(*document);
    settle();
    EXPECT_NO_THROW(registry->store(board.id)->saveNow());
    EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true));
}

// A package whose element's picture is neither listed nor there is a board
// with one picture missing, not a damaged board; a listed file that is gone
// is still refused.
TEST(MissingPicturePackage, APackageMissingAnUnlistedPictureOpens)
{
    StoreFixture fixture;
    const CanvasElement picture = imageElement(qRgb(5, 6, 7));
    {
        auto store = fixture.open();
        store->commit({picture, noteElement(QStringLiteral("n"), 400)}, 1, fixture.actor);
        store->saveNow();
    }
    // Read before the manifest is rewritten, since the hash is needed afterwards to find the file.
    const QString hash = BoardStore::manifest(fixture.packagePath).assetHashes.first();
    BoardManifest manifest = BoardStore::manifest(fixture.packagePath);
    manifest.assetHashes.clear();
    writeFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"), manifest.encode());
    ASSERT_TRUE(QFile::remove(StoredElementCodec::assetPath(fixture.packagePath + QStringLiteral("/assets"), hash)));
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    // The working copy still has the picture. With it removed, the opening has to start from the
    // package alone.
    ASSERT_TRUE(QDir(BoardStore::workingDirectoryFor(fixture.boardID)).removeRecursively());
    auto store = fixture.open();
    EXPECT_EQ(store->loadElements().size(), 2);
    ASSERT_EQ(store->openingNotices().size(), 1);
    EXPECT_TRUE(store->openingNotices().first().contains(QStringLiteral("missing")));
}

} // namespace
