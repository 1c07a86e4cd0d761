/*
 * Checks that a window's shown board, focused project and saved record stay in step with the
 * workspace. The first test feeds plain values to the reconcile rule, with no window. The others
 * drive a real window through the fixture, which holds the store, the session records, the current
 * window and a list of the windows asked to open. Order matters: a session record is written
 * before the window with its id restores, and the store is refreshed after a folder is deleted
 * behind its back.
 */
#include "ui/inbox/inbox_menu_bar_controller.h"
#include "ui/app/window_rules.h"
#include "app_test_support.h"

#include <QDir>

#include <QFileInfo>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

BoardInfo listed(const QUuid& id, const QString& title, std::optional<QUuid> project)
{
    return BoardInfo {id, title, QStringLiteral("/w/") + title + QStringLiteral(".quorvel"), project, false};
}

TEST(WindowSessionRules, ReconcileFollowsRenamesMovesAndDeletes)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), board = QUuid::createUuid();
    const QList<ProjectInfo> projects = {{a, QStringLiteral("A"), {}, {}}, {b, QStringLiteral("B"), {}, {}}};
    // The window's copy from before the change. Each case hands reconcile this same value, and
    // only the workspace's list and the focus differ.
    const BoardInfo active = listed(board, QStringLiteral("Old"), a);
    struct Case {
        const char* name;
        QList<BoardInfo> boards;
        std::optional<QUuid> focus;
        std::optional<BoardInfo> activeAfter;
        std::optional<QUuid> focusAfter;
        bool gone;
    };
    // Focus moves with the board only if it was on the board's old project: with focus on A and
    // the board now in B, the result is B. A deleted board clears the active board but leaves
    // focus on A, since that project still exists. A random focus id matches no project and falls
    // back to A.
    const Case cases[] = {
        {"renamed", {listed(board, QStringLiteral("New"), a)}, a, listed(board, QStringLiteral("New"), a), a, false},
        {"moved, focus followed", {listed(board, QStringLiteral("Old"), b)}, a, listed(board, QStringLiteral("Old"), b), b, false},
        {"moved, focus elsewhere stays", {listed(board, QStringLiteral("Old"), a)}, b, listed(board, QStringLiteral("Old"), a), b, false},
        {"deleted", {}, a, std::nullopt, a, true},
        {"focus on a gone project", {listed(board, QStringLiteral("Old"), a)}, QUuid::createUuid(), listed(board, QStringLiteral("Old"), a), a, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto result = WindowSessionRules::reconcile(active, item.focus, item.boards, projects);
        EXPECT_EQ(result.activeBoard, item.activeAfter);
        EXPECT_EQ(result.focusedProjectID, item.focusAfter);
        EXPECT_EQ(result.boardGone, item.gone);
    }
    EXPECT_EQ(WindowSessionRules::reconcile(std::nullopt, QUuid::createUuid(), {}, {}).focusedProjectID, std::nullopt)
        << "a workspace without projects leaves the focus empty";
}

// googletest builds a new object of this class for each TEST_F, so no test sees the window or the
// opened-window list of another through it.
class WindowSession : public ::testing::Test {
protected:
    WindowFixture fixture;
};

