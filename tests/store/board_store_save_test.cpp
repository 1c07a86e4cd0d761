#include "store_test_support.h"

#include "store/staging_folders.h"

#include "document/persistence_error.h"
#include "elements/font_export_policy.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/package_files.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include "platform/database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Hidden entries once the background removal of replaced packages is done.
QStringList hiddenEntries(const QString& folder)
{
    StagingFolders::waitForBackgroundRemovals();
    return QDir(folder).entryList(QStringList{QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

ino_t inodeNumberOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// Collects the statuses a store reports on the main thread.
// Reports travel through the event loop, so some may still be queued when
// the log goes away (the store outlives it); those must find nothing.
struct StatusLog {
    QList<BoardSaveStatus> statuses;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~StatusLog() { *alive = false; }
    void attach(BoardStore& store)
    {
        store.setStatusHandler([this, alive = alive](const BoardSaveStatus& status) {
            if (*alive)
                statuses.append(status);
        });
        settle();
        statuses.clear();
    }
    void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
};

FontElementData restrictedFont(const QByteArray& fileBytes)
{
    FontFace face;
    face.hash = sha256Hex(fileBytes);
    face.family = QStringLiteral("Guarded Sans");
    face.style = QStringLiteral("Regular");
    face.postScriptName = QStringLiteral("GuardedSans-Regular");
    face.mime = QStringLiteral("font/ttf");
    face.embeddingFlags = 0x0008;
    FontElementData font = FontElementData::make(QStringLiteral("Guarded Sans"), {face}, std::nullopt, QStringLiteral("file"));
    font.settings.faceID = face.id();
    font.files.insert(face.hash, fileBytes);
    return font;
}

} // namespace

class BoardStoreSave : public ::testing::Test {
protected:
    StoreFixture fixture;
    std::shared_ptr<BoardStore> store = fixture.open();
    StatusLog log;
    qint64 serial = 0;

    void commit(const QList<CanvasElement>& elements) { store->commit(elements, ++serial, fixture.actor); }
    // Timers fire inside advance(); the save they queue runs on the store,
    // so a synchronous call afterwards waits for it.
    void advance(double seconds)
    {
        fixture.clock->advance(seconds);
        store->savedRevision();
    }
};

TEST_F(BoardStoreSave, DebounceSavesOnceAfterTheLastOfABurst)
{
    const CanvasElement note = noteElement(QStringLiteral("n"));
    CanvasElement moving = note;
    for (int i = 0; i < 3; ++i) {
        moving.position = QPointF(i * 10, 0);
        commit({moving});
        advance(0.3);
    }
    EXPECT_EQ(store->savedRevision(), 0);
    advance(0.44);
    EXPECT_EQ(store->savedRevision(), 0) << "0.74 s after the last change";
    advance(0.02);
    EXPECT_EQ(store->savedRevision(), 3) << "0.76 s after the last change";
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, 3);
}

TEST_F(BoardStoreSave, SteadyChangesSaveAtMostFiveSecondsAfterTheFirst)
{
    CanvasElement note = noteElement(QStringLiteral("n"));
    QList<qint64> savedAtWholeSeconds;
    for (int tick = 0; tick < 20; ++tick) { // a change every 0.5 s for 10 s
        note.position = QPointF(tick, 0);
        commit({note});
        advance(0.5);
        savedAtWholeSeconds.append(store->savedRevision());
    }
    EXPECT_EQ(savedAtWholeSeconds[8], 0) << "at 4.5 s nothing is saved yet";
    EXPECT_EQ(savedAtWholeSeconds[9], 10) << "at 5 s the first ten changes are saved";
    EXPECT_EQ(savedAtWholeSeconds[18], 10);
    EXPECT_EQ(savedAtWholeSeconds[19], 20) << "5 s after the first change that followed";
}

TEST_F(BoardStoreSave, SaveWritesExactlyTheLiveAssetsAsHardLinks)
{
    log.attach(*store);
    const CanvasElement kept = imageElement(qRgb(10, 200, 10));
    const CanvasElement dropped = imageElement(qRgb(10, 10, 200), 300);
    commit({kept, dropped});
    commit({kept});
    store->saveNow();
    log.settle();
    ASSERT_FALSE(log.statuses.isEmpty());
    EXPECT_EQ(log.statuses.back(), BoardSaveStatus::saved());

    const BoardManifest manifest = BoardStore::manifest(fixture.packagePath);
    ASSERT_EQ(manifest.assetHashes.size(), 1);
    const QString hash = manifest.assetHashes.front();
    const QString packaged = fixture.packagePath + QStringLiteral("/assets/") + hash.left(2) + u'/' + hash;
    EXPECT_EQ(inodeNumberOf(packaged), inodeNumberOf(store->assetDirectory() + u'/' + hash.left(2) + u'/' + hash));
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    EXPECT_TRUE(hiddenEntries(fixture.workspace.path()).isEmpty());
    EXPECT_EQ(QImage::fromData(readFileBytes(fixture.packagePath + QStringLiteral("/preview.png"))).size(), QSize(640, 400));

    log.statuses.clear();
    store->saveNow();
    log.settle();
    EXPECT_TRUE(log.statuses.isEmpty()) << "nothing to save reports nothing";
}

// SQLite counts its heap only when told so before its first connection:
// the application turns the count off, these tests read it.
const bool sqliteCountsItsHeap = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
    return sqlite3_initialize() == SQLITE_OK;
}();

