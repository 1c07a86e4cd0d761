/*
 * Checks that refreshing a reference index brings it in line with a workspace of boards, open ones
 * held in live stores and closed ones saved as packages, and that a refresh with nothing new
 * writes nothing. The tests fill an index, change a board or its listing, refresh again, and judge
 * the outcome by the run's report, the fingerprints, the SQL rows and what a search finds. Later
 * tests pass the search to the refresh itself, as a callback that follows it or as a quick answer
 * on the calling thread. Where a store or the index has to be busy, a promise holds it, and it is
 * released before any assertion that can leave the test.
 */
#include "search_test_support.h"

#include "platform/uuid_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The content table is joined to refs by this number, so a reference that keeps its rowid across a
// refresh keeps its ties to such rows.
qint64 rowidOf(ReferenceIndex& index, const QString& id)
{
    return index.database()->read([&](Database& db) { return db.scalar(QStringLiteral("SELECT rowid FROM refs WHERE id=?"), {id}).toLongLong(); });
}

} // namespace

// One open board with three references and two closed boards with one and two: the totals of 3
// boards and 6 references in the tests come from here.
class Reconciling : public ::testing::Test {
protected:
    SearchWorkspace ws;
    // Members are initialised in the order they are declared, so the workspace has to stand above
    // the boards added to it.
    BoardInfo open = ws.addBoard(QStringLiteral("Open"));
    BoardInfo closedA = ws.addBoard(QStringLiteral("Closed A"));
    BoardInfo closedB = ws.addBoard(QStringLiteral("Closed B"));
    // Kept as a member of its own so that a test can name the element by its id; the list below
    // holds a copy with the same id.
    CanvasElement edited = note(QStringLiteral("first draft"), 0, 0);
    QList<CanvasElement> openElements{edited, note(QStringLiteral("second"), 400, 0), image(qRgb(200, 10, 10), 0, 300)};

    void SetUp() override
    {
        // The last argument leaves the board open, with its store in ws.stores; the two boards
        // after it are only saved.
        ws.write(open, openElements, true);
        ws.write(closedA, {note(QStringLiteral("alpha"))});
        ws.write(closedB, {note(QStringLiteral("beta")), link(QStringLiteral("https://b.example/"), QStringLiteral("Bee"))});
    }
};

TEST_F(Reconciling, FirstRunProjectsEveryBoardAndASecondRunWritesNothing)
{
    ReferenceIndex index(ws.indexPath());
    const ReconcileReport first = reconcileWith(index, ws);
    EXPECT_EQ(first.rewritten.size(), 3);
    EXPECT_TRUE(first.failures.isEmpty());
    // 3 elements of the open board, 1 of the first closed board and 2 of the second.
    EXPECT_EQ(index.recordCount(), 6);
    EXPECT_EQ(index.fingerprints().size(), 3);
    // The prefix tells which source the rows were read from: the running store of an open board,
    // or the saved package of a closed one.
    EXPECT_TRUE(index.fingerprints().value(open.id).startsWith(QStringLiteral("live:")));
    EXPECT_TRUE(index.fingerprints().value(closedA.id).startsWith(QStringLiteral("saved:")));

    // The database's own change count also catches a write that the report does not mention.
    const qint64 before = index.totalChanges();
    const ReconcileReport second = reconcileWith(index, ws);
    EXPECT_TRUE(second.rewritten.isEmpty());
    EXPECT_EQ(index.totalChanges(), before);
}

