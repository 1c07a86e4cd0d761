/*
 * Exercises creating, importing, duplicating, renaming, moving, sharing and deleting boards
 * through a WorkspaceStore, and compares what the store reports with what is on disk. The shared
 * setup writes two projects and one board before the store opens, so the store finds them by
 * scanning. Operations hand back a pending result: awaitResult yields the value of a successful
 * one, failureOf the message of a refused one. The fixture's package access records its steps and
 * can fail at a named one, and its sessions object logs calls for open boards, which makes
 * rollback and step order observable.
 */
#include "workspace_test_support.h"

#include "store/damaged_package.h"
#include "store/store_test_support.h"

#include "platform/uuid_text.h"
#include "platform/database.h"
#include "store/board_store.h"
#include "workspace/workspace_folder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The tests compare these two texts in full, so a change of wording in the store has to be
// repeated here.
const QString unavailable = QStringLiteral("Choose a workspace folder to continue.");
const QString inboxImmovable = QStringLiteral("The Waiting Room can't be renamed, moved or deleted.");

// Hidden entries are included so that a staged package with a leading dot would show up as a
// leftover. Sorting by name lets callers compare with a fixed list; "Moodboard 2.quorvel" precedes
// "Moodboard.quorvel" because a space sorts before a dot.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}


class BoardOperations : public ::testing::Test {
protected:
    // The projects and the board must exist before open(), because nothing here refreshes the
    // store afterwards. Refs stays closed unless a test adds its id to the open sessions.
    void SetUp() override
    {
        projectID = fixture.makeProject(QStringLiteral("Studio"));
        otherID = fixture.makeProject(QStringLiteral("Archive"));
        refsID = fixture.makeBoard(fixture.path(QStringLiteral("Studio/Refs.quorvel")), QStringLiteral("Refs"));
        fixture.open();
    }

    WorkspaceStore& store() { return fixture.store(); }
    // With no name this gives the project folder itself with a trailing slash, which is the form
    // passed to entries().
    QString studio(const QString& name = {}) const { return fixture.path(QStringLiteral("Studio/") + name); }

    WorkspaceFixture fixture;
    // Identities written to disk by the setup: projectID belongs to Studio, otherID to Archive,
    // and refsID to the one board, in Studio.
    QUuid projectID;
    QUuid otherID;
    QUuid refsID;
};

// The number goes into the package name and the listed title, while the database keeps the title
// that was asked for.
TEST_F(BoardOperations, CreateNumbersTakenNamesAndKeepsTheStoredTitle)
{
    awaitResult(store().createBoard(QStringLiteral("Moodboard"), projectID));
    // Trimming happens before the search for a free name: "  Moodboard " becomes "Moodboard",
    // which the first board holds, so this one gets number 2 and the next one number 3.
    const BoardInfo second = awaitResult(store().createBoard(QStringLiteral("  Moodboard "), projectID));
    const BoardInfo third = awaitResult(store().createBoard(QStringLiteral("Moodboard"), projectID));
    EXPECT_EQ(second.title, QStringLiteral("Moodboard 2"));
    EXPECT_EQ(third.title, QStringLiteral("Moodboard 3"));
    EXPECT_EQ(third.url, studio(QStringLiteral("Moodboard 3.quorvel")));
    EXPECT_EQ(third.projectID, projectID);
    // The third board is listed as "Moodboard 3", yet its database holds the unnumbered title.
    EXPECT_EQ(boardTitleInDatabase(third.url), QStringLiteral("Moodboard"));
    EXPECT_EQ(manifestID(third.url), third.id);
    EXPECT_TRUE(fixture.board(QStringLiteral("Moodboard 3")));
    // Nothing hidden is left behind.
    EXPECT_EQ(entries(studio()), (QStringList{QStringLiteral(".quorvel-project.json"), QStringLiteral("Moodboard 2.quorvel"),
                                     QStringLiteral("Moodboard 3.quorvel"), QStringLiteral("Moodboard.quorvel"),
                                     QStringLiteral("Refs.quorvel")}));
}

