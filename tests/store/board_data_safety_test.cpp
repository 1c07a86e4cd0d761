// Boards as another program or a damaged disk can leave them: every edit is
// kept or its loss is reported, a repairable database is repaired, and what
// cannot be opened leaves nothing behind and says why in the board's words.
#include "damaged_package.h"
#include "store_test_support.h"

#include "document/persistence_error.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"
#include "store/package_files.h"
#include "store/staging_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// lstat does not follow links, so a dangling symbolic link still counts as something left behind.
// An lstat failure of whatever kind reads as absent.
bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Two paths with the same inode number on one volume are the same file, which is how a hard link
// is told from a copy. A stat that fails gives 0, so a caller has to rule out 0 before it compares
// two results.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A saved board holding a note and an image, with no working copy left.
struct SafetyBoard {
    StoreFixture fixture;
    CanvasElement note = noteElement(QStringLiteral("kept"));
    CanvasElement image = imageElement(qRgb(30, 60, 90), 400);

    SafetyBoard()
    {
        // The save has to come before the discard, because until then the two elements exist only
        // in the working copy. With that copy gone, the next open starts from the package, so
        // damage a test does to the package is what the open meets.
        auto store = fixture.open();
        store->commit({note, image}, 1, fixture.actor);
        store->saveNow();
        store->discardWorkingCopy();
    }
    QString working() const { return BoardStore::workingDirectoryFor(fixture.boardID); }
    // The image is the only element here with media, so the first listed hash is its hash. If the
    // manifest listed none, value(0) would give an empty string instead of failing.
    QString imageHash() const { return BoardStore::manifest(fixture.packagePath).assetHashes.value(0); }
};

} // namespace

// ---- A revision that silently stops saving ----

TEST(RevisionGuard, ASaveThatWouldWriteNothingAfterCommitsFails)
{
    StoreFixture fixture;
    auto store = fixture.open();
    QList<BoardSaveStatus> statuses;
    store->setStatusHandler([&](const BoardSaveStatus& status) { statuses.append(status); });
    store->commit({noteElement(QStringLiteral("first"))}, 1, fixture.actor);
    // The working database's revision falls back to what the package holds,
    // as a database whose revision never moved would leave it.
    forge(store->workingDirectory() + QStringLiteral("/canvas.sqlite"), {QStringLiteral("UPDATE board SET revision=0")});
    // Checked before the save as well as after it, so that the last check shows the failed save
    // left the state alone rather than setting it.
    EXPECT_TRUE(store->hasUnsavedChanges());
    // errorOf turns a thrown error into its text and gives an empty string when nothing is thrown,
    // so comparing the whole text also catches a save that wrongly succeeds.
    const QString failure = errorOf([&] { store->saveNow(); });
    EXPECT_EQ(failure, QStringLiteral("The board file is invalid: Saved revision is ahead of the board's contents"));
    // Only the latest status counts, since others may come before the failure. The emptiness test
    // has to come first because last() needs a non-empty list.
    const auto failed = [&] { return !statuses.isEmpty() && statuses.last().state == BoardSaveStatus::State::Failed; };
    // The handler may be called from the event loop, so the test lets events run until the failure
    // shows up instead of looking once straight after the save.
    processEventsUntil(failed);
    EXPECT_TRUE(failed()) << "the board must not keep showing \"saving\"";
    EXPECT_TRUE(store->hasUnsavedChanges()) << "the edit is not saved and must not be taken as saved";
}