// SQLite's heap now and the most it held since the last call.
std::pair<sqlite3_int64, sqlite3_int64> sqliteHeapAndPeak()
{
    sqlite3_int64 current = 0;
    sqlite3_int64 peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 1);
    return {current, peak};
}

// A save copies the whole database. Through the working connection, the copy
// would fill that connection's large page cache with every page (pushing out
// what the board's edits and analysis use) and give the copy a cache of the
// same size, so a large board's save would pass tens of megabytes through
// the heap each time.
TEST_F(BoardStoreSave, ALargeBoardIsCopiedThroughASmallCacheOfItsOwn)
{
    const QString text = QStringLiteral("reference ").repeated(1500);
    QList<CanvasElement> notes;
    for (int i = 0; i < 1200; ++i)
        notes.append(noteElement(text + QString::number(i), i * 10));
    commit(notes);
    const qint64 databaseBytes = QFileInfo(store->database()->path()).size() + QFileInfo(store->database()->path() + QStringLiteral("-wal")).size();
    ASSERT_GT(databaseBytes, 16 << 20) << "a board larger than the working connection's cache";

    const sqlite3_int64 before = sqliteHeapAndPeak().first;
    ASSERT_TRUE(sqliteCountsItsHeap);
    ASSERT_GT(before, 0) << "SQLite counts its heap for this test";
    store->saveNow();
    const sqlite3_int64 peak = sqliteHeapAndPeak().second;
    EXPECT_EQ(store->savedRevision(), serial);
    EXPECT_LT(peak - before, 8 << 20) << "the save's copy held " << (peak - before) / 1024 << " KB of SQLite's heap";
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

class BoardStoreInterruptedSave : public ::testing::TestWithParam<BoardStore::SaveStep> {};

TEST_P(BoardStoreInterruptedSave, LeavesThePreviousPackageValidAndTheWorkingCopyAhead)
{
    StoreFixture fixture;
    auto store = fixture.open();
    const CanvasElement first = imageElement(qRgb(50, 60, 70));
    store->commit({first}, 1, fixture.actor);
    store->saveNow();
    const QByteArray savedManifest = readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"));
    store->setSaveStepHook([&](BoardStore::SaveStep step) {
        if (step == GetParam())
            throw std::runtime_error("interrupted");
    });

    StatusLog log;
    log.attach(*store);
    store->commit({first, imageElement(qRgb(80, 90, 100), 300)}, 2, fixture.actor);
    EXPECT_THROW(store->saveNow(), std::runtime_error);
    log.settle();
    ASSERT_FALSE(log.statuses.isEmpty());
    EXPECT_EQ(log.statuses.back(), BoardSaveStatus::failed(QStringLiteral("interrupted")));

    EXPECT_EQ(readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json")), savedManifest);
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    EXPECT_TRUE(hiddenEntries(fixture.workspace.path()).isEmpty()) << "the staging folder is removed";
    EXPECT_EQ(store->workingRevision(), 2);
    EXPECT_EQ(store->savedRevision(), 1);

    store->setSaveStepHook({});
    store->saveNow();
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, BoardStoreInterruptedSave,
                         ::testing::Values(BoardStore::SaveStep::Staging, BoardStore::SaveStep::Vacuum, BoardStore::SaveStep::Link,
                                           BoardStore::SaveStep::Manifest, BoardStore::SaveStep::Validate, BoardStore::SaveStep::Swap));

// A picture gone from the working copy, and never saved, costs that picture
// alone: the rest of the board is saved, the element stays (shown missing),
// and every later save goes on working.
TEST_F(BoardStoreSave, AWorkingAssetLostFromBothCopiesIsLeftOutAndTheRestSaved)
{
    log.attach(*store);
    const CanvasElement image = imageElement(qRgb(1, 100, 1));
    const CanvasElement note = noteElement(QStringLiteral("words"), 400);
    commit({image, note});
    const QString hash = store->storedElements().value(image.id).referencedAssets().values().value(0);
    QFile::remove(store->assetDirectory() + u'/' + hash.left(2) + u'/' + hash);
    EXPECT_NO_THROW(store->saveNow());
    log.settle();
    ASSERT_FALSE(log.statuses.isEmpty());
    EXPECT_EQ(log.statuses.back().state, BoardSaveStatus::State::Saved);
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, store->workingRevision());
    EXPECT_TRUE(BoardStore::manifest(fixture.packagePath).assetHashes.isEmpty());
    EXPECT_EQ(store->storedElements().size(), 2);
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    commit({image, note, noteElement(QStringLiteral("more"), 800)});
    EXPECT_NO_THROW(store->saveNow());
}

TEST_F(BoardStoreSave, APackageChangedOutsideIsRefusedAndReported)
{
    log.attach(*store);
    commit({noteElement(QStringLiteral("a"))});
    store->saveNow();
    const QString manifestPath = fixture.packagePath + QStringLiteral("/manifest.json");
    const QByteArray same = readFileBytes(manifestPath);
    QFile::remove(manifestPath);
    writeFileBytes(manifestPath, same); // identical content, new file

    commit({noteElement(QStringLiteral("b"))});
    log.statuses.clear();
    try {
        store->saveNow();
        FAIL() << "the save must be refused";
    } catch (const PersistenceError& error) {
        EXPECT_EQ(error.which(), PersistenceError::Case::ChangedExternally);
    }
    log.settle();
    ASSERT_FALSE(log.statuses.isEmpty());
    EXPECT_EQ(log.statuses.back(),
              BoardSaveStatus::failed(QStringLiteral("The board file changed outside Quorvel. Your working copy was preserved.")));
    EXPECT_EQ(readFileBytes(manifestPath), same);
    EXPECT_EQ(store->workingRevision(), 2);
}

TEST_F(BoardStoreSave, RenameBumpsTheRevisionAndSavesAtOnce)
{
    log.attach(*store);
    store->renameTitle(QStringLiteral("Renamed"));
    log.settle();
    ASSERT_EQ(log.statuses.size(), 2);
    EXPECT_EQ(log.statuses[0], BoardSaveStatus::saving());
    EXPECT_EQ(log.statuses[1], BoardSaveStatus::saved());
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, 1);
}