TEST_F(BoardOperations, CreateRefusesBeforeTouchingAnything)
{
    // This listing covers only the top level of the workspace, which is where a stray new project
    // would appear.
    const QStringList before = entries(fixture.root());
    EXPECT_EQ(failureOf(store().createBoard(QStringLiteral("a/b"), std::nullopt)),
        QStringLiteral("Choose a short name without slashes, colons, or a leading dot"));
    // The name is acceptable here, so the refusal can only come from the project id, which belongs
    // to no project.
    EXPECT_EQ(failureOf(store().createBoard(QStringLiteral("Ok"), makeUuid())), unavailable);
    EXPECT_EQ(entries(fixture.root()), before);

    // From here on the package step of this name fails, after the name and the project have
    // already been accepted.
    fixture.packages->failing = QStringLiteral("createEmpty");
    const qint64 revision = store().treeRevision();
    EXPECT_TRUE(failureOf(store().createBoard(QStringLiteral("Broken"), projectID)));
    EXPECT_EQ(entries(studio()), (QStringList{QStringLiteral(".quorvel-project.json"), QStringLiteral("Refs.quorvel")}));
    // An unchanged revision shows that a failed creation does not report a change to the tree.
    EXPECT_EQ(store().treeRevision(), revision);
}

// A caller that records its intent first names the board before it exists;
// an id the workspace already holds is refused with nothing written.
TEST_F(BoardOperations, CreateTakesAnIdChosenInAdvance)
{
    const QUuid chosen = makeUuid();
    const BoardInfo board = awaitResult(store().createBoard(QStringLiteral("Planned"), projectID, chosen));
    // The chosen id has to reach the returned value, the manifest and the scanned tree alike, or a
    // caller that recorded it beforehand could not find its board again.
    EXPECT_EQ(board.id, chosen);
    EXPECT_EQ(manifestID(board.url), chosen);
    ASSERT_TRUE(fixture.board(QStringLiteral("Planned")));
    EXPECT_EQ(fixture.board(QStringLiteral("Planned"))->id, chosen);

    const QStringList before = entries(studio());
    EXPECT_TRUE(failureOf(store().createBoard(QStringLiteral("Again"), projectID, chosen)));
    // A null id passed explicitly is refused; it is not treated like an omitted argument, for
    // which the store picks an id.
    EXPECT_TRUE(failureOf(store().createBoard(QStringLiteral("Blank"), projectID, QUuid())));
    EXPECT_EQ(entries(studio()), before);
}

// Uses a bare fixture instead of the shared setup, because the case needs a workspace without
// projects.
TEST(BoardCreation, WithoutProjectsMakesUntitledProject)
{
    WorkspaceFixture fixture;
    // A plain folder without a project file is not listed as a project, but it still occupies the
    // name, so the automatic project becomes "Untitled Project 2".
    QDir().mkpath(fixture.path(QStringLiteral("Untitled Project")));
    WorkspaceStore& store = fixture.open();
    const BoardInfo board = awaitResult(store.createBoard(QStringLiteral("First"), std::nullopt));
    // Stops the test on a wrong count, since first() on an empty list is not allowed.
    ASSERT_EQ(store.projects().size(), 1);
    EXPECT_EQ(store.projects().first().name, QStringLiteral("Untitled Project 2"));
    EXPECT_EQ(board.projectID, store.projects().first().id);
}

// The imported board is named after its package file, not after its stored title: "Refs" is taken
// in Studio, so it becomes "Refs 2", while "Outside title" stays in the database.
TEST_F(BoardOperations, ImportCopiesUnderANewIdentity)
{
    const QString source = fixture.outside(QStringLiteral("Refs.quorvel"));
    const QUuid sourceID = fixture.makeBoard(source, QStringLiteral("Outside title"));
    const BoardInfo imported = awaitResult(store().importBoard(source, projectID));
    EXPECT_EQ(imported.title, QStringLiteral("Refs 2"));
    EXPECT_NE(imported.id, sourceID);
    EXPECT_EQ(manifestID(imported.url), imported.id);
    // The identity is stored twice, in the manifest and in the database, and an import has to
    // replace both.
    EXPECT_EQ(boardIdInDatabase(imported.url), uuidText(imported.id));
    EXPECT_EQ(boardTitleInDatabase(imported.url), QStringLiteral("Outside title"));
    // The new id is written to the copy only; the source keeps its own.
    EXPECT_EQ(manifestID(source), sourceID);
    EXPECT_TRUE(fixture.board(QStringLiteral("Refs 2")));

    // A package already in the workspace can be imported as a second board.
    const BoardInfo again = awaitResult(store().importBoard(studio(QStringLiteral("Refs.quorvel")), projectID));
    EXPECT_EQ(again.title, QStringLiteral("Refs 3"));
    EXPECT_EQ(manifestID(studio(QStringLiteral("Refs.quorvel"))), refsID);
    // Had the second import kept refsID, two packages in the workspace would now claim the same
    // board.
    EXPECT_FALSE(store().duplicateConflict());
}