TEST(RevisionGuard, AManifestAheadOfItsDatabaseIsRefusedAndLeavesNoWorkingCopy)
{
    SafetyBoard board;
    QByteArray manifest = readFileBytes(board.fixture.packagePath + QStringLiteral("/manifest.json"));
    const QByteArray saved = QByteArray("\"lastSavedRevision\":") + QByteArray::number(BoardStore::manifest(board.fixture.packagePath).lastSavedRevision);
    // QByteArray::replace does nothing when the text is not found. Without this assertion a
    // manifest written with other spacing would stay intact and the test would fail for the wrong
    // reason.
    ASSERT_TRUE(manifest.contains(saved));
    // Ten to the fifteenth is far beyond the revision of a board with one commit, yet below 2^53,
    // so a JSON reader that holds numbers as doubles still reads it exactly.
    manifest.replace(saved, "\"lastSavedRevision\":1000000000000000");
    writeFileBytes(board.fixture.packagePath + QStringLiteral("/manifest.json"), manifest);
    // The package is checked first on its own and then through an open. Both have to give the same
    // message, so it does not depend on which path meets the damage.
    EXPECT_EQ(errorOf([&] { BoardStore::validatePackage(board.fixture.packagePath, true); }),
              QStringLiteral("The board file is invalid: Manifest revision is ahead of its database"));
    EXPECT_EQ(errorOf([&] { board.fixture.open(); }), QStringLiteral("The board file is invalid: Manifest revision is ahead of its database"));
    // SafetyBoard threw its working copy away, so a folder found here could only come from the
    // open that just failed.
    EXPECT_FALSE(exists(board.working()));
}

// ---- A damaged key index ----

TEST(KeyIndexRepair, ABoardWhoseElementIndexLostAKeyOpensEditsAndSaves)
{
    SafetyBoard board;
    // SQLite makes this index itself for the primary key of elements. One index entry gets another
    // key while the table row keeps its own, so a lookup by id misses the note although a full
    // scan still finds it.
    corruptIndex(board.fixture.packagePath, QStringLiteral("sqlite_autoindex_elements_1"), uuidText(board.note.id).toLatin1(), alteredKey(board.note.id));
    {
        auto store = board.fixture.open();
        QList<CanvasElement> elements = store->loadElements();
        ASSERT_EQ(elements.size(), 2);
        for (CanvasElement& element : elements) {
            if (element.id == board.note.id)
                element.position += QPointF(40, 0);
        }
        // The commit writes the moved note under its existing id. Were the index still wrong, the
        // row could not be found by that id, and the edit could be lost or land in a second row.
        ASSERT_NO_THROW(store->commit(elements, 1, board.fixture.actor));
        ASSERT_NO_THROW(store->saveNow());
        // Without the discard, the open further down could show the edit from the working copy and
        // prove nothing about the package.
        store->discardWorkingCopy();
    }
    const QString saved = databaseOf(board.fixture.packagePath);
    // NOT INDEXED forces a scan of the table, so the count does not rest on the index that was
    // damaged. One row means the note was neither lost nor doubled.
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM elements NOT INDEXED WHERE id='%1'").arg(uuidText(board.note.id))), 1);
    auto store = board.fixture.open();
    for (const CanvasElement& element : store->loadElements()) {
        if (element.id == board.note.id) {
            EXPECT_EQ(element.position.x(), board.note.position.x() + 40);
        }
    }
    EXPECT_NO_THROW(BoardStore::validatePackage(board.fixture.packagePath, true)) << "the saved package carries a sound index";
}

TEST(KeyIndexRepair, RowsThatTrulyShareAKeyAreReportedAndKept)
{
    SafetyBoard board;
    const QString id = uuidText(board.note.id);
    // The index no longer finds the note, so a second row under its id gets in.
    corruptIndex(board.fixture.packagePath, QStringLiteral("sqlite_autoindex_elements_1"), id.toLatin1(), alteredKey(board.note.id));
    // SQLite checks uniqueness through the index, which now holds the altered key, so the insert
    // passes. The new row takes the note's id and payload.
    forge(databaseOf(board.fixture.packagePath), {QStringLiteral("INSERT INTO elements(id, payload) SELECT id, payload FROM elements NOT INDEXED WHERE id='%1'").arg(id)});
    // Confirms that the forgery worked. With one row the open would simply repair the index, as in
    // the test above, and no duplicate would be there to report.
    ASSERT_EQ(scalarOf(databaseOf(board.fixture.packagePath), QStringLiteral("SELECT COUNT(*) FROM elements NOT INDEXED WHERE id='%1'").arg(id)), 2);

    // A unique index cannot be rebuilt over two rows with the same key, and choosing one would
    // drop the other's content, so this damage is reported and not repaired.
    EXPECT_EQ(errorOf([&] { board.fixture.open(); }), QStringLiteral("The board file is invalid: Two rows carry the same element %1").arg(id));
    EXPECT_FALSE(exists(board.working()));
    EXPECT_EQ(scalarOf(databaseOf(board.fixture.packagePath), QStringLiteral("SELECT COUNT(*) FROM elements NOT INDEXED WHERE id='%1'").arg(id)), 2)
        << "neither row is dropped";
}

