/*
 * Checks what the store makes of a workspace folder: what it lists and in which order, what it
 * reports as a problem, what it recovers, and how it handles two items with one identity. A
 * typical test arranges folders through the fixture, opens the store, changes the disk behind its
 * back and calls refresh to bring the change in. The tree revision, the changed signal and the
 * session log show whether a rescan had any effect. A duplicate stays pending as a conflict until
 * resolveDuplicateAsCopy gives the copy a new identity.
 */
#include "workspace_test_support.h"

#include "platform/uuid_text.h"
#include "store/package_files.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_metadata.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Keeps the order of the listing, so comparing the result checks sorting as well as content;
// titles does the same for boards.
QStringList names(const QList<ProjectInfo>& projects)
{
    QStringList result;
    for (const ProjectInfo& project : projects)
        result.append(project.name);
    return result;
}

QStringList titles(const QList<BoardInfo>& boards)
{
    QStringList result;
    for (const BoardInfo& board : boards)
        result.append(board.title);
    return result;
}


TEST(WorkspaceScan, ListsProjectsAndBoardsInFileBrowserOrder)
{
    WorkspaceFixture fixture;
    // Comparing plain characters would put "Project 10" before "project 9", because "P" sorts
    // before "p" and "1" before "9". The expected order ignores case and compares 9 with 10 as
    // numbers.
    fixture.makeProject(QStringLiteral("Project 10"));
    const QUuid nine = fixture.makeProject(QStringLiteral("project 9"));
    fixture.makeBoard(fixture.path(QStringLiteral("project 9/Board 10.quorvel")));
    // The extension matches whatever its case and is cut from the title, leaving "board 2", which
    // sorts before "Board 10" by number.
    fixture.makeBoard(fixture.path(QStringLiteral("project 9/board 2.QUORVEL")));
    fixture.makeBoard(fixture.path(QStringLiteral("project 9/.staging.quorvel")));
    writeFileBytes(fixture.path(QStringLiteral("project 9/notes.txt")), "x");
    // Boards are taken from the project folder itself, not from folders nested inside it.
    fixture.makeBoard(fixture.path(QStringLiteral("project 9/Nested/Deep.quorvel")));
    QDir().mkpath(fixture.path(QStringLiteral("Not a project")));
    // Without a project file the folder is no project, so the board inside it is neither listed
    // nor reported as a problem.
    fixture.makeBoard(fixture.path(QStringLiteral("Not a project/Hidden.quorvel")));
    // This parses as JSON but holds no project identity; the folder is passed over without an
    // error for the workspace.
    writeFileBytes(fixture.path(QStringLiteral("Broken/.quorvel-project.json")), "{}");
    writeFileBytes(fixture.path(QStringLiteral("Plain.quorvel")), "a plain file at the root is ignored");

    WorkspaceStore& store = fixture.open();
    EXPECT_FALSE(store.errorMessage());
    EXPECT_EQ(names(store.projects()), (QStringList{QStringLiteral("project 9"), QStringLiteral("Project 10")}));
    const ProjectInfo project = store.projects().first();
    EXPECT_EQ(project.id, nine);
    EXPECT_EQ(titles(project.boards), (QStringList{QStringLiteral("board 2"), QStringLiteral("Board 10")}));
    for (const BoardInfo& board : project.boards)
        EXPECT_EQ(board.projectID, nine);
    EXPECT_TRUE(store.rootBoards().isEmpty());
    EXPECT_TRUE(store.packageProblems().isEmpty());
}