TEST_F(Reconciling, OneEditedNoteChangesOneRowAndKeepsRowids)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    // All three rowids are noted before the edit, so the check covers the edited reference as well
    // as its neighbours.
    QHash<QString, qint64> rowids;
    for (const CanvasElement& element : openElements) {
        const QString id = ReferenceRecord::composeID(open.id, element.id);
        rowids.insert(id, rowidOf(index, id));
    }
    // Only the kind of the first element is replaced in this copy; its id stays, so the reference
    // is composed to the same id before and after.
    QList<CanvasElement> changed = openElements;
    changed[0].kind = CanvasElementKind::note(QStringLiteral("final words"));
    ws.stores.value(open.id)->commit(changed, ++ws.serial, QUuid::createUuid());

    // Temporary triggers belong to the connection that made them, so they see what the index
    // writes through this database and leave the file's own schema alone. They are set up after
    // the first fill, so its inserts are not counted.
    index.database()->write([](Database& db) {
        db.executeScript(QStringLiteral(
            "CREATE TEMP TABLE touched(id TEXT);"
            "CREATE TEMP TRIGGER touch_insert AFTER INSERT ON refs BEGIN INSERT INTO touched VALUES(new.id); END;"
            "CREATE TEMP TRIGGER touch_update AFTER UPDATE ON refs BEGIN INSERT INTO touched VALUES(new.id); END;"
            "CREATE TEMP TRIGGER touch_delete AFTER DELETE ON refs BEGIN INSERT INTO touched VALUES(old.id); END;"));
    });
    reconcileWith(index, ws);
    const QString id = ReferenceRecord::composeID(open.id, edited.id);
    EXPECT_EQ(index.record(id)->canvasText, QStringLiteral("final words"));
    // The edited reference is among these: its row has to be changed in place, since one deleted
    // and inserted again could come back under another rowid.
    for (auto it = rowids.cbegin(); it != rowids.cend(); ++it)
        EXPECT_EQ(rowidOf(index, it.key()), it.value());
    // DISTINCT lets one reference be written in several steps; what counts is that no other
    // reference appears.
    const QStringList touched = index.database()->read([](Database& db) {
        QStringList ids;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT DISTINCT id FROM touched")))
            ids.append(row.text(QStringLiteral("id")));
        return ids;
    });
    EXPECT_EQ(touched, QStringList{id});
    // The new word has to be found and the old one gone: a full-text row that was added to without
    // taking out its former words would still match 'draft'.
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_fts"), QStringLiteral("refs_fts MATCH 'final'")), 1);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_fts"), QStringLiteral("refs_fts MATCH 'draft'")), 0);
}

TEST_F(Reconciling, ARemovedBoardLeavesNoRowInAnyTable)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    ws.close(open);
    // Leaving the list is what makes the board removed for the index.
    ws.boards.removeAll(open);
    reconcileWith(index, ws);
    // What stays is the note of the first closed board and the note and link of the second.
    EXPECT_EQ(index.recordCount(), 3);
    const QString board = uuidText(open.id);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs"), QStringLiteral("board='%1'").arg(board)), 0);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs")), 3);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_content")), 3);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_fts")), 3);
    // One fewer than the other tables, because the link has no row among the note texts.
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_note_fts")), 2);
    EXPECT_EQ(rowCount(index, QStringLiteral("ref_bounds")), 3);
    // arg() replaces the %1 and leaves the last percent sign as the SQL wildcard, so this matches
    // references whose id begins with the board's id.
    EXPECT_EQ(rowCount(index, QStringLiteral("color_families"), QStringLiteral("ref LIKE '%1%'").arg(board)), 0);
    EXPECT_EQ(rowCount(index, QStringLiteral("color_points"), QStringLiteral("ref LIKE '%1%'").arg(board)), 0);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs_colors"), QStringLiteral("ref LIKE '%1%'").arg(board)), 0);
    // No box is left without the point whose id it takes.
    EXPECT_EQ(index.database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT count(*) FROM color_boxes t LEFT JOIN color_points p ON p.id=t.id WHERE p.id IS NULL")).toLongLong();
    }), 0);
    EXPECT_FALSE(index.fingerprints().contains(open.id));
}

TEST_F(Reconciling, ABrokenBoardKeepsItsRowsAndTheOthersGoOn)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    // The fingerprint must not move when the read fails: a new one would let a later run take the
    // board as up to date while its rows are still the old ones.
    const QString oldFingerprint = index.fingerprints().value(closedA.id);
    // Damage the first closed board's database and touch both packages.
    ws.write(closedA, {});
    // The order matters: the save before it gives the run a reason to open the board, and the
    // overwritten database then makes that read fail.
    writeFileBytes(closedA.url + QStringLiteral("/canvas.sqlite"), QByteArray("not a database"));
    ws.write(closedB, {note(QStringLiteral("gamma"))});

    const ReconcileReport report = reconcileWith(index, ws);
    EXPECT_TRUE(report.failures.contains(closedA.id));
    EXPECT_TRUE(report.rewritten.contains(closedB.id));
    EXPECT_EQ(index.fingerprints().value(closedA.id), oldFingerprint);
    ReferenceQuery query;
    query.text = QStringLiteral("alpha");
    EXPECT_EQ(index.search(query).total, 1) << "the broken board's old rows stay searchable";
    query.text = QStringLiteral("gamma");
    EXPECT_EQ(index.search(query).total, 1) << "boards after the broken one are indexed";
}