TEST_F(BoardStoreSave, ShareWritesACleanedCopyAndNeverOverwrites)
{
    commit({noteElement(QStringLiteral("shared")), imageElement(qRgb(3, 3, 3), 300)});
    store->database()->write([](Database& db) {
        db.execute(QStringLiteral("INSERT INTO transfer_receipts VALUES ('R', CAST('{}' AS BLOB))"));
    });
    const QString copy = fixture.workspace.file(QStringLiteral("Copy.quorvel"));
    store->shareCopy(copy);
    EXPECT_NO_THROW(BoardStore::validatePackage(copy, true));
    auto queue = DatabaseQueue::open(copy + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    EXPECT_EQ(queue->read([](Database& db) { return db.scalar(QStringLiteral("SELECT count(*) FROM transfer_receipts")).toInt(); }), 0);
    queue->close();

    const QString taken = fixture.workspace.file(QStringLiteral("Taken.quorvel"));
    writeFileBytes(taken, "x");
    EXPECT_THROW(store->shareCopy(taken), FileOperationError);
    EXPECT_EQ(readFileBytes(taken), QByteArray("x"));
}

TEST_F(BoardStoreSave, AFailedShareLeavesNothingAtTheDestination)
{
    const QByteArray fontFile("not really a font, but bytes with a name");
    CanvasElement font(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::font(restrictedFont(fontFile)));
    commit({font});
    store->saveNow();
    // The package loses the font file; stripping its licence-restricted face
    // then fails, after the copy was made.
    const QString hash = sha256Hex(fontFile);
    ASSERT_TRUE(QFile::remove(fixture.packagePath + QStringLiteral("/assets/") + hash.left(2) + u'/' + hash));
    const QString destination = fixture.workspace.file(QStringLiteral("Shared.quorvel"));
    EXPECT_ANY_THROW(store->shareCopy(destination));
    EXPECT_FALSE(QFileInfo::exists(destination));
    const QStringList hidden = hiddenEntries(fixture.workspace.path());
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(u',').toStdString();
}

TEST_F(BoardStoreSave, SharedCopyOmitsRestrictedFontFiles)
{
    const QByteArray fontFile("restricted font bytes");
    commit({CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::font(restrictedFont(fontFile)))});
    const QString copy = fixture.workspace.file(QStringLiteral("Fonts.quorvel"));
    store->shareCopy(copy);
    const BoardManifest manifest = BoardStore::manifest(copy);
    EXPECT_TRUE(manifest.assetHashes.isEmpty());
    EXPECT_EQ(manifest.fontExportOmissions, QStringList{QStringLiteral("Guarded Sans")});
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes, QStringList{sha256Hex(fontFile)}) << "the board keeps its font";
}

