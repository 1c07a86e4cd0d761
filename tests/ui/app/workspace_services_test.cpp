/*
 * Checks that a board which is open for editing keeps saving to the right place while the
 * workspace renames or moves it. The fixture builds the workspace store with services made from
 * the same registry that opens the document, so a change made through the store can reach the open
 * session. Each test starts one such change and hands its future to a shared check, which waits
 * for it, edits the open document, saves, and looks for the edit in the package at its new path.
 */
#include "ui/app/workspace_choice.h"
#include "document/canvas_document.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "support/test_support.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QFuture>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Waits by running the event loop, so work that needs this thread's events can go on. An exception
// stored in the future is rethrown by waitForFinished() or result(), which is how a failed save
// reaches EXPECT_NO_THROW below.
template <typename T>
T settled(QFuture<T> future)
{
    processEventsUntil([&] { return future.isFinished(); }, std::chrono::seconds(30));
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// A workspace opened with the application's services over a registry of
// open boards, with one board "Spring" of the project "Moodboards" open
// and a second project to move it to.
class ApplicationWorkspace : public ::testing::Test {
protected:
    void SetUp() override
    {
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults;
        options.documents.userDefaults = &defaults;
        registry = std::make_unique<BoardSessionRegistry>(options);
        store = WorkspaceStore::openFolder(folder.path(), applicationWorkspaceServices(*registry));
        home = settled(store->createProject(QStringLiteral("Moodboards")));
        other = settled(store->createProject(QStringLiteral("Archive")));
        board = settled(store->createBoard(QStringLiteral("Spring"), home.id));
        store->refresh();
        document = settled(registry->open(boardLocation(board)));
    }

    void TearDown() override
    {
        // The document is let go before the last save, while the registry, store and folders still
        // exist; the fixture's members are destroyed only after TearDown.
        document.reset();
        settled(registry->saveAll());
    }

    // Where the workspace lists the board now.
    QString listedPackage() const
    {
        for (const ProjectInfo& project : store->projects()) {
            for (const BoardInfo& listed : project.boards) {
                if (listed.id == board.id)
                    return listed.url;
            }
        }
        // An empty path means that no project lists the board; the caller checks for it.
        return {};
    }

    // An edit made after the change reaches the package where it now is.
    void expectEditsToBeSavedAfter(QFuture<void> change)
    {
        settled(change);
        store->refresh();
        const QString package = listedPackage();
        ASSERT_FALSE(package.isEmpty());
        // board still holds the path from SetUp. An equal path would mean that the package never
        // moved and the rest proved nothing.
        ASSERT_NE(package, board.url);

        document->add(CanvasElementKind::note(QStringLiteral("Edited after the move")));
        EXPECT_NO_THROW(settled(registry->saveIfOpen(board.id)));
        // The document hears of the finished save through its event loop.
        processEventsUntil([&] { return document->saveStatus().state != BoardSaveStatus::State::Saving; });
        EXPECT_EQ(document->saveStatus().state, BoardSaveStatus::State::Saved) << document->saveStatus().failureMessage.toStdString();
        // Reads the file in the new package, so a save that went to the old path fails here even
        // if the status says Saved.
        EXPECT_TRUE(readFileBytes(package + QStringLiteral("/canvas.sqlite")).contains("Edited after the move"));
    }

    ScopedDataHome dataHome;
    TempFolder folder;
    // Members are built in this order and destroyed in reverse: defaults needs the path of
    // dataHome, the registry is given a pointer to defaults, and the store's services are made
    // from the registry.
    UserDefaults defaults {dataHome.path() + QStringLiteral("/Settings.conf")};
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceStore> store;
    ProjectInfo home;
    ProjectInfo other;
    BoardInfo board;
    std::shared_ptr<CanvasDocument> document;
};

TEST_F(ApplicationWorkspace, AnOpenBoardKeepsSavingAfterItsProjectIsRenamed)
{
    expectEditsToBeSavedAfter(store->renameProject(home.id, QStringLiteral("Mood Boards 2027")));
}

TEST_F(ApplicationWorkspace, AnOpenBoardKeepsSavingAfterItIsRenamed)
{
    expectEditsToBeSavedAfter(store->renameBoard(board.id, QStringLiteral("Spring Light")));
}

TEST_F(ApplicationWorkspace, AnOpenBoardKeepsSavingAfterItMovesToAnotherProject)
{
    expectEditsToBeSavedAfter(store->moveBoard(board.id, other.id));
}

} // namespace
} // namespace quorvel::testing
