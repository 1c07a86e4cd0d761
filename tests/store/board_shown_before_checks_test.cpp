#include "registry_test_fixture.h"

#include "document/stored_element.h"
#include "platform/database.h"
#include "store/board_database.h"
#include "store/board_package.h"
#include "store/staging_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <future>

namespace quorvel::testing {
namespace {

// Holds the checks of every board the registry opens until released.
class CheckGate {
public:
    ~CheckGate() { release(); }
    void wait() const { opened_.wait(); }
    void release()
    {
        if (!released_) {
            released_ = true;
            promise_.set_value();
        }
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    bool released_ = false;
};

using Placements = QMap<QUuid, QPointF>;

Placements placementsOf(const QList<CanvasElement>& elements)
{
    Placements placed;
    for (const CanvasElement& element : elements)
        placed.insert(element.id, element.position);
    return placed;
}

std::shared_ptr<DatabaseQueue> readOnly(const QString& path)
{
    return DatabaseQueue::open(path, BoardDatabase::defaultOptions(true));
}

// The live elements a board database holds, read past every store.
Placements storedPlacements(const QString& databasePath)
{
    const auto db = readOnly(databasePath);
    Placements placed;
    db->read([&](Database& d) {
        for (const SqlRow& row : d.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL"))) {
            const StoredElement record = StoredElement::decode(row.blob(QStringLiteral("payload")));
            placed.insert(*parseUuid(row.text(QStringLiteral("id"))), QPointF(record.x, record.y));
        }
    });
    db->close();
    return placed;
}

qint64 storedRevision(const QString& databasePath)
{
    const auto db = readOnly(databasePath);
    const qint64 revision = db->read([](Database& d) { return BoardDatabase::revision(d); });
    db->close();
    return revision;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// A registry whose boards are handed out before their checks, which wait
// for the gate; boards are saved and closed, so each open makes its
// working copy anew.
class BoardShownBeforeChecks : public RegistryFixture {
protected:
    BoardShownBeforeChecks()
    {
        BoardSessionRegistry::Options options;
        options.store.clock = clock;
        options.store.openingChecksHook = [this] { gate.wait(); };
        options.userDefaults = &defaults;
        options.recoveryPrompt = &prompt;
        options.documents.userDefaults = &defaults;
        options.documents.clock = clock;
        registry = std::make_unique<BoardSessionRegistry>(options);
    }

    ~BoardShownBeforeChecks() override { gate.release(); }

    // A saved board of pictures; `checkedElements` is what a store that
    // opened it and ran every check hands out.
    BoardLocation savedBoard(int pictures)
    {
        QList<CanvasElement> elements;
        for (int i = 0; i < pictures; ++i)
            elements.append(spacedImage(i, qRgb(i * 9 % 256, 80, 160), i));
        const BoardLocation board = createBoard(QStringLiteral("Pictures"));
        BoardStore::Options options;
        options.clock = clock;
        {
            const std::shared_ptr<BoardStore> writer = BoardStore::open(board.url, options);
            writer->commit(elements, 1, QUuid::createUuid());
            writer->saveNow();
            writer->discardWorkingCopy();
        }
        const std::shared_ptr<BoardStore> checked = BoardStore::open(board.url, options);
        checkedElements = checked->loadElements();
        checked->discardWorkingCopy();
        return board;
    }

    QString workingDatabase(const BoardLocation& board) const
    {
        return BoardStore::workingDirectoryFor(board.id) + u'/' + BoardPackage::databaseName;
    }

    // Waits until the registry has handed the document's edit to the store.
    void flushed(const BoardLocation& board, qint64 serial)
    {
        EXPECT_TRUE(processEventsUntil([&] { return registry->serial(board.id) == serial; }));
    }

    CheckGate gate;
    QList<CanvasElement> checkedElements;
};

TEST_F(BoardShownBeforeChecks, TheCardsShownEarlyAreTheBoardsElementsAndAnEditMadeMeanwhileIsSavedOnceTheChecksPass)
{
    const BoardLocation board = savedBoard(24);
    const qint64 saved = storedRevision(board.url + u'/' + BoardPackage::databaseName);

    const auto document = open(board);
    const QFuture<void> checked = registry->store(board.id)->checked();
    ASSERT_FALSE(checked.isFinished());
    EXPECT_EQ(document->elements(), checkedElements);

    QList<CanvasElement> edited = document->elements();
    edited[3].position += QPointF(0, 4000);
    edited.append(spacedImage(100));
    document->setElements(edited);
    flushed(board, 1);
    // Held back: nothing reaches the working copy while the checks run.
    EXPECT_EQ(storedRevision(workingDatabase(board)), saved);

    gate.release();
    awaitResult(checked);
    awaitResult(registry->saveIfOpen(board.id));
    EXPECT_EQ(document->saveStatus(), BoardSaveStatus::saved());
    EXPECT_EQ(storedPlacements(board.url + u'/' + BoardPackage::databaseName), placementsOf(edited));
    EXPECT_FALSE(document->referenceMutationLocked());
    StagingFolders::waitForBackgroundRemovals();
}

TEST_F(BoardShownBeforeChecks, APackageThatFailsItsCheckAfterTheCardsWereShownKeepsTheEditForRecoveryAndIsNotSavedInto)
{
    const BoardLocation board = savedBoard(12);
    // A file a package may not hold: the working copy is made and read as
    // ever, the package's check refuses it.
    const QString stray = board.url + QStringLiteral("/notes.txt");
    {
        QFile file(stray);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left here");
    }
    const QString packageDatabase = board.url + u'/' + BoardPackage::databaseName;
    const QByteArray packageBefore = bytesOf(packageDatabase);

    const auto document = open(board);
    const BoardSessionRegistry::StorePtr store = registry->store(board.id);
    QSignalSpy refused(registry.get(), &BoardSessionRegistry::boardRefused);
    QList<CanvasElement> edited = document->elements();
    edited[0].position += QPointF(0, 4000);
    document->setElements(edited);
    flushed(board, 1);

    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }));
    EXPECT_TRUE(refused.first().at(1).toString().contains(QStringLiteral("Unexpected file")));
    EXPECT_FALSE(registry->isOpen(board.id));
    EXPECT_TRUE(document->referenceMutationLocked());
    EXPECT_EQ(document->saveStatus().state, BoardSaveStatus::State::Failed);
    EXPECT_EQ(document->elements(), edited);
    awaitResult(store->run([](BoardStore&) {}));

