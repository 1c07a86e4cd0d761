#include "search_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Every row of every table that describes references, in a fixed order,
// so two index files can be compared row for row.
QStringList fillGroupDump(ReferenceIndex& index)
{
    static const char* const queries[] = {
        "SELECT rowid,* FROM refs ORDER BY rowid",
        "SELECT * FROM refs_content ORDER BY id",
        "SELECT rowid,* FROM ref_annotations ORDER BY rowid",
        "SELECT rowid,* FROM color_families ORDER BY rowid",
        "SELECT * FROM color_points ORDER BY id",
        "SELECT * FROM color_boxes ORDER BY id",
        "SELECT * FROM ref_bounds ORDER BY id",
        "SELECT * FROM label_edges ORDER BY ref",
        "SELECT rowid,title,body,metadata,source FROM refs_fts ORDER BY rowid",
        "SELECT rowid,text FROM refs_note_fts ORDER BY rowid",
    };
    QStringList rows;
    index.database()->read([&](Database& db) {
        for (const char* sql : queries) {
            for (const SqlRow& row : db.query(QString::fromLatin1(sql))) {
                QStringList values;
                for (const QVariant& value : row.values())
                    values.append(value.toString());
                rows.append(QString::fromLatin1(sql).section(QLatin1Char(' '), 3, 3) + QLatin1Char(':') + values.join(QLatin1Char('|')));
            }
        }
    });
    return rows;
}

// The references the file holds, counted through a connection of its own:
// only what was committed.
qint64 fillGroupCommittedReferences(const QString& path)
{
    DatabaseOptions options;
    options.readOnly = true;
    options.create = false;
    options.prepareStatements = {};
    const auto queue = DatabaseQueue::open(path, options);
    const qint64 count = queue->read([](Database& db) { return db.scalar(QStringLiteral("SELECT count(*) FROM refs")).toLongLong(); });
    queue->close();
    return count;
}

} // namespace

// A first fill writes several boards per commit; each board is still a
// unit of its own.
class FillingInGroups : public ::testing::Test {
protected:
    SearchWorkspace ws;
    BoardInfo open = ws.addBoard(QStringLiteral("Open"));
    BoardInfo closedA = ws.addBoard(QStringLiteral("Closed A"));
    BoardInfo closedB = ws.addBoard(QStringLiteral("Closed B"));
    BoardInfo closedC = ws.addBoard(QStringLiteral("Closed C"));
    QTemporaryDir scratch;

    void SetUp() override
    {
        ws.write(open, {note(QStringLiteral("first draft")), image(qRgb(200, 10, 10), 0, 300)}, true);
        ws.write(closedA, {note(QStringLiteral("alpha")), palette(QStringLiteral("Warm"), {Color{1, 0.5, 0, 1}, Color{0.9, 0.1, 0.1, 1}})});
        ws.write(closedB, {note(QStringLiteral("beta")), link(QStringLiteral("https://b.example/"), QStringLiteral("Bee"))});
        ws.write(closedC, {image(qRgb(10, 10, 200)), note(QStringLiteral("gamma"), 0, 200)});
    }

    QStringList cleanFill()
    {
        ReferenceIndex clean(scratch.filePath(QStringLiteral("clean.sqlite")));
        EXPECT_EQ(reconcileWith(clean, ws).rewritten.size(), 4);
        return fillGroupDump(clean);
    }
};

// Stopped part way through its group, the fill commits the boards it wrote
// (memory and file agree on them); the next run writes the rest, and the
// file ends row for row as one uninterrupted fill leaves it.
TEST_F(FillingInGroups, AFillCancelledWithinAGroupKeepsItsBoardsAndTheNextRunCompletesIt)
{
    const QStringList expected = cleanFill();
    ASSERT_FALSE(expected.isEmpty());
    for (const int boardsBeforeCancel : {1, 3}) {
        SCOPED_TRACE(boardsBeforeCancel);
        const QString path = scratch.filePath(QStringLiteral("cancelled-%1.sqlite").arg(boardsBeforeCancel));
        {
            ReferenceIndex index(path);
            index.setWorkspaceSource([this] { return ws.listing(); });
            int asked = 0;
            EXPECT_THROW(index.refresh([&] { return asked++ >= boardsBeforeCancel; }), ReconcileCancelled);
            EXPECT_EQ(index.fingerprints().size(), boardsBeforeCancel);
            EXPECT_GT(index.recordCount(), 0);
            EXPECT_EQ(fillGroupCommittedReferences(path), index.recordCount());

            const ReconcileReport rest = reconcileWith(index, ws);
            EXPECT_TRUE(rest.failures.isEmpty());
            EXPECT_EQ(rest.rewritten.size(), 4 - boardsBeforeCancel);
            EXPECT_EQ(fillGroupDump(index), expected);
        }
        ReferenceIndex reopened(path);
        EXPECT_EQ(fillGroupDump(reopened), expected);
    }
}

// A group the file refuses at its commit (here a deferred constraint that
// another write broke inside it) loses its rows: memory goes back to what
// the file holds, the run reports the failure, and the next run fills the
// index completely.
TEST_F(FillingInGroups, AGroupThatCannotBeCommittedLeavesMemoryAsTheFileIs)
{
    const QStringList expected = cleanFill();
    ReferenceIndex index(scratch.filePath(QStringLiteral("refused.sqlite")));
    index.database()->write([](Database& db) {
        db.executeScript(QStringLiteral("CREATE TABLE guard_parent(id INTEGER PRIMARY KEY);"
                                        "CREATE TABLE guard_child(parent INTEGER REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    });
    index.database()->read([](Database& db) { db.execute(QStringLiteral("PRAGMA foreign_keys=ON")); });
    index.setWorkspaceSource([this] { return ws.listing(); });
    int asked = 0;
    const auto breakGroup = [&] {
        if (asked++ == 2)
            index.database()->write([](Database& db) { db.execute(QStringLiteral("INSERT INTO guard_child VALUES(7)")); });
        return false;
    };
    EXPECT_THROW(index.refresh(breakGroup), DatabaseError);
    EXPECT_EQ(index.recordCount(), 0);
    EXPECT_EQ(rowCount(index, QStringLiteral("refs")), 0);
    EXPECT_EQ(rowCount(index, QStringLiteral("guard_child")), 0);
    EXPECT_TRUE(index.fingerprints().isEmpty());
    ReferenceQuery query;
    query.text = QStringLiteral("alpha");
    EXPECT_EQ(index.search(query).total, 0);

    const ReconcileReport again = index.refresh();
    EXPECT_EQ(again.rewritten.size(), 4);
    EXPECT_EQ(fillGroupDump(index), expected);
    EXPECT_GT(index.search(query).total, 0);
}
