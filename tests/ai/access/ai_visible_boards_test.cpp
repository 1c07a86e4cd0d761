/*
 * Checks which boards AI may see: a package must exist inside the workspace once links are
 * resolved, must not be a link itself and must not be hidden. The path tests build real folders,
 * links and permissions on disk and compare the visible boards with what is expected. The
 * remaining tests need no files and cover the narrowing of projects to visible boards and the
 * texts and write rights of the access levels.
 */
#include "ai/access/ai_visible_boards.h"
#include "platform/uuid_text.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

// Each call makes a new ID, so two boards with the same path still count as different boards. The
// number only tells titles apart.
BoardInfo visibleBoardsBoard(const QString& path, int n)
{
    BoardInfo board;
    board.id = makeUuid();
    board.title = QStringLiteral("Board %1").arg(n);
    board.url = path;
    return board;
}

TEST(AIVisibleBoards, PathRuleAndHiddenBoards)
{
    testing::TempFolder folder;
    const QString workspace = folder.file(QStringLiteral("Workspace"));
    const QString outside = folder.file(QStringLiteral("Elsewhere"));
    QDir().mkpath(workspace + "/Project/Inside.quorvel");
    QDir().mkpath(workspace + "/Project/Hidden.quorvel");
    QDir().mkpath(outside + "/Away.quorvel");
    QDir().mkpath(workspace + "/Project/Real.quorvel");
    ASSERT_TRUE(QFile::link(workspace + "/Project/Real.quorvel", workspace + "/Project/Linked.quorvel"));
    // There are two ways out of the workspace: Escapes is itself a link to an outside package,
    // while Door is a linked parent folder with an ordinary package below it.
    ASSERT_TRUE(QFile::link(outside + "/Away.quorvel", workspace + "/Project/Escapes"));
    ASSERT_TRUE(QFile::link(outside, workspace + "/Door"));
    QDir().mkpath(workspace + "/Locked/Sealed.quorvel");

    struct Case {
        const char* name;
        QString path;
        bool hidden;
        bool visible;
    };
    // Linked.quorvel and Real.quorvel lead to the same package, but only the path that is not a
    // link is visible.
    const QList<Case> cases{
        {"inside", workspace + "/Project/Inside.quorvel", false, true},
        {"hidden", workspace + "/Project/Hidden.quorvel", true, false},
        {"symlinked package", workspace + "/Project/Linked.quorvel", false, false},
        {"outside the folder", outside + "/Away.quorvel", false, false},
        {"inside path resolving outside", workspace + "/Project/Escapes/../Escapes", false, false},
        {"missing package", workspace + "/Project/Gone.quorvel", false, false},
        {"package in a folder linked from outside", workspace + "/Door/Away.quorvel", false, false},
        {"package beside a linked one", workspace + "/Project/Real.quorvel", false, true},
        {"workspace folder itself", workspace, false, false},
    };
    QList<BoardInfo> containers;
    QSet<QUuid> excluded;
    int n = 0;
    // Boards are added in the order of the cases, so containers[i] belongs to cases[i] below. The
    // sealed board is added last and has no case, which is why it is checked separately.
    for (const Case& c : cases) {
        containers.append(visibleBoardsBoard(c.path, n++));
        if (c.hidden)
            excluded.insert(containers.last().id);
    }
    // A package whose link status cannot be read at all.
    containers.append(visibleBoardsBoard(workspace + "/Locked/Sealed.quorvel", n++));
    // With mode 0 on the parent folder, an ordinary user can no longer look up the package,
    // although it exists.
    ASSERT_EQ(::chmod(QFile::encodeName(workspace + "/Locked").constData(), 0), 0);
    // Root passes permission checks, so the package stays readable there and the last check would
    // not apply.
    const bool rootReadsAnyway = QFileInfo::exists(workspace + "/Locked/Sealed.quorvel");

    // The trailing slash on the workspace must not change the result. The folder's mode is
    // restored straight after this call, before any check, so that the temporary folder can be
    // deleted.
    const QSet<QUuid> visible = aiBoardIDs(aiVisibleBoards(containers, excluded, workspace + "/"));
    ::chmod(QFile::encodeName(workspace + "/Locked").constData(), 0700);
    for (int i = 0; i < cases.size(); ++i)
        EXPECT_EQ(visible.contains(containers[i].id), cases[i].visible) << cases[i].name;
    if (!rootReadsAnyway) {
        EXPECT_FALSE(visible.contains(containers.last().id)) << "unreadable link status";
    }
}

