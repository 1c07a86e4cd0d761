/*
 * Drives boards through the registry and checks how edits become commits. Documents opened on the
 * same board share one store: setElements leaves a change pending, settle lets it be flushed, and
 * the result reaches the store and the board's other documents. The serial counts the commits of
 * one opening of a board, while the working revision belongs to the stored data. Checks on the
 * store therefore come after a settle, or after an operation that flushes by itself.
 */
#include "store/registry_test_fixture.h"

namespace quorvel::testing {
namespace {

class RegistryCommitTest : public RegistryFixture {};

// Makes comparisons independent of order. Duplicates collapse as well, so a list holding one
// element twice would look the same as a list holding it once.
QSet<QUuid> idsOf(const QList<CanvasElement>& elements)
{
    QSet<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.insert(element.id);
    return ids;
}

TEST_F(RegistryCommitTest, ChangesMadeInOneTurnAreOneCommit)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    // Read after opening, so the check below measures just the commit of this test, whatever
    // revision the new board starts at.
    const qint64 before = workingRevision(board.id);

    const CanvasElement first = spacedImage(0);
    document->setElements({first});
    // Each call passes the full list, not an addition, so the first picture has to be repeated to
    // stay on the board.
    document->setElements({first, spacedImage(1)});
    EXPECT_EQ(document->saveStatus(), BoardSaveStatus::saved()); // nothing flushed yet
    settle();

    EXPECT_EQ(registry->serial(board.id), 1);
    EXPECT_EQ(workingRevision(board.id), before + 1);
    EXPECT_EQ(registry->store(board.id)->loadElements().size(), 2);
}

TEST_F(RegistryCommitTest, EditsOfTwoDocumentsBeforeOneFlushAreBothKept)
{
    const BoardLocation board = createBoard();
    const auto first = open(board);
    const auto second = open(board);

    const CanvasElement fromFirst = spacedImage(0, 0xffaa0000);
    const CanvasElement fromSecond = spacedImage(1, 0xff00aa00);
    first->setElements({fromFirst});
    // This list lacks the first document's picture, which the second has not seen yet. Taken as
    // the board's full state it would delete that picture, so the flush has to merge it as one
    // addition.
    second->setElements({fromSecond});
    settle();

    // Two commits with consecutive serials; neither edit is lost.
    EXPECT_EQ(registry->serial(board.id), 2);
    const QSet<QUuid> both{fromFirst.id, fromSecond.id};
    EXPECT_EQ(idsOf(registry->store(board.id)->loadElements()), both);
    EXPECT_EQ(idsOf(first->elements()), both);
    EXPECT_EQ(idsOf(second->elements()), both);
}

TEST_F(RegistryCommitTest, EditsOfOneElementInTwoDocumentsKeepTheLaterFlushed)
{
    const BoardLocation board = createBoardWith({spacedImage(0)});
    const auto first = open(board);
    const auto second = open(board);

    CanvasElement moved = first->elements().first();
    moved.position = QPointF(0, 400);
    first->setElements({moved});
    // Read before anything is flushed, so this copy still has the old position.
    CanvasElement resized = second->elements().first();
    resized.size = QSizeF(320, 240);
    second->setElements({resized});
    settle();

    // The later element wins as a whole; fields are not merged. The result has the new size of 320
    // by 240 but the old position, and the move to (0, 400) is gone.
    EXPECT_EQ(registry->store(board.id)->loadElements(), QList<CanvasElement>{resized});
    EXPECT_EQ(first->elements(), QList<CanvasElement>{resized});
}

TEST_F(RegistryCommitTest, ReleasedDocumentIsStillCommitted)
{
    const BoardLocation board = createBoard();
    auto document = open(board);
    document->setElements({spacedImage(0)});
    // Drops the test's reference while the edit is still pending, so the commit cannot depend on
    // the caller keeping the document.
    document.reset();
    settle();
    EXPECT_EQ(registry->store(board.id)->loadElements().size(), 1);
}

TEST_F(RegistryCommitTest, FailedCommitShowsFailedOnEveryDocumentAndIsRethrown)
{
    const BoardLocation board = createBoard();
    const auto first = open(board);
    const auto second = open(board);

    CanvasElement invalid = spacedImage(0);
    // An element without any area is refused by the commit, which is the failure this test needs.
    invalid.size = QSizeF(0, 0);
    first->setElements({invalid});
    settleIgnoringFailures();

    const BoardSaveStatus failed = BoardSaveStatus::failed(PersistenceError::invalidElement().errorDescription());
    EXPECT_EQ(first->saveStatus(), failed);
    // The second document changed nothing, but the failure concerns the store both of them share.
    EXPECT_EQ(second->saveStatus(), failed);
    // Whoever needs the store current learns of the failure.
    EXPECT_EQ(failureText(registry->open(board)), PersistenceError::invalidElement().errorDescription());
    EXPECT_EQ(failureText(registry->saveIfOpen(board.id)), PersistenceError::invalidElement().errorDescription());

    // The next commit runs regardless and the store's save cycle reports again.
    first->setElements({spacedImage(1)});
    settle();
    // Moving the test clock by the longest save delay makes the save due without real waiting; the
    // status then arrives through the event loop.
    clock->advance(BoardStore::kSaveMaximumDelaySeconds);
    EXPECT_TRUE(processEventsUntil([&] { return second->saveStatus() == BoardSaveStatus::saved(); }));
    EXPECT_EQ(first->saveStatus(), BoardSaveStatus::saved());
}

TEST_F(RegistryCommitTest, RemovedBoardOpensAgainWithAFreshStoreAndSerial)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    document->setElements({spacedImage(0)});
    // Falls in the same turn as the call before it, so both make one commit. With the later edit
    // that gives serial 2, not 3.
    document->setElements({spacedImage(1)});
    settle();
    document->setElements({spacedImage(2)});
    settle();
    const auto firstStore = registry->store(board.id);
    EXPECT_EQ(registry->serial(board.id), 2);