// Whatever a foreign database file holds outside its live pages (freed
// pages with old contents) stays outside the workspace.
TEST_F(BoardOperations, ImportCopiesTheDatabaseThroughSqlite)
{
    const QString source = fixture.outside(QStringLiteral("Incoming.quorvel"));
    fixture.makeBoard(source);
    {
        // The inner scope closes this connection before the import reads the package.
        Database db(source + QStringLiteral("/canvas.sqlite"), DatabaseOptions{});
        // With secure_delete off, SQLite leaves the old bytes in freed pages instead of
        // overwriting them with zeros.
        db.execute(QStringLiteral("PRAGMA secure_delete=OFF"));
        // A payload of 4 MiB spreads over many pages, so freeing them leaves the file far larger
        // than its live content.
        db.execute(QStringLiteral("INSERT INTO changes (id, board_id, actor_id, group_id, kind, element_id, payload, created_at) "
                                  "VALUES ('x', 'b', 'a', 'g', 'create', 'e', ?, 0)"),
                   {QByteArray(4 * 1024 * 1024, 'J')});
        db.execute(QStringLiteral("DELETE FROM changes WHERE id='x'"));
        // Moves everything from the write-ahead log into the main file, so that the size measured
        // below includes the freed pages.
        db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
        // Confirms the starting point: without free pages in the source the checks on the copy
        // would prove nothing.
        ASSERT_GT(db.scalar(QStringLiteral("PRAGMA freelist_count")).toLongLong(), 0);
    }
    const qint64 sourceBytes = QFileInfo(source + QStringLiteral("/canvas.sqlite")).size();
    const BoardInfo imported = awaitResult(store().importBoard(source, projectID));
    const QString copy = imported.url + QStringLiteral("/canvas.sqlite");
    // A byte-for-byte copy would be as large as the source, which is over 4 MiB. A copy holding
    // only live pages has to stay below a quarter of that, a little over 1 MiB.
    EXPECT_LT(QFileInfo(copy).size(), sourceBytes / 4);
    Database db(copy, DatabaseOptions{});
    EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA freelist_count")).toLongLong(), 0);
}