TEST(KeyIndexRepair, AMigrationRecordIndexThatDisagreesIsRebuiltBeforeMigrating)
{
    SafetyBoard board;
    // Both keys are 14 characters long, so the entry keeps its size. A lookup of annotations-v1
    // through this index finds nothing although the table row says the migration has run; going by
    // the index would mean running it a second time.
    corruptIndex(board.fixture.packagePath, QStringLiteral("sqlite_autoindex_schema_migrations_1"), "annotations-v1", "annotations-v9");
    auto store = board.fixture.open();
    EXPECT_EQ(store->loadElements().size(), 2);
}

// ---- Opening failures ----

struct OpenFailure {
    // Becomes the end of the generated test's name, so it has to be unique, not empty, and made of
    // ASCII letters, digits or underscores, or GoogleTest rejects it.
    const char* name;
    // Runs on a saved board with no store open and no working copy, so it edits the package's
    // files directly.
    std::function<void(SafetyBoard&)> damage;
    // The complete text expected from the open, compared as a whole and not as a fragment.
    const char* message;
};

// Holds no state: each case builds its own SafetyBoard in the test body, so the damage of one case
// cannot reach the next.
class OpeningFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpeningFailure, LeavesNoWorkingCopyAndSaysWhatIsWrongInItsOwnWords)
{
    SafetyBoard board;
    GetParam().damage(board);
    const QString failure = errorOf([&] { board.fixture.open(); });
    EXPECT_EQ(failure, QString::fromUtf8(GetParam().message));
    // These are pieces of SQLite's own messages. The comparison above already fixes the text, so
    // this loop guards the table of cases: an expected message that quoted SQLite would fail here.
    // "canvas.sqlite is not an SQLite database" passes, because "not a database" does not occur in
    // it.
    for (const char* sqliteText : {"constraint failed", "not a database", "malformed", "already exists", "no such"})
        EXPECT_FALSE(failure.contains(QLatin1String(sqliteText))) << failure.toStdString();
    EXPECT_FALSE(exists(board.working()));
}

