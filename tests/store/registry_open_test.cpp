/*
 * Exercises how the session registry opens board packages: one store per board with a separate
 * document for each open, refusal of a package that belongs to a different board, recovery of
 * edits a closed session left unsaved, and the tidying done on opening. Edits made with
 * setElements() reach the store and the other documents asynchronously, hence the settle() calls
 * before results are compared. The manual clock is not advanced here, so no debounced save fires
 * and a committed edit can stay ahead of its package. Tests that need a restart replace the
 * registry, keeping only what is on disk and in the shared settings.
 */
#include "store/registry_test_fixture.h"

#include "canvas_engine/canvas_spatial_index.h"
#include "elements/note_text_layout.h"
#include "store/board_manifest.h"

#include <QDir>

namespace quorvel::testing {
namespace {

using Choice = RecoveryPrompt::Choice;

class RegistryOpenTest : public RegistryFixture {};

TEST_F(RegistryOpenTest, OpeningAnOpenBoardGivesASecondDocumentAndEditsCrossOver)
{
    const BoardLocation board = createBoard();
    const auto first = open(board);
    const CanvasElement image = spacedImage(0);
    first->setElements({image});

    // There is no settle() before this open: the new document has to show the first one's edit
    // although the test has not waited for its commit.
    const auto second = open(board);
    ASSERT_EQ(second->elements().size(), 1);
    EXPECT_EQ(second->elements().first().id, image.id);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(second->boardID(), board.id);

    CanvasElement moved = second->elements().first();
    moved.position = QPointF(32, 48);
    second->setElements({moved});
    settle();
    EXPECT_EQ(first->elements(), second->elements());

    first->setElements({});
    settle();
    EXPECT_TRUE(second->elements().isEmpty());
    // Reads the store as well, since the two documents could agree with each other while the
    // stored board still held the image.
    EXPECT_TRUE(registry->store(board.id)->loadElements().isEmpty());
}

TEST_F(RegistryOpenTest, OverlappingOpensOfOneBoardShareOneStore)
{
    const BoardLocation board = createBoard();
    QFuture<BoardSessionRegistry::DocumentPtr> a = registry->open(board);
    // Requested before the first future is awaited; waiting in between would test a plain reopen
    // instead of two overlapping ones.
    QFuture<BoardSessionRegistry::DocumentPtr> b = registry->open(board);
    const auto first = awaitResult(a);
    const auto second = awaitResult(b);
    const auto store = registry->store(board.id);
    ASSERT_TRUE(store);

    // Both documents feed the same store and follow each other.
    first->setElements({spacedImage(0)});
    settle();
    EXPECT_EQ(second->elements(), first->elements());
    EXPECT_EQ(registry->store(board.id), store);
    EXPECT_EQ(store->loadElements().size(), 1);
    // One edit seen by two documents gives serial 1, so the document that merely follows does not
    // commit what it received. The deletion made through the other document then brings it to 2.
    EXPECT_EQ(registry->serial(board.id), 1);

    second->setElements({});
    settle();
    EXPECT_TRUE(first->elements().isEmpty());
    EXPECT_EQ(registry->serial(board.id), 2);
}

TEST_F(RegistryOpenTest, ReopeningAtAnotherLocationChecksTheBoardIdentity)
{
    const BoardLocation board = createBoard(QStringLiteral("Original"));
    const BoardLocation other = createBoard(QStringLiteral("Other"));
    open(board);

    // A package of another board at the new location is refused.
    BoardLocation impostor = board;
    // Keeps the id of the open board but points at the other board's package, so only the identity
    // check can tell them apart.
    impostor.url = other.url;
    EXPECT_EQ(failureText(registry->open(impostor)),
              PersistenceError::invalidPackage(QStringLiteral("Board identity mismatch")).errorDescription());
    EXPECT_EQ(registry->store(board.id)->packagePath(), board.url);

    // The same board moved elsewhere is followed.
    BoardLocation moved = board;
    moved.url = workspace.file(QStringLiteral("Moved.quorvel"));
    // The package moves while its board is open. It still carries the same board id, so the
    // identity check passes and the registry takes over the new path.
    ASSERT_TRUE(QDir().rename(board.url, moved.url));
    open(moved);
    EXPECT_EQ(registry->store(board.id)->packagePath(), moved.url);
}

TEST_F(RegistryOpenTest, OpeningAPackageOfAnotherBoardIsRefused)
{
    const BoardLocation other = createBoard(QStringLiteral("Other"));
    const QString mismatch = PersistenceError::invalidPackage(QStringLiteral("Board identity mismatch")).errorDescription();

    // Closed: nothing is opened, under either id, and no working copy made.
    BoardLocation asked{QUuid::createUuid(), other.url, false, QStringLiteral("Asked")};
    // The asked id is freshly generated and the package holds other.id, so the two cannot match.
    EXPECT_EQ(failureText(registry->open(asked)), mismatch);
    EXPECT_FALSE(registry->isOpen(asked.id));
    EXPECT_FALSE(registry->isOpen(other.id));
    // Working copies are located by board id. The other board has not been opened yet, so a
    // directory here would have to come from the refused open.
    EXPECT_FALSE(QDir(BoardStore::workingDirectoryFor(other.id)).exists());

    // Open under its own id: its store stays the only one and keeps working.
    const auto document = open(other);
    const auto store = registry->store(other.id);
    EXPECT_EQ(failureText(registry->open(asked)), mismatch);
    EXPECT_FALSE(registry->isOpen(asked.id));
    EXPECT_EQ(registry->store(other.id), store);
    // An edit through the document opened earlier shows that the refusal did not cut it off from
    // its store.
    document->setElements({spacedImage(0)});
    settle();
    EXPECT_EQ(store->loadElements().size(), 1);
}

// Leaves `board` with a committed element that never reached its package,
// the way a crash after a commit leaves it.
CanvasElement leaveUnsavedEdit(BoardSessionRegistry& registry, const BoardLocation& board)
{
    const auto document = awaitResult(registry.open(board));
    const CanvasElement image = spacedImage(0);
    document->setElements({image});
    // Waits for the commit, so that the working copy holds the edit before the board is closed.
    // With the clock standing still, the debounced save does not carry it on into the package.
    awaitResult(registry.referenceStores());
    registry.remove(board.id);
    return image;
}

TEST_F(RegistryOpenTest, WorkingCopyLevelWithItsPackageOpensWithoutPrompt)
{
    // Commits revision 1 and saves it, so both copies agree. No answer is scripted, so a prompt
    // would also fail inside ScriptedRecoveryPrompt.
    const BoardLocation board = createBoardWith({spacedImage(0)});
    const auto document = open(board);
    EXPECT_TRUE(prompt.asked.isEmpty());
    EXPECT_EQ(document->elements().size(), 1);
}

TEST_F(RegistryOpenTest, RecoveryPromptSettlesUnsavedWorkingCopyEdits)
{
    struct Case {
        Choice answer;
        bool keepsEdit;
    };
    for (const Case& c : {Case{Choice::Recover, true}, Case{Choice::Discard, false}}) {
        SCOPED_TRACE(c.keepsEdit ? "Recover" : "Discard");
        // The package file is named after the board, so each case needs its own name in the shared
        // workspace.
        const BoardLocation board = createBoard(c.keepsEdit ? QStringLiteral("Recover") : QStringLiteral("Discard"));
        const CanvasElement edit = leaveUnsavedEdit(*registry, board);
        ASSERT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 0);

        registry = makeRegistry();
        // Forgets the first case's question; otherwise the second case would find two ids where it
        // expects one.
        prompt.asked.clear();
        prompt.answers = {c.answer};
        const auto document = open(board);
        EXPECT_EQ(prompt.asked, QList<QUuid>{board.id});

        const auto store = registry->store(board.id);
        if (c.keepsEdit) {
            ASSERT_EQ(document->elements().size(), 1);
            EXPECT_EQ(document->elements().first().id, edit.id);
            // Recovering saved the working copy into the package.
            EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, store->workingRevision());
            EXPECT_FALSE(store->hasUnsavedChanges());
        } else {
            EXPECT_TRUE(document->elements().isEmpty());
            EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, 0);
            // Discarding has to remove the edit from the working copy too, not just keep it out of
            // the document.
            EXPECT_TRUE(store->loadElements().isEmpty());
        }
    }
}