TEST_F(WindowSession, RestoreReopensTheSavedBoardOrTheWaitingRoomOrNothing)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const ProjectInfo other = fixture.createProject(QStringLiteral("Other"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    const BoardInfo doomed = fixture.createBoard(QStringLiteral("Doomed"), studio.id);
    fixture.store->refresh();
    const QString workspace = fixture.store->workspaceURL();
    const QUuid inboxID = fixture.store->inbox()->id;
    // The sidebar's first project takes a focus that cannot be restored.
    const QUuid firstProject = fixture.store->projects().first().id;

    struct Case {
        const char* name;
        std::optional<QUuid> savedBoard;
        std::optional<QUuid> savedFocus;
        bool showInbox;
        std::optional<QUuid> shownAfter;
        std::optional<QUuid> focusAfter;
    };
    const QUuid gone = QUuid::createUuid();
    // Board and focus are restored separately: Kept lies in Studio, yet a saved focus on Other
    // survives. Either way of naming the waiting room ends with no focused project, while a case
    // that shows no board ends on the first project.
    const Case cases[] = {
        {"saved board exists", kept.id, other.id, false, kept.id, other.id},
        {"saved board deleted", doomed.id, std::nullopt, false, std::nullopt, firstProject},
        {"waiting room as the board", inboxID, std::nullopt, false, inboxID, std::nullopt},
        {"waiting room flag", std::nullopt, std::nullopt, true, inboxID, std::nullopt},
        {"nothing saved", std::nullopt, std::nullopt, false, std::nullopt, firstProject},
        {"focused project gone", std::nullopt, gone, false, std::nullopt, firstProject},
    };
    // Deleted between runs: the record still names it.
    QDir(doomed.url).removeRecursively();
    // Takes the deleted folder out of the store's list before any window restores, so the doomed
    // id names a board the workspace no longer has.
    fixture.store->refresh();

    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        WorkspaceWindowSession record;
        record.boardID = item.savedBoard;
        record.focusedProjectID = item.savedFocus;
        record.showInbox = item.showInbox;
        // The record is first registered under its id, then overwritten with the case's fields.
        // Both must come before restoreSession, which works from the record.
        fixture.sessions.createWindow(workspace, std::nullopt, record.id);
        fixture.sessions.update(record, workspace);

        WorkspaceWindow& window = fixture.makeWindow(record.id);
        window.restoreSession();
        // Waits until no requested open is outstanding; the extra turn after it lets work posted
        // by the last one reach the window.
        processEventsUntil([&] { return fixture.pendingOpens.isEmpty(); });
        QCoreApplication::processEvents();
        EXPECT_EQ(window.activeBoard() ? std::optional(window.activeBoard()->id) : std::nullopt, item.shownAfter);
        EXPECT_EQ(window.focusedProjectID(), item.focusAfter);

        const QList<WorkspaceWindowSession> all = fixture.sessions.windows(workspace);
        // Records of earlier cases are not removed by this loop, so the one under test is picked
        // out by id.
        for (const WorkspaceWindowSession& s : all) {
            if (s.id == record.id) {
                EXPECT_EQ(s.boardID, item.shownAfter) << "the record drops a board that is gone";
                // The expected flag follows from what is shown, not from what was saved. The case
                // that saves the inbox id with the flag false must end with it true, and an empty
                // shownAfter never equals inboxID, which gives false.
                EXPECT_EQ(s.showInbox, std::optional(item.shownAfter == inboxID));
            }
        }
        // A second showing restores nothing again.
        const int generation = window.openGeneration();
        window.restoreSession();
        EXPECT_EQ(window.openGeneration(), generation);
        // Destroys this case's window while its record stays, so the next case starts without a
        // live window.
        fixture.window.reset();
    }
}

TEST_F(WindowSession, TheFirstRestoreReopensTheOtherSavedWindowsOnce)
{
    const QString workspace = fixture.store->workspaceURL();
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid(), third = QUuid::createUuid();
    for (const QUuid& id : {first, second, third})
        fixture.sessions.createWindow(workspace, std::nullopt, id);
    fixture.makeWindow(first).restoreSession();
    // The expected list follows the order the records were created in and leaves out the window
    // doing the restoring. The second window's restore must then add nothing, so the size stays at
    // 2.
    EXPECT_EQ(fixture.openedWindows, (QList<QUuid> {second, third}));
    fixture.makeWindow(second).restoreSession();
    EXPECT_EQ(fixture.openedWindows.size(), 2);
}