TEST(BoardStoreRecovery, AWorkingCopyAheadIsKeptAndCanBeRecoveredOrDiscarded)
{
    StoreFixture fixture;
    const CanvasElement saved = noteElement(QStringLiteral("saved"));
    const CanvasElement unsaved = noteElement(QStringLiteral("unsaved"), 300);
    {
        auto store = fixture.open();
        store->commit({saved}, 1, fixture.actor);
        store->saveNow();
        store->commit({saved, unsaved}, 2, fixture.actor);
    } // released without saving, as a crash would

    {
        auto reopened = fixture.open();
        EXPECT_EQ(reopened->workingRevision(), 2);
        EXPECT_EQ(reopened->savedRevision(), 1);
        EXPECT_EQ(reopened->loadElements().size(), 2) << "the working copy is offered";
        reopened->discardWorkingCopy();
        EXPECT_FALSE(QFileInfo::exists(reopened->workingDirectory()));
    }
    {
        auto fresh = fixture.open();
        EXPECT_EQ(fresh->workingRevision(), 1);
        EXPECT_EQ(fresh->loadElements().size(), 1) << "discard restores the package";
        fresh->commit({saved, unsaved}, 1, fixture.actor);
    }
    {
        auto recovered = fixture.open();
        EXPECT_GT(recovered->workingRevision(), recovered->savedRevision());
        recovered->saveNow(); // "Recover"
        EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, recovered->workingRevision());
    }
}

