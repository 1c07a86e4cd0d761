/*
 * Drives RegistryBoardSessions against a real BoardSessionRegistry and packages on disk. A test
 * creates a board, opens it through the registry, calls the adapter, then checks the registry's
 * state or what the package holds. Edits pass from the document to its store first and reach the
 * package only with a save, so the helpers wait on the store before results are read. Several
 * tests also pass a closed board, whose outcome differs from call to call.
 */
#include "workspace_test_support.h"

#include "document/canvas_document.h"
#include "document/persistence_error.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/registry_board_sessions.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

CanvasElement note(const QString& text, double x = 0)
{
    return CanvasElement(QPointF(x, 0), QSizeF(200, 120), 0, CanvasElementKind::note(text));
}

// Real boards in a temporary workspace, opened through a real registry that
// the adapter under test wraps. The manual clock fires no debounced save
// unless a test moves it.
class RegistryBoardSessionsTest : public ::testing::Test {
protected:
    RegistryBoardSessionsTest()
        : defaults(dataHome.path() + QStringLiteral("/Settings.conf"))
        , clock(std::make_shared<ManualClock>())
    {
        // Store and documents share one manual clock, so a single advance moves time for both. The
        // options hold bare pointers to defaults, which therefore has to outlive the registry.
        BoardSessionRegistry::Options options;
        options.store.clock = clock;
        options.userDefaults = &defaults;
        options.documents.userDefaults = &defaults;
        options.documents.clock = clock;
        registry = std::make_unique<BoardSessionRegistry>(options);
        sessions = std::make_unique<RegistryBoardSessions>(*registry);
    }

    BoardInfo createBoard(const QString& title)
    {
        BoardInfo info{QUuid::createUuid(), title, workspace.file(title + QStringLiteral(".quorvel")), std::nullopt, false};
        BoardStore::createEmpty(info.url, info.id, title);
        return info;
    }

    BoardSessionRegistry::DocumentPtr open(const BoardInfo& board)
    {
        return awaitResult(registry->open(boardLocation(board)));
    }

    // Commits the document's edit and waits until its store took it.
    void edit(CanvasDocument& document, const QList<CanvasElement>& elements)
    {
        document.setElements(elements);
        awaitResult(registry->referenceStores());
    }

    // Moves the clock; the saves it sets off run on the store, so waiting
    // for the store before and after sees them done.
    void advance(const QUuid& id, double seconds)
    {
        registry->store(id)->savedRevision();
        clock->advance(seconds);
        registry->store(id)->savedRevision();
    }

    // The revision in the package's manifest, which stays behind the store's workingRevision()
    // until a save. In these tests it is 0 before the first save and 1 after one saved edit.
    static qint64 packageRevision(const BoardInfo& board) { return BoardStore::manifest(board.url).lastSavedRevision; }

    // Declaration order matters: dataHome must exist before defaults takes its path, and on
    // destruction sessions goes before the registry it refers to, and the registry before clock
    // and defaults.
    ScopedDataHome dataHome;
    TempFolder workspace;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<RegistryBoardSessions> sessions;
};

TEST_F(RegistryBoardSessionsTest, IsOpenFollowsTheRegistry)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    EXPECT_FALSE(sessions->isOpen(board.id));
    const auto document = open(board);
    EXPECT_TRUE(sessions->isOpen(board.id));
    sessions->remove(board.id);
    EXPECT_FALSE(sessions->isOpen(board.id));
    EXPECT_FALSE(registry->isOpen(board.id));
}

TEST_F(RegistryBoardSessionsTest, SaveIfOpenWritesEveryEditIntoThePackage)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    const auto document = open(board);
    // Calls setElements() directly, because edit() would already wait for the store. saveIfOpen()
    // has to bring the pending edit across itself for the manifest to reach revision 1.
    document->setElements({note(QStringLiteral("unsaved"))}); // not yet flushed
    awaitResult(sessions->saveIfOpen(board.id));
    EXPECT_EQ(packageRevision(board), registry->store(board.id)->workingRevision());
    EXPECT_EQ(packageRevision(board), 1);

    const BoardInfo closed = createBoard(QStringLiteral("Closed"));
    EXPECT_FALSE(failureOf(sessions->saveIfOpen(closed.id)));
}