TEST_F(Reconciling, AClosedBoardReplacedAtTheSameRevisionIsReadAgain)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    // Another copy of the board, saved to the same revision with other
    // content, replaces the package from outside.
    SearchWorkspace other;
    // The twin has the id and title of the closed board and differs in its place and content, so
    // its files can stand in for the board's own.
    BoardInfo twin = closedA;
    twin.url = other.folder.file(QStringLiteral("Twin.quorvel"));
    BoardStore::createEmpty(twin.url, twin.id, twin.title);
    QThread::msleep(20); // a later modification time for the replaced manifest
    other.write(twin, {note(QStringLiteral("replacement"))});
    // With different revisions the replacement would be noticed by that number alone, and the test
    // would show nothing about equal ones.
    ASSERT_EQ(BoardStore::manifest(twin.url).lastSavedRevision, BoardStore::manifest(closedA.url).lastSavedRevision);
    // QFile::copy does not overwrite an existing file, so each one is removed first.
    for (const QString& name : {QStringLiteral("manifest.json"), QStringLiteral("canvas.sqlite")}) {
        QFile::remove(closedA.url + QLatin1Char('/') + name);
        ASSERT_TRUE(QFile::copy(twin.url + QLatin1Char('/') + name, closedA.url + QLatin1Char('/') + name));
    }
    reconcileWith(index, ws);
    ReferenceQuery query;
    query.text = QStringLiteral("replacement");
    EXPECT_EQ(index.search(query).total, 1);
}

TEST_F(Reconciling, EveryCallerRefreshesFromTheOneOwnerAndFiltersByBoard)
{
    auto index = std::make_shared<ReferenceIndex>(ws.indexPath());
    index->setWorkspaceSource([this] { return ws.listing(); });
    index->refresh();
    EXPECT_EQ(index->recordCount(), 6);
    // A caller that may see only one board (an AI client with hidden
    // boards) restricts its query, never the index.
    ReferenceQuery visible;
    visible.boardIDs = QSet<QUuid>{closedB.id};
    // The note and the link of the second closed board; the other four references stay in the
    // index but out of the result.
    EXPECT_EQ(index->search(visible).total, 2);
    const qint64 before = index->totalChanges();
    index->refresh();
    EXPECT_EQ(index->totalChanges(), before);
    EXPECT_EQ(index->recordCount(), 6);
}

TEST_F(Reconciling, ABusyStoreDoesNotHoldTheIndex)
{
    ReferenceIndex index(ws.indexPath());
    std::promise<void> release;
    // A shared future can be copied into the function handed to the store, which then blocks until
    // the promise is set.
    const std::shared_future<void> released = release.get_future().share();
    (void)ws.stores.value(open.id)->run([released](BoardStore&) { released.wait(); });
    index.setWorkspaceSource([this] { return ws.listing(); });
    // The run needs the open board's store, whose turn is taken by the waiting function, so it
    // cannot finish before the release.
    QFuture<ReconcileReport> run = index.refreshAsync();

    // While the run waits for the busy store, the index answers.
    auto searched = std::async(std::launch::async, [&] {
        ReferenceQuery query;
        query.text = QStringLiteral("alpha");
        return index.search(query).total;
    });
    // The limit is there so that a search that does wait ends as a failure and not as a hang.
    const bool answered = searched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // This has to come before the assertion. ASSERT_TRUE leaves the function, and the destructor
    // of a std::async future waits for its task: a search stuck behind the store would then never
    // end.
    release.set_value();
    ASSERT_TRUE(answered) << "the search waited for the busy store";

    run.waitForFinished();
    // Once the store is free, the held run completes as an ordinary first fill.
    EXPECT_EQ(run.result().rewritten.size(), 3);
    EXPECT_EQ(index.recordCount(), 6);
}