TEST_F(WindowSession, OpenWaitingRoomFromTheTrayReopensAClosedWindowOnTheWaitingRoom)
{
    const QString workspace = fixture.store->workspaceURL();
    const std::optional<BoardInfo> inbox = fixture.store->inbox();
    ASSERT_TRUE(inbox);
    const QUuid id = QUuid::createUuid();
    WorkspaceWindow& window = fixture.makeWindow(id);
    window.show();
    QApplication::processEvents();
    window.close();
    // Closing alone leaves the object alive. Destroying it means the menu finds no window to reuse
    // and has to ask for one.
    fixture.window.reset();
    QApplication::processEvents();
    // Must be empty here, or the check after openFromMenu could not tell that the menu made the
    // request.
    ASSERT_TRUE(fixture.openedWindows.isEmpty());

    InboxMenuBarController::shared().openFromMenu();
    EXPECT_EQ(fixture.openedWindows, QList<QUuid> { id });
    std::optional<WorkspaceWindowSession> record;
    for (const WorkspaceWindowSession& session : fixture.sessions.windows(workspace))
        if (session.id == id)
            record = session;
    ASSERT_TRUE(record) << "the closed window's session is recorded again";
    // With the inbox id as its board, the record makes a restoring window show the waiting room,
    // as the restore table above checks.
    EXPECT_EQ(record->boardID, inbox->id);
}

TEST_F(WindowSession, ActiveBoardFollowsRenameMoveAndDelete)
{
    const ProjectInfo a = fixture.createProject(QStringLiteral("A"));
    const ProjectInfo b = fixture.createProject(QStringLiteral("B"));
    const BoardInfo board = fixture.createBoard(QStringLiteral("Mood"), a.id);
    fixture.store->refresh();
    WorkspaceWindow& window = fixture.makeWindow();
    // Restoring comes first, so that the explicit open decides which board is shown.
    window.restoreSession();
    window.open(board, true);
    processEventsUntil([&] { return window.document() != nullptr; });

    // Each operation is waited for to its end (the rename ends by writing
    // the title into the board's database and manifest): a move must not
    // take the folder away under that write, nor the deletion from outside
    // under the move's last refresh.
    const QFuture<void> renamed = fixture.store->renameBoard(board.id, QStringLiteral("Moodier"));
    // The rename has already started. The window gets a copy of the future, and copies share one
    // state, so the test can wait on its own.
    window.perform([renamed] { return renamed; });
    ASSERT_TRUE(processEventsUntil([&] { return renamed.isFinished(); }));
    // The future ending and the window taking up the new title are separate events, hence a second
    // wait.
    processEventsUntil([&] { return window.activeBoard() && window.activeBoard()->title == QStringLiteral("Moodier"); });
    EXPECT_EQ(window.activeBoard()->title, QStringLiteral("Moodier"));
    EXPECT_TRUE(window.activeBoard()->url.endsWith(QStringLiteral("Moodier.quorvel")));

    const QFuture<void> moved = fixture.store->moveBoard(board.id, b.id);
    window.perform([moved] { return moved; });
    ASSERT_TRUE(processEventsUntil([&] { return moved.isFinished(); }));
    processEventsUntil([&] { return window.activeBoard() && window.activeBoard()->projectID == b.id; });
    EXPECT_EQ(window.activeBoard()->projectID, b.id);
    EXPECT_EQ(window.focusedProjectID(), b.id) << "a focus that followed the board moves with it";

    // The path comes from the window because the rename and the move both changed it; `board`
    // still holds the path from its creation, and only its id remains valid.
    QDir(window.activeBoard()->url).removeRecursively();
    fixture.store->refresh();
    processEventsUntil([&] { return !window.activeBoard(); });
    EXPECT_FALSE(window.activeBoard());
    EXPECT_FALSE(window.document());
    // A board deleted from outside closes without a message. If one does appear, its title and
    // text are printed with the failure.
    EXPECT_FALSE(window.alert()) << (window.alert() ? (window.alert()->title + QStringLiteral(": ") + window.alert()->message).toStdString() : std::string());
}

} // namespace
} // namespace quorvel::testing