TEST_F(RegistryBoardSessionsTest, UpdateURLFollowsAMovedPackageOfTheSameBoardOnly)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    const BoardInfo other = createBoard(QStringLiteral("Other"));
    const auto document = open(board);
    const QString moved = workspace.file(QStringLiteral("Moved.quorvel"));
    // The package moves on disk while its board is open, so the store has to be told the new path
    // before the next save.
    ASSERT_TRUE(QDir().rename(board.url, moved));

    awaitResult(sessions->updateURL(board.id, moved));
    EXPECT_EQ(registry->store(board.id)->packagePath(), moved);
    edit(*document, {note(QStringLiteral("after the move"))});
    awaitResult(sessions->saveIfOpen(board.id));
    EXPECT_EQ(BoardStore::manifest(moved).lastSavedRevision, 1) << "the save went to the new place";

    // The package at other.url carries another board's ID, so the call fails and the store keeps
    // its path. For the closed board a similar mismatch passes without error, since the moved
    // package holds Board and not Other.
    EXPECT_EQ(failureOf(sessions->updateURL(board.id, other.url)),
              PersistenceError::invalidPackage(QStringLiteral("Board identity mismatch")).errorDescription());
    EXPECT_EQ(registry->store(board.id)->packagePath(), moved);
    EXPECT_FALSE(failureOf(sessions->updateURL(other.id, moved))) << "a closed board is left alone";
}

TEST_F(RegistryBoardSessionsTest, RenameTitleWritesAndSavesThroughTheOpenStore)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    const auto document = open(board);
    // The clock is not moved in this test, so revision 1 in the manifest shows that renameTitle()
    // saves without waiting for the debounce.
    awaitResult(sessions->renameTitle(board.id, QStringLiteral("Renamed")));
    EXPECT_EQ(packageRevision(board), 1) << "saved at once";
    EXPECT_EQ(boardTitleInDatabase(board.url), QStringLiteral("Renamed"));

    const BoardInfo closed = createBoard(QStringLiteral("Closed"));
    // Unlike saveIfOpen() and updateURL(), a rename fails when the board is closed.
    EXPECT_EQ(failureOf(sessions->renameTitle(closed.id, QStringLiteral("X"))),
              PersistenceError::workspaceUnavailable().errorDescription());
}

TEST_F(RegistryBoardSessionsTest, RemoveThenDiscardLocalStateDeletesTheWorkingCopyAndCamera)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    const auto document = open(board);
    edit(*document, {note(QStringLiteral("n"))});
    const QString working = BoardStore::workingDirectoryFor(board.id);
    const QString cameraKey = QStringLiteral("quorvel.camera.") + uuidText(board.id);
    // Planted by hand, through the standard defaults rather than the fixture's own, so that its
    // removal can be seen below.
    UserDefaults::standard().setValue(cameraKey, QStringLiteral("[0,0,1]"));
    ASSERT_TRUE(QFileInfo::exists(working));

    // Taken before remove(), because afterwards the board is no longer open in the registry and
    // the test still needs its store to wait for the discard.
    const BoardSessionRegistry::StorePtr store = registry->store(board.id);
    sessions->remove(board.id);
    EXPECT_FALSE(registry->isOpen(board.id));
    sessions->discardLocalState(board.id);
    store->savedRevision(); // the discard runs on the store, behind its commits
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_FALSE(UserDefaults::standard().contains(cameraKey));
}

TEST_F(RegistryBoardSessionsTest, HeldBoardsSaveOnlyAfterTheirRelease)
{
    const BoardInfo board = createBoard(QStringLiteral("Board"));
    const BoardInfo closed = createBoard(QStringLiteral("Closed"));
    const auto document = open(board);

    sessions->holdSaves(board.id);
    edit(*document, {note(QStringLiteral("n"))});
    // Three seconds is well beyond the 0.76 that is enough for a save further down, so revision 0
    // here is due to the hold.
    advance(board.id, 3.0);
    EXPECT_EQ(packageRevision(board), 0);
    EXPECT_TRUE(registry->store(board.id)->hasPendingSave()) << "deferred, not dropped";
    sessions->releaseSaves(board.id);
    advance(board.id, 0.76);
    EXPECT_EQ(packageRevision(board), 1);

    // A hold taken while the board was closed holds nothing once it opens,
    // and its release is harmless.
    sessions->holdSaves(closed.id);
    const auto later = open(closed);
    edit(*later, {note(QStringLiteral("m"))});
    // The same 0.76 seconds as for a board without a hold: revision 1 afterwards shows that the
    // early hold left no mark.
    advance(closed.id, 0.76);
    EXPECT_EQ(packageRevision(closed), 1);
    sessions->releaseSaves(closed.id);
    EXPECT_FALSE(registry->store(closed.id)->hasPendingSave());
}

} // namespace
} // namespace quorvel::testing