namespace {

// A board's colour rows with its own id taken out, in a stable order, so two
// boards holding the same elements can be compared row by row.
QStringList reconcileColourRows(ReferenceIndex& index, const BoardInfo& board)
{
    // References are found by the board id their ids begin with; the id itself is not among the
    // selected columns.
    const QString prefix = uuidText(board.id);
    QStringList rows;
    index.database()->read([&](Database& db) {
        // Each line begins with the name given here, so one table's rows can be picked out of the
        // mixed list, for example with ^points:.
        const auto add = [&](const QString& table, const QString& sql) {
            for (const SqlRow& row : db.query(sql, {prefix + QLatin1Char('%')})) {
                QStringList values;
                for (int i = 0; i < row.values().size(); ++i)
                    values.append(row.values().at(i).toString());
                rows.append(table + QLatin1Char(':') + values.join(QLatin1Char('|')));
            }
        };
        add(QStringLiteral("families"), QStringLiteral("SELECT kind,family,mass,score,pending FROM color_families WHERE ref LIKE ? ORDER BY family"));
        add(QStringLiteral("points"), QStringLiteral("SELECT hex,x,y,z,coverage FROM color_points WHERE ref LIKE ? ORDER BY hex,coverage,x"));
        // A box holds no reference of its own, so its board is found through the point with the
        // same id. The numbers in ORDER BY are column positions, which sorts by colour and then by
        // all six bounds.
        add(QStringLiteral("boxes"), QStringLiteral("SELECT p.hex,t.minX,t.maxX,t.minY,t.maxY,t.minZ,t.maxZ FROM color_boxes t JOIN color_points p "
                                                    "ON p.id=t.id WHERE p.ref LIKE ? ORDER BY 1,2,3,4,5,6,7"));
    });
    return rows;
}

} // namespace

// A palette of many colours spans several multi-row batches; the closed
// board (prepared while read ahead) and the open one (prepared on the index)
// hold the same colour rows and boxes, and every colour point lies inside a
// box of its own reference.
TEST_F(Reconciling, ColourRowsAreTheSameWhetherABoardIsReadAheadOrOpen)
{
    // The first channel grows by 1/45 each step, so all 45 colours differ. The last one, i = 44,
    // is about 0.98, 0.51 and 0.29, the third channel being 44 % 7 = 2 divided by 7.
    QList<Color> colours;
    for (int i = 0; i < 45; ++i)
        colours.append(Color{i / 45.0, 1 - i / 90.0, (i % 7) / 7.0, 1});
    // Both boards get this same element, so any difference between their rows comes from the way
    // they were read.
    const CanvasElement wide = palette(QStringLiteral("Wide"), colours);
    const BoardInfo closedWide = ws.addBoard(QStringLiteral("Closed wide"));
    const BoardInfo openWide = ws.addBoard(QStringLiteral("Open wide"));
    ws.write(closedWide, {wide});
    ws.write(openWide, {wide}, true);

    ReferenceIndex index(ws.indexPath());
    const ReconcileReport report = reconcileWith(index, ws);
    EXPECT_TRUE(report.failures.isEmpty());
    const QStringList closedRows = reconcileColourRows(index, closedWide);
    // Without this and the check on the boxes, two empty lists would compare equal and the test
    // would pass on no rows at all.
    EXPECT_FALSE(closedRows.filter(QRegularExpression(QStringLiteral("^families:"))).isEmpty());
    EXPECT_GE(closedRows.filter(QRegularExpression(QStringLiteral("^points:"))).size(), 45);
    EXPECT_EQ(closedRows, reconcileColourRows(index, openWide));

    EXPECT_FALSE(closedRows.filter(QRegularExpression(QStringLiteral("^boxes:"))).isEmpty());
    // Counts the points that no box of the same reference encloses. The point q gives the box its
    // reference, so a box may cover p without being the one that shares its id.
    const auto unboxed = index.database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT count(*) FROM color_points p WHERE NOT EXISTS (SELECT 1 FROM color_boxes t JOIN color_points q "
                                        "ON q.id=t.id WHERE q.ref=p.ref AND p.x BETWEEN t.minX AND t.maxX AND p.y BETWEEN t.minY AND t.maxY "
                                        "AND p.z BETWEEN t.minZ AND t.maxZ)")).toLongLong();
    });
    EXPECT_EQ(unboxed, 0);
    // The other direction: a box whose id has no point would lead a colour lookup to nothing.
    EXPECT_EQ(index.database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT count(*) FROM color_boxes t LEFT JOIN color_points p ON p.id=t.id WHERE p.id IS NULL")).toLongLong();
    }), 0);
}

namespace {

// How many segments of one level the full-text index gathers before it
// merges them (4 when the file holds no setting).
qint64 textMergeOf(ReferenceIndex& index)
{
    // FTS5 keeps its settings as key and value rows in this table. The inner SELECT gives null
    // when the row is absent, which coalesce turns into the default.
    return index.database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT coalesce((SELECT v FROM refs_fts_config WHERE k='automerge'),4)")).toLongLong();
    });
}

} // namespace