TEST(WorkspaceScan, ARescanRaisesTheRevisionAndNotifiesOnlyWhenTheListingDiffers)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    fixture.makeBoard(fixture.path(QStringLiteral("Studio/Mood.quorvel")));
    WorkspaceStore& store = fixture.open();
    // Attached after opening, so signals from the first scan are not counted.
    QSignalSpy notified(&store, &WorkspaceStore::changed);

    // The cases share one workspace and build on each other, so their order matters: the rename
    // needs the board added just before it, and the package made unreadable is the renamed one.
    // New cases must leave the disk as the next one expects it.
    struct Case {
        const char* name;
        std::function<void()> change;
        // A problem counts as part of the listing: the package that turns unreadable raises the
        // revision, while meeting the same problem again does not.
        bool differs;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, false},
        {"nothing changed again", [] {}, false},
        {"a board added", [&] { fixture.makeBoard(fixture.path(QStringLiteral("Studio/Second.quorvel"))); }, true},
        {"a board renamed", [&] {
             QDir().rename(fixture.path(QStringLiteral("Studio/Second.quorvel")), fixture.path(QStringLiteral("Studio/Third.quorvel")));
         }, true},
        {"a file that is no board", [&] { writeFileBytes(fixture.path(QStringLiteral("Studio/notes.txt")), "x"); }, false},
        {"a project added", [&] { fixture.makeProject(QStringLiteral("Other")); }, true},
        {"a package turned unreadable", [&] { writeFileBytes(fixture.path(QStringLiteral("Studio/Third.quorvel/manifest.json")), "{"); }, true},
        {"the same problem again", [] {}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        item.change();
        // Read after the disk was changed and just before the rescan, so a difference can come
        // only from refresh. Changing the files does not move the revision by itself.
        const qint64 revision = store.treeRevision();
        notified.clear();
        store.refresh();
        EXPECT_EQ(store.treeRevision(), item.differs ? revision + 1 : revision);
        EXPECT_EQ(notified.count(), item.differs ? 1 : 0);
    }
}

// An open board's store is pointed at its package only when a rescan finds
// the package somewhere new: a rescan of an unchanged folder leaves every
// open board alone.
TEST(WorkspaceScan, OpenBoardsFollowOnlyPackagesThatMoved)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    const QUuid mood = fixture.makeBoard(fixture.path(QStringLiteral("Studio/Mood.quorvel")));
    const QUuid still = fixture.makeBoard(fixture.path(QStringLiteral("Studio/Still.quorvel")));
    WorkspaceStore& store = fixture.open();
    // Marked open after the first scan, so the rescans below are what the log records. The second
    // board never moves and is there to show that it gets no call.
    fixture.sessions->open = {mood, still};
    const QString moodID = uuidText(mood).left(8);

    struct Case {
        const char* name;
        std::function<void()> change;
        // The complete log expected from one rescan; an empty list means that no open board was
        // called at all.
        QStringList followed;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, {}},
        {"nothing changed again", [] {}, {}},
        {"a board renamed outside", [&] {
             QDir().rename(fixture.path(QStringLiteral("Studio/Mood.quorvel")), fixture.path(QStringLiteral("Studio/Calm.quorvel")));
         }, {QStringLiteral("updateURL ") + moodID}},
        {"nothing changed after the rename", [] {}, {}},
        {"a board moved to another project", [&] {
             fixture.makeProject(QStringLiteral("Other"));
             // Title and folder may both change, yet the board is still recognised, because its
             // identity travels inside the package.
             QDir().rename(fixture.path(QStringLiteral("Studio/Calm.quorvel")), fixture.path(QStringLiteral("Other/Calm.quorvel")));
         }, {QStringLiteral("updateURL ") + moodID}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        item.change();
        fixture.sessions->log.clear();
        store.refresh();
        // Comparing the whole log as one string catches extra calls, such as one for the board
        // that stayed, as well as missing ones.
        EXPECT_EQ(fixture.sessions->log.join(u','), item.followed.join(u','));
    }
    EXPECT_EQ(fixture.sessions->locations.value(mood), fixture.path(QStringLiteral("Other/Calm.quorvel")));
}

// The Waiting Room follows the workspace file: a file that names another
// board is seen at the next rescan, and so is the mended file.
TEST(WorkspaceScan, TheWaitingRoomFollowsTheWorkspaceFile)
{
    WorkspaceFixture fixture;
    WorkspaceStore& store = fixture.open();
    // Opening a workspace already yields a Waiting Room; the test stops here without one, because
    // its id is needed to mend the file later.
    ASSERT_TRUE(store.inbox());
    const QUuid inbox = store.inbox()->id;
    WorkspaceMetadata metadata = WorkspaceMetadata::read(fixture.root());
    // A fresh id matches no board. The Waiting Room package itself is untouched, which is why
    // writing the old id back is enough to mend the workspace.
    metadata.inboxBoardID = makeUuid();
    metadata.write(fixture.root());
    store.refresh();
    EXPECT_FALSE(store.inbox());
    EXPECT_TRUE(store.inboxError());

    metadata.inboxBoardID = inbox;
    metadata.write(fixture.root());
    store.refresh();
    ASSERT_TRUE(store.inbox());
    EXPECT_EQ(store.inbox()->id, inbox);
    EXPECT_FALSE(store.inboxError());
}