TEST_F(RegistryOpenTest, LeaseNeverPromptsAndRefusesWhileEditsAwaitRecovery)
{
    const BoardLocation board = createBoard();
    leaveUnsavedEdit(*registry, board);
    registry = makeRegistry();
    prompt.asked.clear();

    // The board is closed, so the lease itself runs into the unsaved working copy. It has to fail
    // without asking and leave the board neither open nor leased.
    EXPECT_EQ(failureText(registry->beginReferenceMutation({board})), RecoveryPendingError::message());
    EXPECT_TRUE(prompt.asked.isEmpty());
    EXPECT_FALSE(registry->isOpen(board.id));
    EXPECT_FALSE(registry->isLeased(board.id));
    // The unsaved edit is still there for the user to recover.
    prompt.answers = {Choice::Recover};
    EXPECT_EQ(open(board)->elements().size(), 1);
}

TEST_F(RegistryOpenTest, ConcurrentPromptsAreAskedOneAfterAnother)
{
    const BoardLocation first = createBoard(QStringLiteral("First"));
    const BoardLocation second = createBoard(QStringLiteral("Second"));
    leaveUnsavedEdit(*registry, first);
    leaveUnsavedEdit(*registry, second);
    registry = makeRegistry();
    prompt.asked.clear();
    // Both answers are the same, so it does not matter which board is asked about first. A third
    // question would find no answer and fail the test.
    prompt.answers = {Choice::Recover, Choice::Recover};

    QFuture<BoardSessionRegistry::DocumentPtr> a = registry->open(first);
    QFuture<BoardSessionRegistry::DocumentPtr> b = registry->open(second);
    EXPECT_EQ(awaitResult(a)->elements().size(), 1);
    EXPECT_EQ(awaitResult(b)->elements().size(), 1);
    EXPECT_EQ(prompt.asked.size(), 2);
}