// A first fill into an empty file leaves some indexes out and merges its
// full-text segments less often while it writes; however it ends, the file
// has every index of the schema and the usual merging again.
TEST_F(Reconciling, AFirstFillEndsWithTheWholeSchemaHoweverItEnds)
{
    // The text of each entry is compared along with its name, so an index rebuilt with other
    // columns is noticed too. SQLite stores no text for the indexes it makes itself, and a null
    // would blank the whole joined entry, hence the coalesce.
    const auto schemaOf = [](ReferenceIndex& index) {
        return index.database()->read([](Database& db) {
            QStringList rows;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT type||'|'||name||'|'||coalesce(sql,'') AS entry FROM sqlite_master ORDER BY type,name")))
                rows.append(row.text(QStringLiteral("entry")));
            return rows;
        });
    };
    QTemporaryDir scratch;
    ReferenceIndex empty(scratch.filePath(QStringLiteral("empty.sqlite")));
    // An index that was opened but never filled gives the schema to compare with.
    const QStringList expected = schemaOf(empty);

    struct Case {
        const char* name;
        int boardsBeforeCancel; // -1: the fill runs to its end
        // -1 leaves the count unchecked: the boards hold 3, 1 and 2 references, so the total after
        // one board depends on which was written first.
        int records;
    };
    const Case cases[] = {{"complete", -1, 6}, {"cancelled after one board", 1, -1}};
    for (const Case& test : cases) {
        const QString path = scratch.filePath(QString::fromLatin1(test.name) + QStringLiteral(".sqlite"));
        ReferenceIndex index(path);
        index.setWorkspaceSource([this] { return ws.listing(); });
        int asked = 0;
        try {
            // With a limit of 1 the first call compares 0 >= 1 and goes on, and the second
            // compares 1 >= 1 and cancels. With -1 the left side is false, so the fill is never
            // cancelled.
            index.refresh([&] { return test.boardsBeforeCancel >= 0 && asked++ >= test.boardsBeforeCancel; });
        } catch (const ReconcileCancelled&) {
            // Only the case that asks for a cancel may end up here; an exception in the complete
            // fill fails the test.
            EXPECT_GE(test.boardsBeforeCancel, 0) << test.name;
        }
        EXPECT_EQ(schemaOf(index), expected) << test.name;
        EXPECT_EQ(textMergeOf(index), 4) << test.name;
        if (test.records >= 0) {
            EXPECT_EQ(index.recordCount(), test.records) << test.name;
        }
    }

    // A fill whose process ended before the fill did leaves its wider merge
    // setting in the file; the next open puts the default back.
    const QString stopped = scratch.filePath(QStringLiteral("stopped.sqlite"));
    {
        // The block closes this index before the same file is opened again below.
        ReferenceIndex index(stopped);
        // An insert into the column named after the table is a command to FTS5, not a row: it
        // stores the setting in the file.
        index.database()->write([](Database& db) {
            db.execute(QStringLiteral("INSERT INTO refs_fts(refs_fts,rank) VALUES('automerge',16)"));
        });
        ASSERT_EQ(textMergeOf(index), 16);
    }
    ReferenceIndex reopened(stopped);
    EXPECT_EQ(textMergeOf(reopened), 4);

}