TEST(BoardStoreRecovery, AWorkingCopyBehindThePackageIsReplaced)
{
    StoreFixture fixture;
    {
        auto store = fixture.open();
        store->commit({noteElement(QStringLiteral("one"))}, 1, fixture.actor);
        store->saveNow();
        store->database()->write([](Database& db) { db.execute(QStringLiteral("UPDATE board SET revision=0")); });
    }
    auto reopened = fixture.open();
    EXPECT_EQ(reopened->workingRevision(), 1);
    EXPECT_EQ(reopened->loadElements().size(), 1);
}

TEST(BoardStoreRecovery, AnInterruptedWorkingCopyIsRebuilt)
{
    StoreFixture fixture;
    const QString working = BoardStore::workingDirectoryFor(fixture.boardID);
    QDir().mkpath(working + QStringLiteral("/assets/ab"));
    writeFileBytes(working + QStringLiteral("/assets/ab/partial"), "half");
    auto store = fixture.open();
    EXPECT_FALSE(QFileInfo::exists(working + QStringLiteral("/assets/ab/partial")));
    EXPECT_EQ(store->workingRevision(), 0);
}

TEST(BoardStoreRepoint, RefusesAPackageOfAnotherBoard)
{
    StoreFixture fixture;
    auto store = fixture.open();
    const QString other = fixture.workspace.file(QStringLiteral("Other.quorvel"));
    BoardStore::createEmpty(other, QUuid::createUuid(), QStringLiteral("Other"));
    EXPECT_THROW(store->updatePackagePath(other), PersistenceError);
    EXPECT_EQ(store->packagePath(), fixture.packagePath);
    const QString moved = fixture.workspace.file(QStringLiteral("Moved.quorvel"));
    ASSERT_TRUE(QDir().rename(fixture.packagePath, moved));
    store->updatePackagePath(moved);
    EXPECT_EQ(store->packagePath(), moved);
}

// ---- Holding the debounced save ----