// A board whose element index lost a key opens (the index is rebuilt in its
// working copy); importing it rebuilds the index the same way in the private
// copy instead of refusing it.
TEST_F(BoardOperations, ImportRepairsADamagedKeyIndexInItsCopy)
{
    const QString source = fixture.outside(QStringLiteral("Damaged.quorvel"));
    fixture.makeBoard(source);
    // Kept in a variable because its id is needed again, first to damage its index entry and later
    // to look the row up.
    const CanvasElement note = noteElement(QStringLiteral("kept"));
    {
        // The edits are saved into the package before the working copy is discarded; in the other
        // order they would be lost with it. The scope then releases the store before the file is
        // altered.
        const std::shared_ptr<BoardStore> board = BoardStore::open(source);
        board->commit({note, noteElement(QStringLiteral("second"), 300)}, 1, QUuid::createUuid());
        board->saveNow();
        board->discardWorkingCopy();
    }
    // Changes the key only in the index SQLite made for the table's first unique constraint. The
    // row in the table stays intact, so the index can be rebuilt from it.
    corruptIndex(source, QStringLiteral("sqlite_autoindex_elements_1"), uuidText(note.id).toLatin1(), alteredKey(note.id));
    // Has to hold before the import, otherwise a clean result afterwards would not show a repair.
    ASSERT_ANY_THROW(BoardStore::validatePackage(source, true)) << "the damage shows in a full check";

    const BoardInfo imported = awaitResult(store().importBoard(source, projectID));
    EXPECT_NO_THROW(BoardStore::validatePackage(imported.url, true));
    // Both notes have to survive, so the repair may not drop the row whose key was lost.
    EXPECT_EQ(scalarOf(databaseOf(imported.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE deleted_at IS NULL")), 2);
    // A lookup by id goes through the index. With the altered key it could miss the row even
    // though the table still holds it, so this checks more than the count above.
    EXPECT_EQ(scalarOf(databaseOf(imported.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1'").arg(uuidText(note.id))), 1)
        << "the index finds the element again";
    EXPECT_ANY_THROW(BoardStore::validatePackage(source, true)) << "the source package is left as it was";
}

TEST_F(BoardOperations, FailedImportLeavesNothingInTheProject)
{
    const QString source = fixture.outside(QStringLiteral("Incoming.quorvel"));
    fixture.makeBoard(source);
    // The two steps fail at different points of an import, and the expected folder content is the
    // same after each, so the second round starts from the same state as the first.
    for (const QString& step : {QStringLiteral("validate"), QStringLiteral("strip")}) {
        fixture.packages->failing = step;
        EXPECT_TRUE(failureOf(store().importBoard(source, projectID))) << step.toStdString();
        EXPECT_EQ(entries(studio()), (QStringList{QStringLiteral(".quorvel-project.json"), QStringLiteral("Refs.quorvel")}))
            << step.toStdString();
    }
    // A foreign package whose schema carries code is refused.
    fixture.packages->failing.clear();
    {
        // The injected failure is cleared by now, so the refusal below can only be caused by the
        // trigger.
        Database db(source + QStringLiteral("/canvas.sqlite"), DatabaseOptions{});
        // With this trigger in place, a later update of the board row would empty the elements
        // table.
        db.execute(QStringLiteral("CREATE TRIGGER sneaky AFTER UPDATE ON board BEGIN DELETE FROM elements; END"));
    }
    EXPECT_TRUE(failureOf(store().importBoard(source, projectID)));
    // The two entries are the project file and Refs.quorvel.
    EXPECT_EQ(entries(studio()).size(), 2);
}

TEST_F(BoardOperations, ImportCopiesNothingThatIsNotABoardPackage)
{
    // Importing the workspace folder would otherwise copy it into itself.
    std::optional<QString> notABoard;
    // The expected message is taken from reading the manifest of the same folder, so the test does
    // not depend on its wording.
    try {
        manifestID(fixture.root());
    } catch (const std::exception& failure) {
        notABoard = errorMessageOf(failure);
    }
    ASSERT_TRUE(notABoard);
    // Drops the calls recorded so far, leaving only those made by the import.
    fixture.packages->calls.clear();
    EXPECT_EQ(failureOf(store().importBoard(fixture.root(), projectID)), notABoard);
    // A single "validate" means the source was rejected before any copying step was reached.
    EXPECT_EQ(fixture.packages->calls, QStringList{QStringLiteral("validate")}) << "only the source was looked at";
    EXPECT_EQ(entries(studio()), (QStringList{QStringLiteral(".quorvel-project.json"), QStringLiteral("Refs.quorvel")}));
}

// The suffix " Copy" comes first and the number after it: the second duplicate finds "Refs Copy"
// taken and becomes "Refs Copy 2".
TEST_F(BoardOperations, DuplicateNumbersCopiesBesideTheBoard)
{
    const BoardInfo first = awaitResult(store().duplicateBoard(refsID));
    const BoardInfo second = awaitResult(store().duplicateBoard(refsID));
    EXPECT_EQ(first.title, QStringLiteral("Refs Copy"));
    EXPECT_EQ(second.title, QStringLiteral("Refs Copy 2"));
    EXPECT_EQ(first.projectID, projectID);
    EXPECT_NE(first.id, refsID);
    EXPECT_EQ(manifestID(first.url), first.id);
    EXPECT_EQ(manifestID(studio(QStringLiteral("Refs.quorvel"))), refsID);
    // Studio is last in the list although it was made before Archive. Its three boards are Refs
    // and the two copies.
    EXPECT_EQ(store().projects().last().boards.size(), 3);
}

TEST_F(BoardOperations, FailedDuplicateLeavesNoSecondIdentity)
{
    // A duplicate left behind by either step could still carry the id of the original, so the
    // folder has to be back to one package each time.
    for (const QString& step : {QStringLiteral("strip"), QStringLiteral("validate")}) {
        fixture.packages->failing = step;
        EXPECT_TRUE(failureOf(store().duplicateBoard(refsID)));
        EXPECT_EQ(entries(studio()), (QStringList{QStringLiteral(".quorvel-project.json"), QStringLiteral("Refs.quorvel")}));
    }
    fixture.packages->failing.clear();
    // Scans the disk again, so that a second package with the same id would be noticed now and not
    // only at the next opening.
    store().refresh();
    EXPECT_FALSE(store().duplicateConflict());
}

TEST_F(BoardOperations, TheWaitingRoomAndLooseBoardsAreRefused)
{
    // The checks that follow address the Waiting Room by id, exactly like an ordinary board.
    // Duplicating it has a message of its own; renaming, moving and deleting share one.
    const QUuid inbox = store().inbox()->id;
    EXPECT_EQ(failureOf(store().duplicateBoard(inbox)), QStringLiteral("The Waiting Room can't be duplicated."));
    EXPECT_EQ(failureOf(store().renameBoard(inbox, QStringLiteral("Mine"))), inboxImmovable);
    EXPECT_EQ(failureOf(store().moveBoard(inbox, otherID)), inboxImmovable);
    EXPECT_EQ(failureOf(store().deleteBoard(inbox)), inboxImmovable);
    // A fresh id matches no board in the tree. The share below uses a valid outside destination,
    // so there too the board is the reason for the refusal.
    EXPECT_EQ(failureOf(store().duplicateBoard(makeUuid())), unavailable);
    EXPECT_EQ(failureOf(store().shareBoard(makeUuid(), fixture.outside(QStringLiteral("X.quorvel")))), unavailable);
    // The Waiting Room can be shared.
    awaitResult(store().shareBoard(inbox, fixture.outside(QStringLiteral("Inbox copy.quorvel"))));
    EXPECT_NE(manifestID(fixture.outside(QStringLiteral("Inbox copy.quorvel"))), QUuid());
}

TEST_F(BoardOperations, RenameMovesThePackageAndRetitlesIt)
{
    const qint64 revision = store().treeRevision();
    // Trimmed, " Refs " equals the present name, so the rename ends without moving anything.
    awaitResult(store().renameBoard(refsID, QStringLiteral(" Refs ")));
    EXPECT_EQ(store().treeRevision(), revision); // same name: nothing happens

    awaitResult(store().renameBoard(refsID, QStringLiteral("Palette")));
    const QString moved = studio(QStringLiteral("Palette.quorvel"));
    EXPECT_TRUE(QDir(moved).exists());
    EXPECT_FALSE(QDir(studio(QStringLiteral("Refs.quorvel"))).exists());
    // A rename replaces the stored title as well, unlike a move, which leaves it alone.
    EXPECT_EQ(boardTitleInDatabase(moved), QStringLiteral("Palette"));
    EXPECT_EQ(manifestID(moved), refsID);
    // Uses the standard package access rather than the fixture's, to show that the package is
    // still valid after its database was edited in place.
    EXPECT_NO_THROW(BoardPackageAccess::standard()->validate(moved, false));
    EXPECT_TRUE(fixture.board(QStringLiteral("Palette")));

    fixture.makeBoard(studio(QStringLiteral("Taken.quorvel")));
    store().refresh();
    // A taken name is refused here, not numbered as it is for creation and moving. The two checks
    // after it show that neither the folder nor the title was changed on the way.
    EXPECT_TRUE(failureOf(store().renameBoard(refsID, QStringLiteral("Taken"))));
    EXPECT_TRUE(QDir(moved).exists());
    EXPECT_EQ(boardTitleInDatabase(moved), QStringLiteral("Palette"));
}

TEST_F(BoardOperations, RenamingAnOpenBoardSavesMovesAndRetitlesThroughItsStore)
{
    // Marks the board as open, which sends saving and retitling through its session.
    fixture.sessions->open.insert(refsID);
    awaitResult(store().renameBoard(refsID, QStringLiteral("Open")));
    // The session log identifies a board by the first eight characters of its id.
    const QString id = uuidText(refsID).left(8);
    // Scans started by folder watching may add "updateURL" entries at any
    // point, so the operation's own order is checked without them.
    const QStringList& log = fixture.sessions->log;
    QStringList steps;
    for (const QString& entry : log) {
        if (!entry.startsWith(QStringLiteral("updateURL ")))
            steps.append(entry);
    }
    // The hold encloses the whole operation, and the save comes first so that pending edits travel
    // with the package.
    EXPECT_EQ(steps.mid(0, 4), (QStringList{QStringLiteral("hold ") + id, QStringLiteral("save ") + id,
                                   QStringLiteral("renameTitle:Open ") + id, QStringLiteral("release ") + id}));
    // The store follows the package to its new place before it is retitled.
    const qsizetype saved = log.indexOf(QStringLiteral("save ") + id);
    const qsizetype retitled = log.indexOf(QStringLiteral("renameTitle:Open ") + id);
    // The slice runs from the save up to the retitling. An update logged only after it would mean
    // the title was written while the store still pointed at the old path.
    EXPECT_TRUE(log.mid(saved, retitled - saved).contains(QStringLiteral("updateURL ") + id));
    EXPECT_EQ(fixture.sessions->locations.value(refsID), studio(QStringLiteral("Open.quorvel")));
    // Each hold has to be matched by a release, otherwise the count would stay above zero.
    EXPECT_EQ(fixture.sessions->holds, 0);
}

// Archive already has a Refs, so the arriving package becomes "Refs 2.quorvel" while its database
// keeps "Refs".
TEST_F(BoardOperations, MoveNumbersAndKeepsTheStoredTitle)
{
    fixture.makeBoard(fixture.path(QStringLiteral("Archive/Refs.quorvel")));
    store().refresh();
    awaitResult(store().moveBoard(refsID, otherID));
    const QString moved = fixture.path(QStringLiteral("Archive/Refs 2.quorvel"));
    EXPECT_TRUE(QDir(moved).exists());
    EXPECT_EQ(boardTitleInDatabase(moved), QStringLiteral("Refs"));
    const std::optional<BoardInfo> listed = fixture.board(QStringLiteral("Refs 2"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->projectID, otherID);

    const qint64 revision = store().treeRevision();
    // The board is already in this project. The move has to end early, or it could take its own
    // name for a taken one and be renumbered.
    awaitResult(store().moveBoard(refsID, otherID));
    EXPECT_EQ(store().treeRevision(), revision);
    EXPECT_EQ(failureOf(store().moveBoard(refsID, makeUuid())), unavailable);
}

TEST_F(BoardOperations, ShareWritesACheckedCopyAndNeverDestroysWhatItReplaces)
{
    const QString target = fixture.outside(QStringLiteral("Shared.quorvel"));
    fixture.packages->calls.clear();
    awaitResult(store().shareBoard(refsID, target));
    // A shared copy keeps the id of the board, in contrast to an import or a duplicate.
    EXPECT_EQ(manifestID(target), refsID);
    // A closed board's copy loses its transfer history as an open one's does.
    EXPECT_TRUE(fixture.packages->calls.contains(QStringLiteral("strip")));
    EXPECT_TRUE(fixture.packages->calls.contains(QStringLiteral("export")));
    const qint64 revision = store().treeRevision();

    // Sharing again replaces the earlier copy, which goes to the Trash.
    awaitResult(store().shareBoard(refsID, target));
    // Only one entry, because the first share found nothing at the target to replace.
    EXPECT_EQ(fixture.trashed, QStringList{target});
    EXPECT_EQ(manifestID(target), refsID);
    // The copies lie outside the workspace, so sharing does not count as a change to its tree.
    EXPECT_EQ(store().treeRevision(), revision);

    const QString refusedInside = QStringLiteral("The board file is invalid: Choose a different destination from a board in this workspace");
    EXPECT_EQ(failureOf(store().shareBoard(refsID, studio(QStringLiteral("Refs.quorvel")))), refusedInside);
    EXPECT_EQ(failureOf(store().shareBoard(refsID, store().inbox()->url)), refusedInside);
    // Nothing exists at this path yet, so the refusal depends on the location and not on hitting
    // an existing board.
    EXPECT_EQ(failureOf(store().shareBoard(refsID, studio(QStringLiteral("New.quorvel")))), refusedInside);
    // The link lies outside but leads to a package inside, so comparing the path text alone would
    // let it through.
    QFile::link(studio(QStringLiteral("Refs.quorvel")), fixture.outside(QStringLiteral("Link.quorvel")));
    EXPECT_EQ(failureOf(store().shareBoard(refsID, fixture.outside(QStringLiteral("Link.quorvel")))), refusedInside);

    // Ordinary folders and names without the package extension are refused.
    QDir().mkpath(fixture.outside(QStringLiteral("Photos.quorvel")));
    // The folder has the right extension but is no board package, so it must be neither replaced
    // nor moved to the Trash.
    writeFileBytes(fixture.outside(QStringLiteral("Photos.quorvel/holiday.jpg")), "jpeg");
    EXPECT_TRUE(failureOf(store().shareBoard(refsID, fixture.outside(QStringLiteral("Photos.quorvel")))));
    EXPECT_EQ(readFileBytes(fixture.outside(QStringLiteral("Photos.quorvel/holiday.jpg"))), "jpeg");
    EXPECT_TRUE(failureOf(store().shareBoard(refsID, fixture.outside(QStringLiteral("Documents")))));

    // A failed share leaves no staged copy behind.
    fixture.packages->failing = QStringLiteral("export");
    EXPECT_TRUE(failureOf(store().shareBoard(refsID, fixture.outside(QStringLiteral("Fails.quorvel")))));
    // The listing includes hidden entries, so a staged copy with the extension in its name would
    // appear here next to the three known ones.
    EXPECT_EQ(entries(fixture.outside(QString())).filter(QStringLiteral(".quorvel")),
        (QStringList{QStringLiteral("Link.quorvel"), QStringLiteral("Photos.quorvel"), QStringLiteral("Shared.quorvel")}));
}

TEST_F(BoardOperations, DeleteTrashesThePackageAndForgetsTheBoard)
{
    fixture.sessions->open.insert(refsID);
    // First attempt: the Trash refuses the package, and the board has to remain usable and open.
    fixture.trashRefuses = true;
    EXPECT_TRUE(failureOf(store().deleteBoard(refsID)));
    EXPECT_TRUE(QDir(studio(QStringLiteral("Refs.quorvel"))).exists());
    const QString id = uuidText(refsID).left(8);
    // Metadata work was stopped for the deletion and has to be resumed once the deletion fails.
    EXPECT_TRUE(fixture.sessions->log.contains(QStringLiteral("resumeMetadata ") + id));
    EXPECT_FALSE(fixture.sessions->log.contains(QStringLiteral("remove ") + id));
    EXPECT_TRUE(fixture.sessions->isOpen(refsID));

    fixture.sessions->log.clear();
    fixture.trashRefuses = false;
    awaitResult(store().deleteBoard(refsID));
    EXPECT_EQ(fixture.trashed, QStringList{studio(QStringLiteral("Refs.quorvel"))});
    // The save precedes the trashing so that the trashed package holds the latest edits. The
    // refused attempt above logged no "remove", which shows that the session is let go only after
    // the Trash has accepted the package.
    EXPECT_EQ(fixture.sessions->log.mid(0, 6), (QStringList{QStringLiteral("hold ") + id, QStringLiteral("stopMetadata ") + id,
                                         QStringLiteral("save ") + id, QStringLiteral("remove ") + id,
                                         QStringLiteral("discard ") + id, QStringLiteral("release ") + id}));
    EXPECT_FALSE(fixture.board(QStringLiteral("Refs")));
}

TEST_F(BoardOperations, DeletingAClosedBoardRemovesItsWorkingCopyAndCamera)
{
    // Supplies only the folder and the defaults. It is declared before the store, so it outlives
    // the store that uses its raw defaults pointer.
    WorkspaceFixture plain;
    plain.makeProject(QStringLiteral("P"));
    const QUuid id = plain.makeBoard(plain.path(QStringLiteral("P/B.quorvel")));
    WorkspaceServices services;
    services.defaults = plain.defaults.get();
    // Stands in for the system Trash by deleting the folder outright; its result tells the store
    // whether that worked.
    services.moveToTrash = [](const QString& path) { return QDir(path).removeRecursively(); };
    std::unique_ptr<WorkspaceStore> store = WorkspaceStore::openFolder(plain.root(), services);
    // The location follows from the board id alone, so it can be found without the board being
    // open.
    const QString working = BoardStore::workingDirectoryFor(id);
    // The content is no valid database, so the cleanup has to work without opening it.
    writeFileBytes(working + QStringLiteral("/canvas.sqlite"), "left behind");
    // The camera position is kept in the standard defaults, not in those passed with the services,
    // so the test writes and checks it there.
    UserDefaults::standard().setValue(QStringLiteral("quorvel.camera.") + uuidText(id), QJsonValue(1));
    awaitResult(store->deleteBoard(id));
    EXPECT_FALSE(QDir(working).exists());
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("quorvel.camera.") + uuidText(id)));
}

} // namespace
} // namespace quorvel::testing