TEST(WorkspaceScan, OneUnreadablePackageDoesNotHideTheWorkspace)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Refs"));
    fixture.makeBoard(fixture.path(QStringLiteral("Refs/Good.quorvel")));
    writeFileBytes(fixture.path(QStringLiteral("Refs/Empty.quorvel/manifest.json")), "");
    writeFileBytes(fixture.path(QStringLiteral("Refs/File.quorvel")), "not a package");
    // A project folder named like a package is a loose board without a
    // manifest: it is reported, not recovered and not fatal.
    fixture.makeProject(QStringLiteral("Odd.quorvel"));

    WorkspaceStore& store = fixture.open();
    EXPECT_FALSE(store.errorMessage());
    // The folder named like a package has a valid project file, yet its extension decides, and it
    // does not count as a project.
    ASSERT_EQ(store.projects().size(), 1);
    EXPECT_EQ(titles(store.projects().first().boards), QStringList{QStringLiteral("Good")});
    QStringList problemPaths;
    for (const PackageProblem& problem : store.packageProblems()) {
        problemPaths.append(problem.path);
        EXPECT_FALSE(problem.message.isEmpty());
    }
    // Sorted here so that the test does not depend on the order in which the scan reports
    // problems.
    problemPaths.sort();
    EXPECT_EQ(problemPaths, (QStringList{fixture.path(QStringLiteral("Odd.quorvel")), fixture.path(QStringLiteral("Refs/Empty.quorvel")),
                                fixture.path(QStringLiteral("Refs/File.quorvel"))}));
    EXPECT_TRUE(QDir(fixture.path(QStringLiteral("Odd.quorvel"))).exists());

    // Once fixed, the package appears and the problem goes.
    QDir(fixture.path(QStringLiteral("Refs/Empty.quorvel"))).removeRecursively();
    fixture.makeBoard(fixture.path(QStringLiteral("Refs/Empty.quorvel")));
    store.refresh();
    // The good board and the rebuilt one are listed; the plain file with a package name still is
    // not.
    EXPECT_EQ(store.projects().first().boards.size(), 2);
}

TEST(WorkspaceScan, LooseBoardsMoveIntoRecoveredBoards)
{
    WorkspaceFixture fixture;
    const QUuid first = fixture.makeBoard(fixture.path(QStringLiteral("Moodboard.quorvel")));
    WorkspaceStore& store = fixture.open();

    EXPECT_FALSE(store.errorMessage());
    EXPECT_TRUE(store.rootBoards().isEmpty());
    ASSERT_EQ(store.projects().size(), 1);
    EXPECT_EQ(store.projects().first().name, QStringLiteral("Recovered Boards"));
    // Recovery makes a real project with its own project file, so a later scan lists it like any
    // other.
    EXPECT_TRUE(ProjectMetadata::tryRead(fixture.path(QStringLiteral("Recovered Boards"))));
    EXPECT_EQ(store.projects().first().boards.first().id, first);
    // The loose package is moved, not copied; a copy left behind would give two packages one
    // identity.
    EXPECT_FALSE(QDir(fixture.path(QStringLiteral("Moodboard.quorvel"))).exists());

    // A later loose board with the same title joins the same project.
    const QUuid second = fixture.makeBoard(fixture.path(QStringLiteral("Moodboard.quorvel")));
    store.refresh();
    ASSERT_EQ(store.projects().size(), 1);
    // The two boards have different ids but one title, so the second takes the next free name
    // instead of replacing the first.
    EXPECT_EQ(titles(store.projects().first().boards), (QStringList{QStringLiteral("Moodboard"), QStringLiteral("Moodboard 2")}));
    EXPECT_EQ(store.projects().first().boards.last().id, second);
}

TEST(WorkspaceScan, RecoveryAvoidsAFolderThatIsNotAProject)
{
    WorkspaceFixture fixture;
    // A folder that has the recovery name but no project file belongs to the user. Recovery must
    // not turn it into a project, so it takes the next free name, "Recovered Boards 2".
    QDir().mkpath(fixture.path(QStringLiteral("Recovered Boards")));
    fixture.makeBoard(fixture.path(QStringLiteral("Loose.quorvel")));
    WorkspaceStore& store = fixture.open();
    ASSERT_EQ(store.projects().size(), 1);
    EXPECT_EQ(store.projects().first().name, QStringLiteral("Recovered Boards 2"));
    EXPECT_EQ(titles(store.projects().first().boards), QStringList{QStringLiteral("Loose")});
}