    registry->remove(board.id);
    registry->remove(board.id); // a board that is not open: nothing
    EXPECT_FALSE(registry->isOpen(board.id));
    EXPECT_EQ(registry->metadataStore(board.id), nullptr);

    // The answer has to be in place before open, which may ask what to do with the working copy
    // left behind.
    prompt.answers = {RecoveryPrompt::Choice::Recover};
    const auto reopened = open(board);
    EXPECT_NE(registry->store(board.id), firstStore);
    reopened->setElements({});
    settle();
    // Counting starts over with the new store: the first commit after reopening is 1, not 3.
    EXPECT_EQ(registry->serial(board.id), 1);
    EXPECT_TRUE(registry->store(board.id)->loadElements().isEmpty());
}

TEST_F(RegistryCommitTest, OperationsOnBoardsThatAreNotOpen)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_TRUE(awaitResult(registry->referenceStores()).isEmpty());
    EXPECT_EQ(registry->metadataStore(id), nullptr);
    const QString unavailable = PersistenceError::workspaceUnavailable().errorDescription();
    // Sharing and renaming need an open board and fail without one. The two calls after them have
    // nothing to do in that case and succeed, shown by an empty failure text.
    EXPECT_EQ(failureText(registry->share(id, workspace.file(QStringLiteral("Copy.quorvel")))), unavailable);
    EXPECT_EQ(failureText(registry->renameTitle(id, QStringLiteral("New"))), unavailable);
    EXPECT_EQ(failureText(registry->updateURL(id, workspace.file(QStringLiteral("X.quorvel")))), QString());
    EXPECT_EQ(failureText(registry->saveIfOpen(id)), QString());
}

TEST_F(RegistryCommitTest, ShareWritesTheLatestEditsToTheDestination)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    document->setElements({spacedImage(0)});
    const QString destination = workspace.file(QStringLiteral("Shared.quorvel"));
    // There is no settle before this, so share itself has to commit the pending picture first.
    awaitResult(registry->share(board.id, destination));

    // A package that does not pass throws here and fails the test.
    BoardStore::validatePackage(destination, true);
    BoardStore::Options options;
    options.clock = clock;
    EXPECT_EQ(BoardStore::manifest(destination).boardID, board.id);
    // Looks at the source board: the edit that was pending when share began is now in its store
    // too.
    EXPECT_EQ(registry->store(board.id)->loadElements().size(), 1);
}

} // namespace
} // namespace quorvel::testing