// The first case is a readable database with a gap in its migration records, the second a file
// that SQLite cannot read at all. A new kind of damage needs only another entry here.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningFailure,
    ::testing::Values(
        OpenFailure{"MigrationRecordMissing",
                    [](SafetyBoard& b) { forge(databaseOf(b.fixture.packagePath), {QStringLiteral("DELETE FROM schema_migrations WHERE identifier='metadata-v3'")}); },
                    "The board file is invalid: The board's database does not have a board's structure"},
        OpenFailure{"NotADatabase",
                    [](SafetyBoard& b) {
                        QByteArray bytes = readFileBytes(databaseOf(b.fixture.packagePath));
                        // An SQLite file starts with a 16-byte signature. Replacing it with 16
                        // other bytes keeps every later byte at its offset, so the signature is
                        // the only thing wrong.
                        bytes.replace(0, 16, QByteArray(16, 'x'));
                        writeFileBytes(databaseOf(b.fixture.packagePath), bytes);
                    },
                    "The board file is invalid: canvas.sqlite is not an SQLite database"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST(OpeningFailureKeepsWork, AWorkingCopyWithUnsavedWorkStaysWhenOpeningFails)
{
    StoreFixture fixture;
    {
        auto store = fixture.open();
        // There is no saveNow before the store closes, so the commit stays behind in the working
        // copy, which is the copy the next open has to deal with.
        store->commit({noteElement(QStringLiteral("unsaved"))}, 1, fixture.actor);
    }
    const QString working = BoardStore::workingDirectoryFor(fixture.boardID);
    // The damage goes into the working copy and not into the package, so the open fails on the
    // very files that hold the unsaved note.
    forge(working + QStringLiteral("/canvas.sqlite"), {QStringLiteral("DELETE FROM schema_migrations WHERE identifier='metadata-v3'")});
    // Only the failure matters here, not its wording. An empty string would mean the open went
    // through and the check below proved nothing.
    EXPECT_FALSE(errorOf([&] { fixture.open(); }).isEmpty());
    EXPECT_TRUE(exists(working + QStringLiteral("/canvas.sqlite"))) << "the user's unsaved work is never removed";
}

// ---- Damaged media do not travel ----

TEST(ShareVerification, ACopyWithMediaThatNoLongerMatchItsNameIsRefusedNamingTheElement)
{
    SafetyBoard board;
    auto store = board.fixture.open();
    // The same length, other bytes: only a hash notices.
    const QString asset = BoardPackage::assetPath(store->assetDirectory(), board.imageHash());
    QByteArray bytes = readFileBytes(asset);
    // XOR with a nonzero value changes the byte whatever it was: 0x00 becomes 0x55 and 0xFF
    // becomes 0xAA. A fixed replacement could happen to equal the old byte.
    bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x55);
    // ReadWrite does not truncate, so the bytes are overwritten in place and the file keeps its
    // inode and length. A hard link to the same file would show the same damage.
    QFile file(asset);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(bytes);
    file.close();

    const QString destination = board.fixture.workspace.file(QStringLiteral("Shared.quorvel"));
    EXPECT_EQ(errorOf([&] { store->shareCopy(destination); }),
              QStringLiteral("The board file is invalid: The media of element %1 is damaged (its bytes do not match their checksum)")
                  .arg(uuidText(board.image.id)));
    EXPECT_FALSE(exists(destination));
    StagingFolders::waitForBackgroundRemovals(); // the package a save replaced goes in the background
    // QDir::Hidden is needed because names that start with a dot are otherwise left out of the
    // listing, and a staged copy under such a name would go unnoticed.
    const QStringList left = QDir(board.fixture.workspace.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList {QStringLiteral("Board.quorvel")}) << "no staged copy is left";
    // Drops the working copy whose asset was damaged, so the last open builds a new one from the
    // package. The store is released first so that two stores are not open on one board.
    store->discardWorkingCopy();
    store.reset();
    EXPECT_EQ(board.fixture.open()->loadElements().size(), 2) << "the board itself keeps opening";
}

// A closed board's duplicate is cleaned as a copy of its package: the same
// check refuses it.
TEST(ShareVerification, ACopyOfAClosedBoardWithDamagedMediaIsRefusedNamingTheElement)
{
    SafetyBoard board;
    const QString copy = board.fixture.workspace.file(QStringLiteral(".copy.quorvel"));
    PackageFiles::copyTree(board.fixture.packagePath, copy);
    const QString asset = BoardPackage::assetPath(copy + QStringLiteral("/assets"), board.imageHash());
    QByteArray bytes = readFileBytes(asset);
    bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
    // The file is removed and written anew instead of being overwritten. If the copy shares its
    // inode with the board's package, the package's own asset then stays as it was.
    QFile::remove(asset);
    writeFileBytes(asset, bytes);
    EXPECT_EQ(errorOf([&] { BoardStore::stripTransferHistory(copy); }),
              QStringLiteral("The board file is invalid: The media of element %1 is damaged (its bytes do not match their checksum)")
                  .arg(uuidText(board.image.id)));
}

// The files of a live element's metadata travel with a copy too: one whose
// bytes no longer match its name is refused, naming the element, and an
// intact one stays in the copy.
TEST(ShareVerification, ACopyWithDamagedMetadataFilesIsRefusedNamingTheElement)
{
    const QByteArray artifact("<html>a page snapshot</html>");
    const QString hash = sha256Hex(artifact);
    // The intact run shows that the forged row and file are acceptable in themselves, so the
    // failure of the damaged run can only come from the one changed byte.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        SafetyBoard board;
        const QString copy = board.fixture.workspace.file(QStringLiteral(".copy.quorvel"));
        PackageFiles::copyTree(board.fixture.packagePath, copy);
        // scalarOf gives back a number, so the note's link row is identified by its rowid, and the
        // INSERT below reads the source_id from that row.
        const QString source = QString::number(scalarOf(databaseOf(copy),
            QStringLiteral("SELECT rowid FROM element_metadata_sources WHERE element_id='%1'").arg(uuidText(board.note.id))));
        // There is no column list, so the selected values have to match the table's columns in
        // number and order. The recorded size is the real one in both runs, because the damage
        // does not change the length.
        forge(databaseOf(copy), {QStringLiteral("INSERT INTO metadata_artifacts SELECT source_id, 'link.fetch', '%1', 'html', 'text/html', %2 "
                                                "FROM element_metadata_sources WHERE rowid=%3")
                                     .arg(hash).arg(artifact.size()).arg(source)});
        const QString file = BoardPackage::assetPath(copy + QStringLiteral("/assets"), hash);
        // Assets lie in subfolders named after the first two characters of their hash, and the one
        // for this hash may not exist yet. mkpath also succeeds when it does.
        QDir().mkpath(QFileInfo(file).path());
        QByteArray bytes = artifact;
        // The artifact starts with '<', so writing 'X' does change it, while the file name stays
        // the hash of the intact bytes.
        if (damaged)
            bytes[0] = 'X';
        writeFileBytes(file, bytes);

        const QString failure = errorOf([&] { BoardStore::stripTransferHistory(copy); });
        if (damaged) {
            EXPECT_EQ(failure, QStringLiteral("The board file is invalid: The metadata of element %1 is damaged (its bytes do not match their checksum)")
                                   .arg(uuidText(board.note.id)));
        } else {
            EXPECT_EQ(failure, QString());
            // The test put the row and the file in place but left the copy's manifest alone, so
            // the hash can only be listed because stripTransferHistory brought the manifest up to
            // date.
            EXPECT_TRUE(BoardStore::manifest(copy).assetHashes.contains(hash));
            EXPECT_NO_THROW(BoardStore::validatePackage(copy, true));
        }
    }
}