TEST(WorkspaceScan, DuplicateBoardIdentityIsResolvedByRekeyingTheCopyOnly)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("A"));
    fixture.makeProject(QStringLiteral("B"));
    const QString original = fixture.path(QStringLiteral("B/Refs.quorvel"));
    const QUuid id = fixture.makeBoard(original);
    WorkspaceStore& store = fixture.open();
    // Kept together with the listing below to show that a pending conflict leaves both untouched.
    const qint64 revision = store.treeRevision();
    const QList<ProjectInfo> before = store.projects();

    // The user copies the package into A, which the scan meets first.
    const QString copy = fixture.path(QStringLiteral("A/Refs.quorvel"));
    // The tree is copied byte for byte, manifest and database included, so both packages now claim
    // the same board id.
    PackageFiles::copyTree(original, copy);
    store.refresh();

    ASSERT_TRUE(store.duplicateConflict());
    const DuplicateConflict conflict = *store.duplicateConflict();
    EXPECT_EQ(conflict.kind, DuplicateConflict::Kind::Board);
    EXPECT_EQ(conflict.id, id);
    EXPECT_EQ(conflict.originalURL, original); // it stayed where the last tree saw it
    EXPECT_EQ(conflict.copyURL, copy);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Two boards have the same identity. Choose which copy to import."));
    // While the conflict is pending the store keeps its earlier listing whole, instead of showing
    // either package under a doubtful identity.
    EXPECT_EQ(store.projects(), before);
    EXPECT_EQ(store.treeRevision(), revision);

    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_FALSE(store.duplicateConflict());
    EXPECT_FALSE(store.errorMessage());
    EXPECT_EQ(manifestID(original), id);
    EXPECT_NE(manifestID(copy), id);
    // The id is held in the manifest and again in the database, so a rekey has to change both, or
    // the package would contradict itself.
    EXPECT_EQ(boardIdInDatabase(copy), uuidText(manifestID(copy)));
    EXPECT_NO_THROW(BoardPackageAccess::standard()->validate(copy, false));
    EXPECT_EQ(store.referenceContainers().size(), 3);

    // Nothing pending: resolving changes nothing.
    const qint64 settled = store.treeRevision();
    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_EQ(store.treeRevision(), settled);
}

TEST(WorkspaceScan, DuplicateProjectIdentityRekeysTheCopysVisibleBoards)
{
    WorkspaceFixture fixture;
    const QUuid projectID = fixture.makeProject(QStringLiteral("A"));
    const QUuid boardID = fixture.makeBoard(fixture.path(QStringLiteral("A/One.quorvel")));
    WorkspaceStore& store = fixture.open();

    PackageFiles::copyTree(fixture.path(QStringLiteral("A")), fixture.path(QStringLiteral("A copy")));
    // A save in flight inside the copy: not a board of the project.
    PackageFiles::copyTree(fixture.path(QStringLiteral("A/One.quorvel")), fixture.path(QStringLiteral("A copy/.staging.quorvel")));
    store.refresh();
    ASSERT_TRUE(store.duplicateConflict());
    // Copying the folder duplicates the board ids as well as the project id, yet one conflict is
    // raised, for the project as a whole.
    EXPECT_EQ(store.duplicateConflict()->kind, DuplicateConflict::Kind::Project);
    EXPECT_EQ(store.duplicateConflict()->copyURL, fixture.path(QStringLiteral("A copy")));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Two projects have the same identity. Choose which copy to import."));

    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_FALSE(store.errorMessage());
    EXPECT_EQ(ProjectMetadata::read(fixture.path(QStringLiteral("A"))).projectID, projectID);
    EXPECT_NE(ProjectMetadata::read(fixture.path(QStringLiteral("A copy"))).projectID, projectID);
    EXPECT_EQ(manifestID(fixture.path(QStringLiteral("A/One.quorvel"))), boardID);
    // Resolving the project also rekeys the boards listed in the copy; with the project id alone
    // changed, the next scan would find duplicate boards.
    EXPECT_NE(manifestID(fixture.path(QStringLiteral("A copy/One.quorvel"))), boardID);
    // The hidden package keeps the old id, and that raises no new conflict, because hidden
    // packages are not listed as boards.
    EXPECT_EQ(manifestID(fixture.path(QStringLiteral("A copy/.staging.quorvel"))), boardID);
    EXPECT_EQ(store.projects().size(), 2);
}