namespace {

// One real change made between two refreshes, and the word a search finds
// afterwards (with how many hits) once the index has seen it.
struct ReconcileChangeCase {
    const char* name;
    // The boards are passed as they were when added, so a change to the listing has to go through
    // the workspace's own list.
    std::function<void(SearchWorkspace&, const BoardInfo& open, const BoardInfo& closedA, const BoardInfo& closedB)> change;
    QString word;
    // 0 where the change takes the word away: the old row must no longer be found.
    int hits;
};

std::vector<ReconcileChangeCase> reconcileChangeCases()
{
    return {
        {"a closed board saved again",
            [](SearchWorkspace& w, const BoardInfo&, const BoardInfo&, const BoardInfo& b) { w.write(b, {note(QStringLiteral("gamma"))}); },
            QStringLiteral("gamma"), 1},
        {"a closed board saved again without its old note",
            [](SearchWorkspace& w, const BoardInfo&, const BoardInfo& a, const BoardInfo&) { w.write(a, {}); },
            QStringLiteral("alpha"), 0},
        {"a closed board renamed in the listing",
            [](SearchWorkspace& w, const BoardInfo&, const BoardInfo& a, const BoardInfo&) {
                // Only the listed title changes and nothing is saved to the package, so the
                // listing alone has to make the index look again. The note must still be found
                // afterwards.
                w.boards[w.boards.indexOf(a)].title = QStringLiteral("Renamed");
            },
            QStringLiteral("alpha"), 1},
        {"a closed board's package replaced by a copy",
            [](SearchWorkspace&, const BoardInfo&, const BoardInfo& a, const BoardInfo&) {
                SearchWorkspace other;
                // The id is kept so that the copied files are still those of the same board.
                BoardInfo twin = a;
                twin.url = other.folder.file(QStringLiteral("Twin.quorvel"));
                BoardStore::createEmpty(twin.url, twin.id, twin.title);
                other.write(twin, {note(QStringLiteral("replacement"))});
                for (const QString& name : {QStringLiteral("manifest.json"), QStringLiteral("canvas.sqlite")}) {
                    QFile::remove(a.url + QLatin1Char('/') + name);
                    QFile::copy(twin.url + QLatin1Char('/') + name, a.url + QLatin1Char('/') + name);
                }
            },
            QStringLiteral("replacement"), 1},
        {"a closed board removed from the listing",
            [](SearchWorkspace& w, const BoardInfo&, const BoardInfo&, const BoardInfo& b) { w.boards.removeAll(b); },
            QStringLiteral("beta"), 0},
        {"a board added to the listing",
            [](SearchWorkspace& w, const BoardInfo&, const BoardInfo&, const BoardInfo&) {
                w.write(w.addBoard(QStringLiteral("Added")), {note(QStringLiteral("delta"))});
            },
            QStringLiteral("delta"), 1},
        {"an open board edited",
            [](SearchWorkspace& w, const BoardInfo& o, const BoardInfo&, const BoardInfo&) {
                // A commit carries the board's full list of elements, so the first draft is gone
                // as well. It reaches the store and is not saved to the package here.
                w.stores.value(o.id)->commit({note(QStringLiteral("epsilon"))}, ++w.serial, QUuid::createUuid());
            },
            QStringLiteral("epsilon"), 1},
    };
}

} // namespace

// The second refresh finds nothing changed and skips every package; each
// change made after it is still seen by the next one.
TEST_F(Reconciling, ARefreshAfterNothingChangedStillSeesTheNextChange)
{
    const std::vector<ReconcileChangeCase> cases = reconcileChangeCases();
    for (const ReconcileChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a workspace and an index of its own, so no change carries over into the
        // next. The workspace is declared first and so outlives the index that reads its listing.
        SearchWorkspace w;
        const BoardInfo o = w.addBoard(QStringLiteral("Open"));
        const BoardInfo a = w.addBoard(QStringLiteral("Closed A"));
        const BoardInfo b = w.addBoard(QStringLiteral("Closed B"));
        w.write(o, {note(QStringLiteral("first draft"))}, true);
        w.write(a, {note(QStringLiteral("alpha"))});
        w.write(b, {note(QStringLiteral("beta"))});
        ReferenceIndex index(w.indexPath());
        EXPECT_EQ(reconcileWith(index, w).rewritten.size(), 3);
        EXPECT_TRUE(reconcileWith(index, w).rewritten.isEmpty());
        const QHash<QUuid, QString> before = index.fingerprints();
        c.change(w, o, a, b);
        const ReconcileReport report = reconcileWith(index, w);
        EXPECT_TRUE(report.failures.isEmpty());
        // The whole maps are compared because a change can alter an entry, add one or drop one.
        // For the board taken off the listing there is nothing to rewrite, only an entry to lose.
        EXPECT_NE(index.fingerprints(), before);
        ReferenceQuery query;
        query.text = c.word;
        EXPECT_EQ(index.search(query).total, c.hits);
        EXPECT_TRUE(reconcileWith(index, w).rewritten.isEmpty()) << "the change is taken once";
    }
}