    // The edit waits in the working copy; the package is as it was.
    EXPECT_EQ(storedPlacements(workingDatabase(board)), placementsOf(edited));
    EXPECT_EQ(bytesOf(packageDatabase), packageBefore);

    // Once the package is mended, the next open offers the edit back.
    ASSERT_TRUE(QFile::remove(stray));
    prompt.answers.push_back(RecoveryPrompt::Choice::Recover);
    const auto reopened = open(board);
    EXPECT_EQ(prompt.asked, QList<QUuid>{board.id});
    EXPECT_EQ(placementsOf(reopened->elements()), placementsOf(edited));
    EXPECT_EQ(storedPlacements(packageDatabase), placementsOf(edited));
    // The save removes the package it replaced in the background.
    StagingFolders::waitForBackgroundRemovals();
}

TEST_F(BoardShownBeforeChecks, ARefusedPackageNobodyEditedLeavesNoWorkingCopyBehind)
{
    const BoardLocation board = savedBoard(6);
    {
        QFile file(board.url + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto document = open(board);
    const BoardSessionRegistry::StorePtr store = registry->store(board.id);
    QSignalSpy refused(registry.get(), &BoardSessionRegistry::boardRefused);
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }));
    awaitResult(store->run([](BoardStore&) {}));
    EXPECT_FALSE(QFile::exists(BoardStore::workingDirectoryFor(board.id)));
    EXPECT_EQ(document->elements(), checkedElements);
}

// The package moves (its project renamed, the board moved) while the checks
// of the board it shows wait: with a working copy made afresh, and with one
// kept from before that lost a picture, which is taken again from the
// package where it is now.
class PackageMovedWhileChecksWait : public BoardShownBeforeChecks, public ::testing::WithParamInterface<bool> {};

TEST_P(PackageMovedWhileChecksWait, TheBoardIsCheckedAndSavedWhereThePackageIsNowAndNothingIsWrittenWhereItWas)
{
    const bool keptCopyLacksAPicture = GetParam();
    const BoardLocation board = savedBoard(8);
    QString lostPicture;
    if (keptCopyLacksAPicture) {
        BoardStore::Options options;
        options.clock = clock;
        BoardStore::open(board.url, options); // its working copy stays, level with the package
        QDirIterator pictures(BoardStore::workingDirectoryFor(board.id) + QStringLiteral("/assets"), QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(pictures.hasNext());
        lostPicture = pictures.next();
        ASSERT_TRUE(QFile::remove(lostPicture));
    }

    const auto document = open(board);
    const QFuture<void> checked = registry->store(board.id)->checked();
    ASSERT_FALSE(checked.isFinished());
    QList<CanvasElement> edited = document->elements();
    edited[2].position += QPointF(0, 4000);
    document->setElements(edited);
    flushed(board, 1);

    const QString moved = workspace.file(QStringLiteral("Moved.quorvel"));
    ASSERT_TRUE(QDir().rename(board.url, moved));
    const QFuture<void> followed = registry->updateURL(board.id, moved);
    gate.release();
    EXPECT_EQ(failureText(checked), QString());
    awaitResult(followed);
    awaitResult(registry->saveIfOpen(board.id));

    EXPECT_TRUE(registry->isOpen(board.id));
    EXPECT_FALSE(document->referenceMutationLocked());
    EXPECT_EQ(document->saveStatus(), BoardSaveStatus::saved());
    EXPECT_EQ(storedPlacements(moved + u'/' + BoardPackage::databaseName), placementsOf(edited));
    EXPECT_FALSE(QFileInfo::exists(board.url)) << "nothing was written where the package was";
    if (keptCopyLacksAPicture) {
        EXPECT_TRUE(QFileInfo::exists(lostPicture)) << "taken again from the moved package";
    }
    StagingFolders::waitForBackgroundRemovals();
}

INSTANTIATE_TEST_SUITE_P(WorkingCopies, PackageMovedWhileChecksWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "KeptLackingAPicture" : "MadeAfresh"; });

} // namespace
} // namespace quorvel::testing
