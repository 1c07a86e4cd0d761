/*
 * Checks what a window does with a board package handed to it by path at start-up, while it also
 * restores its last session. A board already in the workspace opens where it is and wins over the
 * saved session; a package from elsewhere is imported as a copy, which later requests for the same
 * package reuse. The tests make a window, call importBoardFile, then restoreSession, and let
 * settle drain both before looking. The number of packages on disk tells whether a copy was made.
 */
#include "app_test_support.h"
#include "store/board_store.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

class BoardFileRequest : public ::testing::Test {
protected:
    // What a window shows once the request and its restore have settled.
    std::optional<QUuid> shown() const
    {
        const WorkspaceWindow& window = *fixture.window;
        return window.activeBoard() ? std::optional(window.activeBoard()->id) : std::nullopt;
    }

    void settle(const QFuture<void>& request)
    {
        // A failed ASSERT here returns from settle, not from the calling test. The wait also
        // covers parked opens, so one that nobody finishes shows up as a failure.
        ASSERT_TRUE(processEventsUntil([&] { return request.isFinished() && fixture.pendingOpens.isEmpty(); }));
        QCoreApplication::processEvents();
    }

    // Every board package under the workspace, the Waiting Room's included.
    int packagesInWorkspace() const
    {
        int count = 0;
        // Packages are folders, so directories are matched by suffix. Hidden is needed because the
        // iterator otherwise skips hidden folders.
        QDirIterator it(fixture.store->workspaceURL(), {QStringLiteral("*.quorvel")}, QDir::Dirs | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    std::optional<WorkspaceWindowSession> record(const QUuid& id) const
    {
        for (const WorkspaceWindowSession& s : fixture.sessions.windows(fixture.store->workspaceURL())) {
            if (s.id == id)
                return s;
        }
        return std::nullopt;
    }

    WindowFixture fixture;
};

TEST_F(BoardFileRequest, ABoardOfTheWorkspaceOpensInPlaceAndStaysThroughTheRestore)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const ProjectInfo other = fixture.createProject(QStringLiteral("Other"));
    const BoardInfo asked = fixture.createBoard(QStringLiteral("Asked"), studio.id);
    const BoardInfo saved = fixture.createBoard(QStringLiteral("Saved"), other.id);
    fixture.store->refresh();
    const QString workspace = fixture.store->workspaceURL();
    const int packages = packagesInWorkspace();

    struct Case {
        const char* name;
        std::optional<QUuid> savedBoard;
        bool showInbox;
        // Whether the asked board's document is ready before the first
        // frame's restore runs.
        bool openedBeforeRestore;
    };
    const Case cases[] = {
        {"the last run showed another board", saved.id, false, true},
        {"the last run showed the Waiting Room", std::nullopt, true, true},
        {"the asked board still loads when the restore runs", saved.id, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        WorkspaceWindowSession last;
        last.boardID = item.savedBoard;
        // The saved focus is on the other project, so finding Studio focused later shows that the
        // request moved it.
        last.focusedProjectID = other.id;
        last.showInbox = item.showInbox;
        // The window made below gets the same id, which ties it to this saved record.
        fixture.sessions.createWindow(workspace, std::nullopt, last.id);
        fixture.sessions.update(last, workspace);
        fixture.autoOpen = item.openedBeforeRestore;

        WorkspaceWindow& window = fixture.makeWindow(last.id);
        // The start-up order: the request right after the window is made,
        // the restore once its first frame is up.
        const QFuture<void> request = window.importBoardFile(asked.url);
        window.restoreSession();
        fixture.autoOpen = true;
        // With autoOpen back on, an open requested later finishes by itself. One already parked
        // needs this call, which does nothing if the board is not pending.
        if (!item.openedBeforeRestore)
            fixture.finishOpen(asked.id);
        settle(request);

        EXPECT_EQ(shown(), std::optional(asked.id));
        EXPECT_EQ(window.focusedProjectID(), std::optional(studio.id));
        EXPECT_TRUE(window.expandedProjects().contains(studio.id));
        ASSERT_TRUE(record(last.id));
        EXPECT_EQ(record(last.id)->boardID, std::optional(asked.id)) << "the next start restores the asked board";
        EXPECT_EQ(packagesInWorkspace(), packages) << "a board of the workspace is never copied";
        fixture.window.reset();
    }
}

TEST_F(BoardFileRequest, APackageFromOutsideIsImportedOnceAndLaterStartsOpenThatCopy)
{
    fixture.createProject(QStringLiteral("Studio"));
    TempFolder outside;
    const QString source = outside.file(QStringLiteral("Field Notes.quorvel"));
    const QUuid sourceID = QUuid::createUuid();
    BoardStore::createEmpty(source, sourceID, QStringLiteral("Field Notes"));
    const int before = packagesInWorkspace();

    // Each start: a new window asks for the package by the path it was given.
    auto start = [&](const QString& path) {
        // The default id is new on each call, so no start inherits an earlier window's session.
        WorkspaceWindow& window = fixture.makeWindow();
        const QFuture<void> request = window.importBoardFile(path);
        window.restoreSession();
        settle(request);
        return shown();
    };

    const std::optional<QUuid> copy = start(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(*copy, sourceID) << "the copy has an identity of its own";
    EXPECT_EQ(fixture.window->activeBoard()->title, QStringLiteral("Field Notes"));
    EXPECT_EQ(packagesInWorkspace(), before + 1);

    // The same package again, also by another spelling of its path.
    EXPECT_EQ(start(source), copy);
    // The extra "/./" leads to the same folder through different text, so the match may not rest
    // on the raw string.
    EXPECT_EQ(start(outside.path() + QStringLiteral("/./Field Notes.quorvel")), copy);
    EXPECT_EQ(packagesInWorkspace(), before + 1) << "later starts open the copy the first one made";

    // A copy the person deleted since is made again, once.
    QDir(fixture.window->activeBoard()->url).removeRecursively();
    // The folder was removed without going through the store, which therefore has to reread the
    // workspace before the next start.
    fixture.store->refresh();
    const std::optional<QUuid> again = start(source);
    ASSERT_TRUE(again);
    EXPECT_NE(again, copy);
    EXPECT_EQ(start(source), again);
    // One copy was deleted and one made, so the count is again one above the start.
    EXPECT_EQ(packagesInWorkspace(), before + 1);
}

} // namespace
} // namespace quorvel::testing