// A search that follows its refresh in one call sees each change just as a
// refresh by itself does, and when nothing changed it runs at once and
// writes nothing.
TEST_F(Reconciling, ASearchFollowingItsRefreshSeesEachChange)
{
    // Gives back the run's report and the hits of the search that followed it. The callback writes
    // to a local variable, so the run has to be finished before the return; -1 would mean that the
    // search never ran.
    const auto followed = [](ReferenceIndex& index, const QString& word) {
        int total = -1;
        QFuture<ReconcileReport> run = index.refreshThen([&] {
            ReferenceQuery query;
            query.text = word;
            total = index.search(query).total;
        });
        run.waitForFinished();
        // The search must not add a second result to the future or leave it without one.
        EXPECT_EQ(run.resultCount(), 1);
        return std::pair(run.result(), total);
    };
    const std::vector<ReconcileChangeCase> cases = reconcileChangeCases();
    for (const ReconcileChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchWorkspace w;
        const BoardInfo o = w.addBoard(QStringLiteral("Open"));
        const BoardInfo a = w.addBoard(QStringLiteral("Closed A"));
        const BoardInfo b = w.addBoard(QStringLiteral("Closed B"));
        w.write(o, {note(QStringLiteral("first draft"))}, true);
        w.write(a, {note(QStringLiteral("alpha"))});
        w.write(b, {note(QStringLiteral("beta"))});
        ReferenceIndex index(w.indexPath());
        index.setWorkspaceSource([&w] { return w.listing(); });
        EXPECT_EQ(followed(index, QStringLiteral("alpha")).first.rewritten.size(), 3);
        const qint64 before = index.totalChanges();
        const auto [unchanged, alphas] = followed(index, QStringLiteral("alpha"));
        EXPECT_TRUE(unchanged.rewritten.isEmpty());
        EXPECT_EQ(alphas, 1);
        EXPECT_EQ(index.totalChanges(), before) << "nothing changed, nothing written";
        c.change(w, o, a, b);
        const auto [report, hits] = followed(index, c.word);
        // Either sign of work is enough. Removing a board rewrites none, so its report can be
        // empty, but deleting its rows raises the change count.
        EXPECT_FALSE(report.rewritten.isEmpty() && index.totalChanges() == before);
        EXPECT_EQ(hits, c.hits);
        EXPECT_TRUE(followed(index, c.word).first.rewritten.isEmpty()) << "the change is taken once";
    }
}

namespace {

// A search with a quick answer, as the Waiting Room sends it: `quick` on
// the calling thread, `work` wherever the refresh runs.
struct QuickFollow {
    ReconcileReport report;
    int hits = -1;
    bool answeredHere = false;
    // Read before anything waits for the run, since a run that has been waited for is always
    // finished.
    bool finishedOnReturn = false;
};

// Both callbacks write into a local variable by reference, so the function must not return before
// the run is finished.
QuickFollow reconcileQuickFollow(ReferenceIndex& index, const QString& word)
{
    QuickFollow follow;
    ReferenceQuery query;
    query.text = word;
    const QThread* caller = QThread::currentThread();
    QFuture<ReconcileReport> run = index.refreshThen([&] { follow.hits = index.search(query).total; },
        [&] {
            EXPECT_EQ(QThread::currentThread(), caller);
            // No value means that the text hits alone cannot answer; returning false then leaves
            // the search to the first callback, which fills in the hits.
            const std::optional<QSet<QUuid>> ids = index.textHitElementIDs(query, 100);
            if (!ids)
                return false;
            follow.hits = int(ids->size());
            follow.answeredHere = true;
            return true;
        });
    follow.finishedOnReturn = run.isFinished();
    run.waitForFinished();
    EXPECT_EQ(run.resultCount(), 1);
    follow.report = run.result();
    return follow;
}

// A finished run hands the index back a moment after its future settles:
// asked again until the index is idle, a search with nothing changed is
// answered on the calling thread. Each try answers rightly either way.
QuickFollow reconcileQuickOnceIdle(ReferenceIndex& index, const QString& word, int hits)
{
    QuickFollow follow;
    // The bound keeps a search that is never answered here from looping forever: the last try is
    // returned with answeredHere false, and the caller's check fails.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        follow = reconcileQuickFollow(index, word);
        EXPECT_TRUE(follow.report.rewritten.isEmpty());
        EXPECT_EQ(follow.hits, hits);
        if (follow.answeredHere)
            break;
        // Gives the thread that is finishing the earlier run a chance to let go of the index.
        QThread::yieldCurrentThread();
    }
    return follow;
}

} // namespace