// Two notes: one measured at a size other than its stored one, and an image
// overlapping another.
QList<CanvasElement> untidyElements()
{
    CanvasElement note = noteElement(QStringLiteral("Hello"), 0, 0, 1);
    note.size = QSizeF(999, 777);
    // The images start at (2000, 0) and (2010, 10), only 10 apart on each axis, so their frames
    // intersect. The note, even at its wrong width of 999, ends well before x = 2000.
    return {note, imageElement(0xff112233, 2000, 0, 2), imageElement(0xff445566, 2010, 10, 3)};
}

TEST_F(RegistryOpenTest, OpeningMeasuresNotesAndRepairsOverlapsWithOneCommit)
{
    const BoardLocation board = createBoardWith(untidyElements());
    const auto document = open(board);
    settle();

    // Resizing the note and separating the images must go into a single commit. The commit that
    // prepared the package went through a store outside this registry and is not counted.
    EXPECT_EQ(registry->serial(board.id), 1);
    const QList<CanvasElement> stored = registry->store(board.id)->loadElements();
    EXPECT_EQ(document->elements().size(), 3);
    for (const CanvasElement& element : stored) {
        if (const QString* text = element.kind.noteText()) {
            EXPECT_EQ(element.size, NoteTextLayout::size(*text, element.noteStyle));
        }
        const CanvasSpatialIndex index(stored);
        const CanvasRect rect(element.position.x(), element.position.y(), element.size.width(), element.size.height());
        // The element's own id is passed to leave it out of the search; its rectangle is in the
        // index and would otherwise collide with itself.
        EXPECT_TRUE(index.collisions(rect, element.id).isEmpty());
    }
}

TEST_F(RegistryOpenTest, WaitingRoomOpensUnchangedAndNeverCommits)
{
    const QList<CanvasElement> elements = untidyElements();
    // The second argument marks the board as the inbox. The same elements cause one commit on an
    // ordinary board; here the serial stays 0 and the working revision stays where the package
    // left it.
    const BoardLocation board = createBoardWith(elements, true);
    const qint64 before = BoardStore::manifest(board.url).lastSavedRevision;
    const auto document = open(board);
    settle();

    EXPECT_EQ(registry->serial(board.id), 0);
    EXPECT_EQ(workingRevision(board.id), before);
    EXPECT_EQ(document->elements(), registry->store(board.id)->loadElements());
}

TEST_F(RegistryOpenTest, ActorIdentityIsKeptAcrossRegistries)
{
    const QUuid actor = registry->actorID();
    EXPECT_FALSE(actor.isNull());
    // The new registry shares the fixture's settings, which is where the id is kept.
    EXPECT_EQ(makeRegistry()->actorID(), actor);

    defaults.setValue(QStringLiteral("quorvel.actorID"), QStringLiteral("not a uuid"));
    // A stored value that does not parse as a UUID gives way to a new id, which is written back to
    // the settings in place of the bad text.
    const QUuid replaced = makeRegistry()->actorID();
    EXPECT_NE(replaced, actor);
    EXPECT_EQ(defaults.string(QStringLiteral("quorvel.actorID")), uuidText(replaced));
}

} // namespace
} // namespace quorvel::testing
