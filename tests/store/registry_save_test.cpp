#include "store/registry_test_fixture.h"

#include <QDateTime>
#include <QFile>

#include <functional>

namespace quorvel::testing {
namespace {

class RegistrySaveTest : public RegistryFixture {
protected:
    bool packageHoldsWorkingCopy(const BoardLocation& board)
    {
        return BoardStore::manifest(board.url).lastSavedRevision == workingRevision(board.id);
    }
};

TEST_F(RegistrySaveTest, SaveAllWithNoOpenBoardSucceeds)
{
    EXPECT_TRUE(awaitResult(registry->saveAll()).allSaved());
}

// Each way a board can fail the quit-time save; the other board is saved
// all the same and every failure is reported.
TEST_F(RegistrySaveTest, SaveAllReportsEachFailureAndSavesTheOtherBoards)
{
    struct Case {
        const char* name;
        std::function<void(const BoardLocation&, CanvasDocument&)> breakBoard;
        QString message;
    };
    const QList<Case> cases{
        {"failed latest commit",
         [](const BoardLocation&, CanvasDocument& document) {
             CanvasElement invalid = spacedImage(3);
             invalid.size = QSizeF(0, 0);
             document.setElements({invalid});
         },
         PersistenceError::invalidElement().errorDescription()},
        {"package changed outside",
         [](const BoardLocation& board, CanvasDocument& document) {
             document.setElements({spacedImage(3)});
             QFile manifest(board.url + QStringLiteral("/manifest.json"));
             ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
             manifest.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC), QFileDevice::FileModificationTime);
         },
         PersistenceError::changedExternally().errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry = makeRegistry();
        const BoardLocation good = createBoard(QStringLiteral("Good ") + QString::fromLatin1(c.name));
        const BoardLocation bad = createBoard(QStringLiteral("Bad ") + QString::fromLatin1(c.name));
        const auto goodDocument = open(good);
        const auto badDocument = open(bad);
        goodDocument->setElements({spacedImage(0)});
        badDocument->setElements({spacedImage(1)});
        settle(); // the bad board has unsaved work either way
        c.breakBoard(bad, *badDocument);

        const SaveAllOutcome outcome = awaitResult(registry->saveAll());
        EXPECT_FALSE(outcome.allSaved());
        ASSERT_EQ(outcome.failures.size(), 1);
        EXPECT_EQ(outcome.failures.first().boardID, bad.id);
        EXPECT_EQ(outcome.failures.first().message, c.message);
        EXPECT_EQ(badDocument->saveStatus(), BoardSaveStatus::failed(c.message));
        EXPECT_TRUE(packageHoldsWorkingCopy(good));
        EXPECT_FALSE(packageHoldsWorkingCopy(bad));

        // Metadata work stays stopped after the quit-time save until resumed.
        EXPECT_FALSE(registry->store(good.id)->metadataEnabled());
        EXPECT_FALSE(registry->store(bad.id)->metadataEnabled());
        awaitResult(registry->resumeMetadata());
        EXPECT_TRUE(registry->store(good.id)->metadataEnabled());
        EXPECT_TRUE(registry->store(bad.id)->metadataEnabled());
    }
}

// The data folder, with the working copies, on a volume that is full: the
// quit-time save reports the board's package, not the hidden working copy
// its media could not be written into.
TEST_F(RegistrySaveTest, AQuitTimeSaveWithTheDataFolderOnAFullVolumeNamesTheBoard)
{
    ScopedTmpfs small;
    if (small.path().isEmpty())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    const ScopedEnvironment onTmpfs("QUORVEL_DATA_HOME", small.path() + QStringLiteral("/Quorvel"));
    const BoardLocation board = createBoard();
    const auto document = open(board);
    ASSERT_TRUE(registry->store(board.id)->workingDirectory().startsWith(small.path()));
    ASSERT_TRUE(small.resize("512k")); // room for the working copy, none for the media
    document->setElements({noisyImageElement(700)});

    const SaveAllOutcome outcome = awaitResult(registry->saveAll());
    ASSERT_EQ(outcome.failures.size(), 1);
    const QString expected = QStringLiteral("No space left on device: ") + board.url;
    EXPECT_EQ(outcome.failures.first().message, expected);
    EXPECT_EQ(document->saveStatus(), BoardSaveStatus::failed(expected));
}

TEST_F(RegistrySaveTest, SaveIfOpenBringsThePackageUpToDate)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    document->setElements({spacedImage(0)});
    awaitResult(registry->saveIfOpen(board.id));
    EXPECT_TRUE(packageHoldsWorkingCopy(board));
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 1);
    EXPECT_TRUE(registry->store(board.id)->metadataEnabled()); // untouched
}