// With a quick answer the search runs on the calling thread, finished before
// the call returns, only when nothing changed; each change is seen by the
// refresh that runs instead, and the next search is quick again.
TEST_F(Reconciling, AQuickSearchRunsAtOnceOnlyWhenNothingChanged)
{
    const std::vector<ReconcileChangeCase> cases = reconcileChangeCases();
    for (const ReconcileChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchWorkspace w;
        const BoardInfo o = w.addBoard(QStringLiteral("Open"));
        const BoardInfo a = w.addBoard(QStringLiteral("Closed A"));
        const BoardInfo b = w.addBoard(QStringLiteral("Closed B"));
        w.write(o, {note(QStringLiteral("first draft"))}, true);
        w.write(a, {note(QStringLiteral("alpha"))});
        w.write(b, {note(QStringLiteral("beta"))});
        ReferenceIndex index(w.indexPath());
        index.setWorkspaceSource([&w] { return w.listing(); });
        const QuickFollow first = reconcileQuickFollow(index, QStringLiteral("alpha"));
        EXPECT_EQ(first.report.rewritten.size(), 3);
        // The index is still empty, so a quick answer would miss every board; the search has to
        // follow the fill.
        EXPECT_FALSE(first.answeredHere);
        const QuickFollow unchanged = reconcileQuickOnceIdle(index, QStringLiteral("alpha"), 1);
        EXPECT_TRUE(unchanged.answeredHere);
        EXPECT_TRUE(unchanged.finishedOnReturn);

        c.change(w, o, a, b);
        // Asked once and not until idle: the first search after the change already has to give the
        // new result.
        const QuickFollow changed = reconcileQuickFollow(index, c.word);
        EXPECT_FALSE(changed.answeredHere);
        EXPECT_EQ(changed.hits, c.hits);
        // A word with hits is quick again; one without needs the pages.
        if (c.hits > 0) {
            EXPECT_TRUE(reconcileQuickOnceIdle(index, c.word, c.hits).answeredHere);
        } else {
            // Asked only once, because a word without hits is never answered on the calling thread
            // and the loop above would use up all its tries.
            const QuickFollow again = reconcileQuickFollow(index, c.word);
            EXPECT_FALSE(again.answeredHere);
            EXPECT_EQ(again.hits, 0);
        }
    }
}

// The calling thread never waits for the index: with a task on it or a
// reader of its file, the quick answer is not tried there and the search
// is queued behind them.
TEST_F(Reconciling, AQuickSearchNeverWaitsForABusyIndex)
{
    ReferenceIndex index(ws.indexPath());
    // With the index already filled, nothing has changed when the search comes, so being busy is
    // what keeps the quick answer from being tried.
    reconcileWith(index, ws);
    const struct {
        const char* name;
        // Starts something that holds the index until the given future is ready, and returns the
        // future of that work.
        std::function<QFuture<void>(const std::shared_future<void>&)> occupy;
    } cases[] = {
        {"a task on the index", [&](const std::shared_future<void>& released) {
             // The waiting callback is part of the run, so the index stays taken after its refresh
             // is done.
             QFuture<ReconcileReport> run = index.refreshThen([released] { released.wait(); });
             return QFuture<void>(run);
         }},
        {"a reader of the index's file", [&](const std::shared_future<void>& released) {
             // Here no task of the index is running; only its database is held, by a read that
             // does not end.
             return index.database()->asyncRead([released](Database&) { released.wait(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A promise can be set only once, so each case has a new one.
        std::promise<void> release;
        QFuture<void> busy = c.occupy(release.get_future().share());
        // The call is made from another thread, so that this one can still release the index if
        // the call blocks.
        auto searched = std::async(std::launch::async, [&] {
            ReferenceQuery query;
            query.text = QStringLiteral("alpha");
            // The queued search may run after this function has returned, so its result lives in
            // shared memory and the query is copied. The flag can be a plain local variable, since
            // the quick callback runs on this thread during the call or not at all.
            auto hits = std::make_shared<std::atomic_int>(-1);
            bool tried = false;
            QFuture<ReconcileReport> run = index.refreshThen([&index, query, hits] { *hits = index.search(query).total; },
                [&tried] {
                    tried = true;
                    return true;
                });
            return std::tuple(run, hits, tried);
        });
        const bool returned = searched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the calling thread waited for the index";
        // Read before the release, to show that the call came back while the index was still held.
        const bool busyStill = !busy.isFinished();
        // Released before the assertion for the same reason as with the busy store: leaving the
        // test would wait for a call that is itself waiting.
        release.set_value();
        ASSERT_TRUE(returned);
        auto [run, hits, tried] = searched.get();
        EXPECT_TRUE(busyStill);
        EXPECT_FALSE(tried);
        run.waitForFinished();
        busy.waitForFinished();
        // The search was only put off: once both runs are through, it has found the one note. A -1
        // would mean that it was dropped.
        EXPECT_EQ(hits->load(), 1);
    }
}