TEST(AIVisibleBoards, WorkspaceReachedThroughLinkStillSeesItsBoards)
{
    testing::TempFolder folder;
    const QString workspace = folder.file(QStringLiteral("Workspace"));
    QDir().mkpath(workspace + "/P/B.quorvel");
    ASSERT_TRUE(QFile::link(workspace, folder.file(QStringLiteral("Alias"))));
    // This path runs through Alias, so comparing it as text with the real workspace path would
    // fail. Both sides have to be resolved for the second check below to hold.
    const BoardInfo board = visibleBoardsBoard(folder.file(QStringLiteral("Alias")) + "/P/B.quorvel", 0);
    EXPECT_EQ(aiVisibleBoards({board}, {}, folder.file(QStringLiteral("Alias"))).size(), 1);
    EXPECT_EQ(aiVisibleBoards({board}, {}, workspace).size(), 1);
}

TEST(AIVisibleBoards, ProjectsKeepOrderAndThoseWithEveryBoardHiddenAreLeftOut)
{
    BoardInfo a = visibleBoardsBoard(QStringLiteral("/a"), 1);
    BoardInfo b = visibleBoardsBoard(QStringLiteral("/b"), 2);
    ProjectInfo first{makeUuid(), QStringLiteral("First"), QStringLiteral("/p1"), {a, b}};
    ProjectInfo second{makeUuid(), QStringLiteral("Second"), QStringLiteral("/p2"), {b}};
    ProjectInfo empty{makeUuid(), QStringLiteral("Empty"), QStringLiteral("/p3"), {}};
    // The second argument holds the visible IDs, not the hidden ones. With only a visible, First
    // shrinks from a and b to a, Second loses its only board and is dropped, and Empty stays
    // because it had none to lose.
    const QList<ProjectInfo> narrowed = aiVisibleProjects({first, second, empty}, {a.id});
    ASSERT_EQ(narrowed.size(), 2) << "a project whose every board is hidden is not listed";
    EXPECT_EQ(narrowed[0].boards, QList<BoardInfo>{a});
    EXPECT_EQ(narrowed[1].name, QStringLiteral("Empty")) << "an empty project hides nothing";
    EXPECT_TRUE(narrowed[1].boards.isEmpty());
}

TEST(AIAccessLevels, RawValuesTitlesAndWriting)
{
    struct Case {
        AIAccessLevel level;
        const char* raw;
        const char* title;
        bool canWrite;
    };
    const QList<Case> cases{{AIAccessLevel::Off, "off", "Off", false},
                            {AIAccessLevel::ReadOnly, "readOnly", "Read only", false},
                            {AIAccessLevel::DraftsOnly, "draftsOnly", "Drafts only", true},
                            {AIAccessLevel::EditWithUndo, "editWithUndo", "Edit with undo", true}};
    // The table must list every level in the order of all(), so a new level needs a row here.
    ASSERT_EQ(AIAccessLevels::all().size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(AIAccessLevels::all()[i], cases[i].level);
        EXPECT_EQ(AIAccessLevels::toString(cases[i].level), QLatin1String(cases[i].raw));
        EXPECT_EQ(AIAccessLevels::fromString(QLatin1String(cases[i].raw)), cases[i].level);
        EXPECT_EQ(AIAccessLevels::displayTitle(cases[i].level), QLatin1String(cases[i].title));
        EXPECT_EQ(AIAccessLevels::canWrite(cases[i].level), cases[i].canWrite);
    }
    // Parsing is case sensitive, so the title Off is not accepted in place of the raw value off.
    EXPECT_FALSE(AIAccessLevels::fromString(QStringLiteral("Off")));
    EXPECT_EQ(BoardAIAccesses::fromString(QStringLiteral("hidden")), BoardAIAccess::Hidden);
    EXPECT_FALSE(BoardAIAccesses::fromString(QStringLiteral("Hidden")));
}

} // namespace
} // namespace quorvel