// ---- Leftovers after crashes ----

TEST(WorkingCopyTemporaries, OpeningRemovesHalfWrittenFilesOlderThanTheProcess)
{
    SafetyBoard board;
    {
        auto store = board.fixture.open();
        // Closes the store without discarding, so the working copy stays on disk and the leftovers
        // can be planted in it.
        store.reset();
    }
    const QString assets = board.working() + QStringLiteral("/assets/");
    const QString hash = board.imageHash();
    // The temporaries go into the folder that holds the image's own asset. It exists already, and
    // the cleanup has to pick files out of it instead of clearing it.
    const QString old = assets + hash.left(2) + QStringLiteral("/.staging-0A5B3C4D-0000-4000-8000-000000000001.tmp");
    const QString partial = board.working() + QStringLiteral("/canvas.sqlite.partial");
    const QString fresh = assets + hash.left(2) + QStringLiteral("/.staging-0A5B3C4D-0000-4000-8000-000000000002.tmp");
    writeFileBytes(old, QByteArray(2 * 1024 * 1024, 'p'));
    writeFileBytes(partial, "partial");
    writeFileBytes(fresh, "being written now");
    // The first two were left by a killed run: they predate this process.
    const utimbuf longAgo {1000000000, 1000000000};
    // utime sets both the access and the modification time. The file called fresh keeps the time
    // of its writing, so it differs from old by its age and not by the pattern of its name.
    ASSERT_EQ(::utime(QFile::encodeName(old).constData(), &longAgo), 0);
    ASSERT_EQ(::utime(QFile::encodeName(partial).constData(), &longAgo), 0);

    auto store = board.fixture.open();
    EXPECT_FALSE(exists(old));
    EXPECT_FALSE(exists(partial));
    EXPECT_TRUE(exists(fresh)) << "a file this process may be writing stays";
    // The real asset lies beside the removed temporary and has to survive the cleanup.
    EXPECT_TRUE(exists(BoardPackage::assetPath(store->assetDirectory(), hash)));
}