TEST_F(RegistrySaveTest, AFailedSaveIfOpenShowsInEveryDocumentOfTheBoard)
{
    // A window asks for the save as it closes and is gone when it fails: the
    // board's other documents still show the failure.
    const BoardLocation board = createBoard();
    const auto closing = open(board);
    const auto staying = open(board);
    closing->setElements({spacedImage(0)});
    settle();
    QFile manifest(board.url + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
    manifest.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC), QFileDevice::FileModificationTime);
    const QString message = PersistenceError::changedExternally().errorDescription();
    EXPECT_EQ(failureText(registry->saveIfOpen(board.id)), message);
    EXPECT_EQ(staying->saveStatus(), BoardSaveStatus::failed(message));
    EXPECT_EQ(closing->saveStatus(), BoardSaveStatus::failed(message));
}

TEST_F(RegistrySaveTest, HeldSavesPairWithTheStoreTheyHeld)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    // Holds, releases and saves run on the store, in order: waiting for it
    // before and after moving the clock sees each of them done.
    const auto advance = [&](const BoardLocation& on, double seconds) {
        registry->store(on.id)->savedRevision();
        clock->advance(seconds);
        registry->store(on.id)->savedRevision();
    };

    registry->holdSaves(board.id);
    registry->holdSaves(board.id);
    document->setElements({spacedImage(0)});
    settle();
    advance(board, 2.0);
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 0) << "held";
    registry->releaseSaves(board.id);
    advance(board, 2.0);
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 0) << "still held once";
    registry->releaseSaves(board.id);
    advance(board, 0.76);
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 1);

    // A hold taken while the board was closed holds nothing, and its release
    // does not undo a hold taken on the board once open.
    const BoardLocation closed = createBoard(QStringLiteral("Closed"));
    registry->holdSaves(closed.id);
    const auto later = open(closed);
    registry->holdSaves(closed.id);
    registry->releaseSaves(closed.id);
    later->setElements({spacedImage(0)});
    settle();
    advance(closed, 1.0);
    EXPECT_EQ(BoardStore::manifest(closed.url).lastSavedRevision, 0) << "the open board's hold stands";
    registry->releaseSaves(closed.id);
    advance(closed, 0.76);
    EXPECT_EQ(BoardStore::manifest(closed.url).lastSavedRevision, 1);
}

TEST_F(RegistrySaveTest, MetadataWorkFollowsOpenStopAndResume)
{
    const BoardLocation board = createBoard();
    open(board);
    const auto store = registry->store(board.id);
    EXPECT_TRUE(store->metadataEnabled());

    awaitResult(registry->stopMetadata(board.id));
    EXPECT_FALSE(store->metadataEnabled());
    awaitResult(registry->resumeMetadata(board.id));
    EXPECT_TRUE(store->metadataEnabled());

    // Boards that are not open are left alone.
    awaitResult(registry->stopMetadata(QUuid::createUuid()));
    awaitResult(registry->resumeMetadata(QUuid::createUuid()));
    EXPECT_TRUE(store->metadataEnabled());
}

} // namespace
} // namespace quorvel::testing