TEST_F(BoardStoreSave, ASaveDueDuringAHoldWaitsForTheRelease)
{
    commit({noteElement(QStringLiteral("n"))});
    store->holdSaves();
    advance(2.0);
    EXPECT_EQ(store->savedRevision(), 0) << "due at 0.75 s, held";
    EXPECT_TRUE(store->hasPendingSave()) << "deferred, not dropped";

    store->releaseSaves();
    // Back through the debounce: 0.75 s after the release.
    advance(0.74);
    EXPECT_EQ(store->savedRevision(), 0);
    advance(0.02);
    EXPECT_EQ(store->savedRevision(), 1);
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(BoardStoreSave, HoldsNestAndOnlyTheLastReleaseLetsTheSaveRun)
{
    commit({noteElement(QStringLiteral("n"))});
    store->holdSaves();
    store->holdSaves();
    advance(1.0);
    store->releaseSaves();
    advance(2.0);
    EXPECT_EQ(store->savedRevision(), 0) << "one hold is still in place";

    // Past the 5 s cap since the first change: the save runs at once.
    advance(3.0);
    store->releaseSaves();
    advance(0.01);
    EXPECT_EQ(store->savedRevision(), 1);

    // An unpaired release neither saves nor breaks the next hold.
    store->releaseSaves();
    commit({noteElement(QStringLiteral("m"))});
    store->holdSaves();
    advance(1.0);
    EXPECT_EQ(store->savedRevision(), 1);
    store->releaseSaves();
    advance(0.76);
    EXPECT_EQ(store->savedRevision(), 2);
}

TEST_F(BoardStoreSave, AHoldLeavesExplicitSavesAndCommitsAlone)
{
    commit({noteElement(QStringLiteral("n"))});
    store->holdSaves();
    store->saveNow(); // the workspace saves the board itself before moving it
    EXPECT_EQ(store->savedRevision(), 1);
    EXPECT_FALSE(store->hasPendingSave());

    // A commit during the hold schedules its save as usual; it is held only
    // when it falls due.
    commit({noteElement(QStringLiteral("m"))});
    EXPECT_EQ(store->workingRevision(), 2);
    advance(1.0);
    EXPECT_EQ(store->savedRevision(), 1);
    store->releaseSaves();
    advance(0.76);
    EXPECT_EQ(store->savedRevision(), 2);

    // Released with nothing due: no save is scheduled.
    store->holdSaves();
    store->releaseSaves();
    EXPECT_FALSE(store->hasPendingSave());
}

// ---- Refusals before staging are reported ----

// Makes a folder refuse new entries for the object's life: by its
// permissions, or for a superuser (whom permissions do not stop) by the
// immutable flag. `locked` is false where neither works.
class LockedFolder {
public:
    explicit LockedFolder(QString folder)
        : folder_(std::move(folder))
    {
        if (::geteuid() != 0) {
            locked = ::chmod(native(), 0555) == 0;
        } else {
            const int fd = ::open(native().constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = locked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0)
                ::close(fd);
        }
        // Trust only what a real attempt shows.
        const QByteArray probe = native() + "/.probe";
        if (locked && ::mkdir(probe.constData(), 0755) == 0) {
            ::rmdir(probe.constData());
            locked = false;
        }
    }
    ~LockedFolder()
    {
        if (!immutable_) {
            ::chmod(native(), 0755);
            return;
        }
        const int fd = ::open(native().constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked = false;

private:
    QByteArray native() const { return QFile::encodeName(folder_); }
    QString folder_;
    bool immutable_ = false;
};

TEST_F(BoardStoreSave, RefusalsBeforeStagingReportFailedInsteadOfLeavingSaving)
{
    struct Case {
        const char* name;
        std::function<void(const QString& package)> breakPackage;
    };
    const QString manifestName = QStringLiteral("/manifest.json");
    const Case cases[] = {
        {"missing manifest", [&](const QString& package) { QFile::remove(package + manifestName); }},
        {"unreadable manifest", [&](const QString& package) {
             QFile::remove(package + manifestName);
             writeFileBytes(package + manifestName, "{not json");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture board;
        auto opened = board.open();
        log.attach(*opened);
        opened->commit({noteElement(QStringLiteral("n"))}, 1, board.actor);
        c.breakPackage(board.packagePath);
        log.statuses.clear();

        QString thrown;
        try {
            opened->saveNow();
            ADD_FAILURE() << "the save must fail";
        } catch (const PersistenceError& error) {
            thrown = error.errorDescription();
        } catch (const std::exception& error) {
            thrown = QString::fromLocal8Bit(error.what());
        }
        log.settle();
        ASSERT_FALSE(log.statuses.isEmpty());
        EXPECT_FALSE(thrown.isEmpty());
        EXPECT_EQ(log.statuses.back(), BoardSaveStatus::failed(thrown));
        EXPECT_EQ(opened->workingRevision(), 1);
        EXPECT_EQ(opened->savedRevision(), 0);
    }
}

TEST_F(BoardStoreSave, AWorkingRevisionThatCannotBeReadReportsFailed)
{
    log.attach(*store);
    commit({noteElement(QStringLiteral("n"))});
    const QByteArray manifest = readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"));
    {
        // Another connection breaks the working database under the store.
        const auto other = DatabaseQueue::open(store->workingDirectory() + QStringLiteral("/canvas.sqlite"));
        other->write([](Database& db) { db.execute(QStringLiteral("DROP TABLE board")); });
        other->close();
    }
    log.statuses.clear();
    EXPECT_ANY_THROW(store->saveNow());
    log.settle();
    ASSERT_FALSE(log.statuses.isEmpty());
    EXPECT_EQ(log.statuses.back().state, BoardSaveStatus::State::Failed);
    EXPECT_EQ(readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json")), manifest);
}

TEST_F(BoardStoreSave, AStagingFolderThatCannotBeCreatedReportsFailed)
{
    log.attach(*store);
    commit({noteElement(QStringLiteral("n"))});
    const QByteArray manifest = readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"));
    {
        LockedFolder workspace(fixture.workspace.path());
        if (!workspace.locked)
            GTEST_SKIP() << "this file system cannot refuse new entries to this user";
        log.statuses.clear();
        try {
            store->saveNow();
            ADD_FAILURE() << "the save must fail";
        } catch (const FileOperationError& error) {
            log.settle();
            ASSERT_FALSE(log.statuses.isEmpty());
            EXPECT_EQ(log.statuses.back(), BoardSaveStatus::failed(QString::fromLocal8Bit(error.what())));
        }
    }
    EXPECT_EQ(readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json")), manifest);
    EXPECT_TRUE(hiddenEntries(fixture.workspace.path()).isEmpty());
    // Once the folder takes entries again, the next save goes through.
    store->saveNow();
    EXPECT_EQ(store->savedRevision(), 1);
}

// Results of the background analysis arrive many times a second; a save of a
// large board rewrites its whole database. While only results are unsaved,
// the next save waits until the last one is half a percent of the time; a
// commit among them is saved on the usual debounce.
TEST(BoardStoreAnalysisSaves, ResultsAloneAreSavedWhenTheLastSaveIsASmallShareOfTheTime)
{
    StoreFixture fixture;
    const std::shared_ptr<ManualClock> clock = fixture.clock;
    constexpr double kSaveTakes = 0.5; // on the store's clock
    // The save a timer starts may begin while this thread is still moving
    // the clock: it moves the clock on only after that.
    auto advancing = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<BoardStore> store = fixture.open([clock, advancing](BoardStore::SaveStep step) {
        if (step != BoardStore::SaveStep::Staging)
            return;
        while (*advancing)
            QThread::yieldCurrentThread();
        clock->advance(kSaveTakes);
    });
    const auto advance = [&](double seconds) {
        *advancing = true;
        clock->advance(seconds);
        *advancing = false;
        return store->savedRevision();
    };
    // What publishing a result does to the working copy and the store.
    const auto publishResult = [&] {
        store->database()->write([](Database& db) { db.execute(QStringLiteral("UPDATE board SET revision=revision+1")); });
        store->metadataDidPublish();
    };
    qint64 serial = 0;
    CanvasElement note = noteElement(QStringLiteral("n"));
    store->commit({note}, ++serial, fixture.actor);
    // The clock stops exactly where the save is due: the save reads its
    // start on the store's thread, which may run before or after this
    // thread has moved the clock on past the timer's due time.
    ASSERT_EQ(advance(BoardStore::kSaveDebounceSeconds), 1);
    const double lastSaveStarted = BoardStore::kSaveDebounceSeconds;

    publishResult();
    // The copy of a large board takes seconds: results alone are saved
    // when the last save is at most half a percent of the time since.
    const double paced = lastSaveStarted + kSaveTakes * 200;
    const double now = lastSaveStarted + kSaveTakes;
    EXPECT_EQ(advance(BoardStore::kSaveMaximumDelaySeconds + 0.1), 1) << "results alone are not saved on the debounce";
    EXPECT_EQ(advance(paced - now - BoardStore::kSaveMaximumDelaySeconds - 0.2), 1);
    EXPECT_EQ(advance(0.2), 2) << "saved once the last save is a small share of the time since it began";

    // A commit among results: the usual debounce.
    publishResult();
    note.position = QPointF(40, 0);
    store->commit({note}, ++serial, fixture.actor);
    EXPECT_EQ(advance(0.74), 2);
    EXPECT_EQ(advance(0.02), 4);
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, 4);
}