// ---- Saves across volumes ----


TEST(CrossVolumeSave, UnchangedAssetsAreLinkedFromTheCurrentPackage)
{
    // Declared first and so destroyed last: the store whose files lie on this volume is gone
    // before the volume is.
    ScopedTmpfs dataVolume;
    if (dataVolume.path().isEmpty())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    StoreFixture fixture; // the workspace stays on the disk; the working copies move to the tmpfs
    // Has to be set before open(), which is where the place of the working copy is settled.
    const ScopedEnvironment onTmpfs("QUORVEL_DATA_HOME", dataVolume.path() + QStringLiteral("/Quorvel"));
    const CanvasElement image = imageElement(qRgb(1, 2, 3));
    auto store = fixture.open();
    store->commit({image}, 1, fixture.actor);
    store->saveNow();
    const QString hash = BoardStore::manifest(fixture.packagePath).assetHashes.value(0);
    const QString packageAsset = BoardPackage::assetPath(fixture.packagePath + QStringLiteral("/assets"), hash);
    const ino_t before = inodeOf(packageAsset);
    // inodeOf gives 0 for a missing file. If both lookups failed, the comparison below would hold
    // without any link having been made.
    ASSERT_NE(before, 0u);

    store->commit({image, noteElement(QStringLiteral("one note"), 300)}, 2, fixture.actor);
    store->saveNow();
    // The path comes from the content's hash and is the same after both saves, so only the inode
    // tells a link from a copy. A hard link cannot cross volumes, so the working copy on the tmpfs
    // cannot supply it; it has to come from the package being replaced.
    EXPECT_EQ(inodeOf(packageAsset), before) << "the unchanged asset was copied instead of linked";
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

TEST(FullDisk, AFailedSaveNamesTheBoardAndLeavesNothingHidden)
{
    ScopedTmpfs small;
    if (small.path().isEmpty())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    // A volume with room for the empty board only.
    ASSERT_TRUE(small.resize("256k"));
    // Keeps the working copy off the small volume. The commit has to succeed, so that it is the
    // save that runs out of space.
    ScopedDataHome dataHome;
    const QString package = small.path() + QStringLiteral("/Board.quorvel");
    const QUuid boardID = QUuid::createUuid();
    BoardStore::createEmpty(package, boardID, QStringLiteral("Board"));

    const CanvasElement image = noisyImageElement(700);

    auto store = BoardStore::open(package);
    QList<BoardSaveStatus> statuses;
    store->setStatusHandler([&](const BoardSaveStatus& status) { statuses.append(status); });
    store->commit({image}, 1, QUuid::createUuid());
    const QString failure = errorOf([&] { store->saveNow(); });
    // The path in the message is the package the user knows, not the temporary place where the
    // write failed.
    EXPECT_EQ(failure, QStringLiteral("other: No space left on device: ") + package);
    const auto failed = [&] { return !statuses.isEmpty() && statuses.last().state == BoardSaveStatus::State::Failed; };
    processEventsUntil(failed);
    ASSERT_TRUE(failed());
    // The status carries the same text as the thrown error, without the leading "other: ".
    EXPECT_EQ(statuses.last().failureMessage, QStringLiteral("No space left on device: ") + package);
    StagingFolders::waitForBackgroundRemovals();
    EXPECT_EQ(QDir(small.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {QStringLiteral("Board.quorvel")});
    // The image is still in the working copy, so the board has to go on counting it as unsaved.
    EXPECT_TRUE(store->hasUnsavedChanges());
}

// The data folder, and with it every working copy, on the full volume: the
// commit that cannot write its media names the board's package, as a save
// on the board's full volume does, never the hidden working copy.
TEST(FullDisk, ACommitIntoAWorkingCopyOnAFullVolumeNamesTheBoard)
{
    ScopedTmpfs small;
    if (small.path().isEmpty())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    StoreFixture fixture; // the board stays on the disk
    const ScopedEnvironment onTmpfs("QUORVEL_DATA_HOME", small.path() + QStringLiteral("/Quorvel"));
    auto store = fixture.open();
    // Confirms that the variable took effect. With the working copy on another volume the commit
    // would succeed and the test would say nothing about a full disk.
    ASSERT_TRUE(store->workingDirectory().startsWith(small.path()));
    // The limit comes only after the open, because creating the working copy needs space too and
    // the failure is meant to fall on the commit.
    ASSERT_TRUE(small.resize("512k")); // room for the working copy, none for the media
    const QString failure = errorOf([&] { store->commit({noisyImageElement(700)}, 1, fixture.actor); });
    EXPECT_EQ(failure, QStringLiteral("other: No space left on device: ") + fixture.packagePath);
    EXPECT_FALSE(failure.contains(QStringLiteral("Working")));
}

// ---- Past metadata sources ----

TEST(MetadataSourcePruning, EarlierTextsOfANoteLeaveThePackageAtTheNextSave)
{
    StoreFixture fixture;
    auto store = fixture.open();
    CanvasElement note = noteElement(QStringLiteral("d"));
    const CanvasElement removedImage = imageElement(qRgb(7, 8, 9), 400);
    qint64 serial = 0;
    store->commit({note, removedImage}, ++serial, fixture.actor);
    for (const QString& text : {QStringLiteral("dr"), QStringLiteral("dra"), QStringLiteral("draft")}) {
        note.kind = CanvasElementKind::note(text);
        store->commit({note, removedImage}, ++serial, fixture.actor);
    }
    store->commit({note}, ++serial, fixture.actor); // the image leaves; undoing that should find its results
    // Has to come before the save, since the save is what prunes. Without this holder the removed
    // image's source would go as well and the count below would be 1.
    store->setRetainedElements(QStringLiteral("undo"), {removedImage.id});
    const QString working = store->workingDirectory() + QStringLiteral("/canvas.sqlite");
    // Four texts of the note (d, dr, dra, draft) and one image make five sources: commits add them
    // and do not prune.
    ASSERT_EQ(scalarOf(working, QStringLiteral("SELECT COUNT(*) FROM metadata_sources")), 5);
    store->saveNow();

    const QString saved = databaseOf(fixture.packagePath);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM metadata_sources")), 2) << "the note's current text and the removed image";
    // Pruning must not leave remains: a job whose source no element uses any more, or, in the next
    // check, a source that no element links to.
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE source_id NOT IN (SELECT source_id FROM element_metadata_sources)")), 0);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM metadata_sources WHERE id NOT IN (SELECT source_id FROM element_metadata_sources)")), 0);
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