TEST(WorkspaceScan, ResolvingAProjectCopyNeverRekeysThroughALink)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("A"));
    const QString original = fixture.path(QStringLiteral("A/One.quorvel"));
    const QUuid boardID = fixture.makeBoard(original);
    WorkspaceStore& store = fixture.open();

    PackageFiles::copyTree(fixture.path(QStringLiteral("A")), fixture.path(QStringLiteral("A copy")));
    // The link leads from the copied project back into the original package, so a rekey that
    // followed it would rewrite the very board that has to keep its identity.
    ASSERT_TRUE(QFile::link(original, fixture.path(QStringLiteral("A copy/Linked.quorvel"))));
    store.refresh();
    ASSERT_TRUE(store.duplicateConflict());
    // Stops here if the conflict names the other folder, since the checks below rely on this one
    // being rekeyed.
    ASSERT_EQ(store.duplicateConflict()->copyURL, fixture.path(QStringLiteral("A copy")));

    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_EQ(manifestID(original), boardID);
    // The database is checked as well as the manifest, because a rekey writes to both and either
    // write could go through the link.
    EXPECT_EQ(boardIdInDatabase(original), uuidText(boardID));
    EXPECT_NE(manifestID(fixture.path(QStringLiteral("A copy/One.quorvel"))), boardID);
    EXPECT_FALSE(store.duplicateConflict());
}

TEST(WorkspaceScan, ACopyOfTheWaitingRoomIsADuplicateToo)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Refs"));
    WorkspaceStore& store = fixture.open();
    const BoardInfo inbox = *store.inbox();
    // The Waiting Room lies outside the projects, so its id has to be compared with the boards
    // inside them for this copy to be noticed.
    PackageFiles::copyTree(inbox.url, fixture.path(QStringLiteral("Refs/Inbox.quorvel")));
    store.refresh();

    ASSERT_TRUE(store.duplicateConflict());
    EXPECT_EQ(store.duplicateConflict()->originalURL, inbox.url);
    EXPECT_EQ(store.duplicateConflict()->copyURL, fixture.path(QStringLiteral("Refs/Inbox.quorvel")));
    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_EQ(manifestID(inbox.url), inbox.id);
    // Compares the whole record, not just the id, so the Waiting Room must come through the rekey
    // unchanged.
    EXPECT_EQ(store.inbox(), inbox);
    EXPECT_EQ(store.projects().first().boards.size(), 1);
    EXPECT_NE(store.projects().first().boards.first().id, inbox.id);
}

TEST(WorkspaceScan, ARestoredWaitingRoomKeepsItsIdentityOverAListedCopy)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Refs"));
    WorkspaceStore& store = fixture.open();
    const BoardInfo inbox = *store.inbox();
    // The package strays into a project, where the next tree lists it...
    const QString stray = fixture.path(QStringLiteral("Refs/Inbox.quorvel"));
    ASSERT_TRUE(QDir().rename(inbox.url, stray));
    store.refresh();
    // The workspace file still names this id, but a board that lies in a project does not serve as
    // the Waiting Room.
    ASSERT_FALSE(store.inbox());
    ASSERT_EQ(store.projects().first().boards.size(), 1);
    // ...and a copy is put back into the system folder.
    PackageFiles::copyTree(stray, inbox.url);
    store.refresh();

    ASSERT_TRUE(store.duplicateConflict());
    // Elsewhere the package that stayed where the last listing saw it counts as the original,
    // which would favour the stray here. The Waiting Room's own place outranks that rule;
    // otherwise resolving would rekey the restored package and the workspace file would name a
    // board that is no longer there.
    EXPECT_EQ(store.duplicateConflict()->originalURL, inbox.url);
    EXPECT_EQ(store.duplicateConflict()->copyURL, stray);
    awaitResult(store.resolveDuplicateAsCopy());
    EXPECT_EQ(store.inbox(), inbox);
    EXPECT_FALSE(store.inboxError());
    EXPECT_NE(manifestID(stray), inbox.id);
}

TEST(WorkspaceScan, AMissingWorkspaceFolderIsReported)
{
    WorkspaceFixture fixture;
    WorkspaceStore& store = fixture.open();
    // Removed after opening, so the store has to notice the loss during a rescan.
    QDir(fixture.root()).removeRecursively();
    store.refresh();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Choose a workspace folder to continue."));
    // Creating a project is refused with the same message rather than bringing the missing root
    // back.
    EXPECT_EQ(failureOf(store.createProject(QStringLiteral("Ideas"))), QStringLiteral("Choose a workspace folder to continue."));
}

} // namespace
} // namespace quorvel::testing