// ---- Deleted elements ----

namespace {

// Removing an element first only marks its row with deleted_at. This counts the marked rows that a
// save let through into the package, not those in the working copy.
qint64 deletedRows(const QString& package)
{
    return scalarOf(databaseOf(package), QStringLiteral("SELECT COUNT(*) FROM elements WHERE deleted_at IS NOT NULL"));
}

} // namespace

// A board whose elements are added and deleted thousands of times keeps only
// what something can still bring back: with nothing holding the removed
// elements, each save prunes them, and the package stays the size it had
// after its first cycles.
TEST(DeletedElementPruning, APackageStaysBoundedOverThousandsOfEditDeleteCycles)
{
    StoreFixture fixture;
    const CanvasElement kept = noteElement(QStringLiteral("kept"));
    constexpr int kSessions = 10;
    constexpr int kCyclesPerSession = 50;
    constexpr int kElementsPerCycle = 4; // 2,000 elements added and deleted in all
    qint64 serial = 0;
    qint64 sizeAfterThirdSession = 0;
    for (int session = 1; session <= kSessions; ++session) {
        // Each session opens the board again without a discard, so it carries on from what the
        // session before left behind.
        auto store = fixture.open();
        for (int cycle = 0; cycle < kCyclesPerSession; ++cycle) {
            QList<CanvasElement> edited{kept};
            for (int i = 0; i < kElementsPerCycle; ++i)
                edited.append(noteElement(QStringLiteral("passing %1.%2.%3").arg(session).arg(cycle).arg(i), 300.0 * (i + 1)));
            store->commit(edited, ++serial, fixture.actor);
            // A commit takes the complete list of live elements, so leaving the four out deletes
            // them.
            store->commit({kept}, ++serial, fixture.actor);
        }
        store->saveNow();
        EXPECT_EQ(deletedRows(fixture.packagePath), 0) << "session " << session;
        if (session == 3)
            sizeAfterThirdSession = QFileInfo(databaseOf(fixture.packagePath)).size();
    }
    const QString saved = databaseOf(fixture.packagePath);
    // Sessions 4 to 10 add and delete another 7 * 50 * 4 = 1,400 elements. At most 8,192 bytes of
    // growth is under six bytes for each, so keeping their rows would break the limit.
    EXPECT_LE(QFileInfo(saved).size(), sizeAfterThirdSession + 8192);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM element_metadata_sources WHERE element_id NOT IN (SELECT id FROM elements)")), 0);
    // Only the kept note can still own a source; the 2,000 passing notes must have taken theirs
    // with them.
    EXPECT_LE(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM metadata_sources")), 1);
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

// What may still come back stays: an element a holder above the store
// names (an undo step, an AI change set may restore it) and one that a
// filing's journal names. A holder that lets go lets its rows go.
TEST(DeletedElementPruning, RowsAnUndoOrAFilingMayNeedStay)
{
    StoreFixture fixture;
    const CanvasElement filed = noteElement(QStringLiteral("filed"));
    const CanvasElement forgotten = noteElement(QStringLiteral("forgotten"), 300);
    const CanvasElement recent = noteElement(QStringLiteral("recent"), 600);
    QString working;
    {
        auto store = fixture.open();
        store->commit({filed, forgotten, recent}, 1, fixture.actor);
        store->commit({recent}, 2, fixture.actor);
        // At this point recent is still on the board, so the two held elements are the only
        // deleted rows and the count after the save is 2.
        store->setRetainedElements(QStringLiteral("undo"), {filed.id, forgotten.id});
        store->saveNow();
        working = store->workingDirectory() + QStringLiteral("/canvas.sqlite");
    }
    EXPECT_EQ(deletedRows(fixture.packagePath), 2) << "named by a holder";
    // Written into the working copy, because that is what the next open carries on from. The
    // journal names the element only inside its JSON text, so pruning has to look into the payload
    // to find it.
    forge(working, {QStringLiteral("INSERT INTO inbox_transfers(id, payload) VALUES('T', '{\"moved\":\"%1\"}')").arg(uuidText(filed.id))});

    auto store = fixture.open();
    store->commit({}, 1, fixture.actor); // the recent element leaves in this session
    // Replaces the holder's earlier list. From here on filed is kept by the journal alone, recent
    // by this holder, and forgotten by nothing.
    store->setRetainedElements(QStringLiteral("undo"), {recent.id});
    // An empty list under another holder's name must not clear what "undo" holds; if it did,
    // recent would be pruned by the save below.
    store->setRetainedElements(QStringLiteral("other"), {});
    store->saveNow();
    const QString saved = databaseOf(fixture.packagePath);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1'").arg(uuidText(filed.id))), 1);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1'").arg(uuidText(recent.id))), 1);
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1'").arg(uuidText(forgotten.id))), 0);
    // The links to metadata go together with the element's row, so nothing is left pointing at an
    // id that no longer exists.
    EXPECT_EQ(scalarOf(saved, QStringLiteral("SELECT COUNT(*) FROM element_metadata_sources WHERE element_id='%1'").arg(uuidText(forgotten.id))), 0);
}
