/*
 * Exercises the SQLite layer from the bottom up: connection options and engine features first,
 * then argument binding and row decoding, then transactions and the queue that runs blocks on one
 * connection. Most tests open a queue on a file in the fixture's temporary folder and hand it
 * blocks, which receive the Database to work on. Opening that path again gives another connection
 * to the same data, which is how persistence, read-only access and locking are tested. Where the
 * SQLite result code matters, a test catches DatabaseError itself and adds a failure after the
 * call that should have thrown.
 */
#include "platform/database.h"

#include "support/test_support.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

namespace quorvel {
namespace {

using testing::TempFolder;

class DatabaseTest : public ::testing::Test {
protected:
    QString databasePath() const { return folder.file(QStringLiteral("test.sqlite")); }
    std::shared_ptr<DatabaseQueue> openQueue(const DatabaseOptions& options = {}) { return DatabaseQueue::open(databasePath(), options); }

    // The table name is pasted into the SQL because SQLite cannot bind identifiers as arguments,
    // so pass fixed names only.
    static qint64 count(Database& db, const QString& table)
    {
        return db.scalar(QStringLiteral("SELECT count(*) FROM ") + table).toLongLong();
    }

    TempFolder folder;
};

// MARK: - What the engine must offer

TEST_F(DatabaseTest, DefaultConnectionUsesWalAndEnforcesForeignKeys)
{
    auto queue = openQueue();
    queue->read([](Database& db) {
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 1);
        // Tables are created and rows inserted inside a read block here, so read does not by
        // itself refuse writes; that takes the readOnly option.
        db.executeScript(QStringLiteral("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                        "CREATE TABLE child (parent_id TEXT REFERENCES parent(id));"));
        try {
            db.execute(QStringLiteral("INSERT INTO child VALUES (?)"), {QStringLiteral("missing")});
            ADD_FAILURE() << "a dangling reference was accepted";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT);
        }
    });
}

TEST_F(DatabaseTest, FullTextSearchRTreeVocabularyAndVacuumIntoAreAvailable)
{
    const QString copyPath = folder.file(QStringLiteral("copy.sqlite"));
    auto queue = openQueue();
    queue->write([&](Database& db) {
        // External-content FTS5 kept up to date by triggers, as the board
        // schema does; defensive mode must not refuse the triggers.
        db.executeScript(QStringLiteral(
            "CREATE TABLE segments (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
            "CREATE VIRTUAL TABLE segments_fts USING fts5(text, content='segments', content_rowid='id', tokenize='unicode61 remove_diacritics 2', prefix='2 3');"
            "CREATE TRIGGER segments_insert AFTER INSERT ON segments BEGIN INSERT INTO segments_fts(rowid,text) VALUES(new.id,new.text); END;"
            "CREATE VIRTUAL TABLE trigram_fts USING fts5(body, tokenize='trigram');"
            "CREATE VIRTUAL TABLE segments_vocab USING fts5vocab(segments_fts, 'row');"
            "CREATE VIRTUAL TABLE boxes USING rtree(id, min_x, max_x, min_y, max_y);"));
        // The accent is stored as written. The tokenizer's remove_diacritics option folds é to e
        // in the index, so the search for "cafe" below finds this row.
        db.execute(QStringLiteral("INSERT INTO segments (text) VALUES (?)"), {QStringLiteral("Café moodboard")});
        db.execute(QStringLiteral("INSERT INTO segments (text) VALUES (?)"), {QStringLiteral("typography specimen")});
        db.execute(QStringLiteral("INSERT INTO trigram_fts (body) VALUES (?)"), {QStringLiteral("brutalist poster")});
        db.execute(QStringLiteral("INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 50, 60, 50, 60)"));
    });
    queue->read([&](Database& db) {
        // bm25 gives better matches smaller numbers, so ascending order puts the best hit first.
        const auto hits = db.query(QStringLiteral("SELECT rowid, bm25(segments_fts) AS rank FROM segments_fts WHERE segments_fts MATCH ? ORDER BY rank"), {QStringLiteral("cafe")});
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].integer(QStringLiteral("rowid")), 1);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM segments_fts WHERE segments_fts MATCH ?"), {QStringLiteral("ty*")}).toLongLong(), 1);
        // "tali" lies inside "brutalist". The trigram tokenizer finds such inner substrings, which
        // the word index above would not, but it needs at least three characters to match.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM trigram_fts WHERE trigram_fts MATCH ?"), {QStringLiteral("tali")}).toLongLong(), 1);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT cnt FROM segments_vocab WHERE term = ?"), {QStringLiteral("specimen")}).toLongLong(), 1);
        // This is an overlap test for the window x 52 to 55, y 51 to 58: a box must begin before
        // the window ends and end after it begins, on both axes. Box 2 (50 to 60) passes, while
        // box 1 fails because its max_x of 10 is below 52.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT id FROM boxes WHERE min_x <= ? AND max_x >= ? AND min_y <= ? AND max_y >= ?"), {55, 52, 58, 51}).toLongLong(), 2);
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA quick_check")).toString(), QStringLiteral("ok"));
        // SQLite refuses VACUUM inside a transaction, so this line also shows that a read block on
        // the queue does not hold one open. The target must not exist yet as a non-empty file.
        db.execute(QStringLiteral("VACUUM INTO ?"), {copyPath});
    });
    auto copy = DatabaseQueue::open(copyPath);
    EXPECT_EQ(copy->read([&](Database& db) { return count(db, QStringLiteral("segments")); }), 2);
}

TEST_F(DatabaseTest, DefensiveModeGuardsTheSchema)
{
    struct Case {
        bool defensive;
        bool schemaWritable;
    };
    const Case cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defensive ? "defensive" : "not defensive");
        TempFolder local;
        DatabaseOptions options;
        options.defensive = c.defensive;
        Database db(local.file(QStringLiteral("d.sqlite")), options);
        db.execute(QStringLiteral("CREATE TABLE t (x)"));
        db.execute(QStringLiteral("PRAGMA writable_schema=ON"));
        // Only the handler sets this to false, so it tells whether the update got through.
        bool written = true;
        try {
            db.execute(QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE name = 't'"), {QStringLiteral("CREATE TABLE t (x, y)")});
        } catch (const DatabaseError&) {
            written = false;
        }
        EXPECT_EQ(written, c.schemaWritable);
    }
}

TEST_F(DatabaseTest, UntrustedSchemaRefusesFullTextTriggers)
{
    // Why trusted_schema stays on by default: the board schema maintains
    // its FTS5 tables through triggers, which an untrusted schema refuses.
    DatabaseOptions options;
    options.trustedSchema = false;
    Database db(databasePath(), options);
    EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA trusted_schema")).toLongLong(), 0);
    db.executeScript(QStringLiteral(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
        "CREATE VIRTUAL TABLE notes_fts USING fts5(body, content='notes', content_rowid='id');"
        "CREATE TRIGGER notes_insert AFTER INSERT ON notes BEGIN INSERT INTO notes_fts(rowid,body) VALUES(new.id,new.body); END;"));
    // Creating the trigger passes even with an untrusted schema. The refusal comes when the insert
    // fires it, so opening a database and setting up its tables would not reveal the problem.
    EXPECT_THROW(db.execute(QStringLiteral("INSERT INTO notes (body) VALUES (?)"), {QStringLiteral("x")}), DatabaseError);
}

TEST_F(DatabaseTest, PrepareStatementsRunInOrderWithBusyTimeout)
{
    DatabaseOptions options;
    // The timeout has an option of its own and is not among the prepare statements, yet it must
    // still be in force once they have run.
    options.busyTimeoutMilliseconds = 1234;
    // The insert fails unless the table exists, i.e. unless the order holds.
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"),   QStringLiteral("PRAGMA synchronous=FULL"),
                                 QStringLiteral("PRAGMA foreign_keys=ON"),    QStringLiteral("CREATE TEMP TABLE opened (n)"),
                                 QStringLiteral("INSERT INTO opened VALUES (1)")};
    auto queue = openQueue(options);
    queue->read([](Database& db) {
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        // SQLite reports synchronous as a number; FULL is 2.
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(), 2);
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA busy_timeout")).toLongLong(), 1234);
        // A temporary table is visible only to the connection that created it, so finding the row
        // also shows that the statements ran on the very connection the blocks use.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT n FROM opened")).toLongLong(), 1);
    });
}

TEST_F(DatabaseTest, OpeningFailuresAreDatabaseErrors)
{
    struct Case {
        const char* name;
        DatabaseOptions options;
    };
    DatabaseOptions readOnly;
    readOnly.readOnly = true;
    DatabaseOptions noCreate;
    noCreate.create = false;
    // Here the missing file may be created. The first statement is valid and the second is not, so
    // opening must fail as a whole and hand out no half-prepared queue.
    DatabaseOptions badPrepare;
    badPrepare.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("NOT SQL")};
    const Case cases[] = {{"read-only, missing file", readOnly}, {"no create, missing file", noCreate}, {"failing prepare statement", badPrepare}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the file missing; one left behind by an earlier case
        // would let the first two open successfully.
        TempFolder local;
        EXPECT_THROW(DatabaseQueue::open(local.file(QStringLiteral("missing.sqlite")), c.options), DatabaseError);
    }
}

TEST_F(DatabaseTest, ReadOnlyConnectionRefusesWrites)
{
    // The file and its table have to exist first, since a read-only connection cannot create them.
    // This queue is released at the end of the statement.
    openQueue()->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
    DatabaseOptions options;
    options.readOnly = true;
    auto queue = openQueue(options);
    try {
        // Opening succeeds; the refusal belongs to the insert and reaches the caller through read.
        queue->read([](Database& db) { db.execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
        ADD_FAILURE() << "a read-only connection wrote";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_READONLY);
    }
}

// MARK: - Arguments and rows

TEST_F(DatabaseTest, ArgumentsBindByTheirType)
{
    // `storedType` is what SQLite's typeof reports for the stored value, and `readBack` is the
    // variant expected from the row. The two differ from the argument where binding widens: an int
    // returns as qint64, a float as double.
    struct Case {
        const char* name;
        QVariant argument;
        const char* storedType;
        QVariant readBack;
    };
    // The explicit length is needed because the first byte is zero; without it the array would end
    // there and be empty.
    const QByteArray binary("\x00\x01\xfe\xff", 4);
    // Only an invalid variant and a nullptr become NULL. A default-constructed QString or
    // QByteArray is stored as empty text or an empty blob, so "no value" and "empty" stay apart.
    // 4000000000 lies above the signed 32-bit maximum of 2147483647, so binding it through an int
    // would turn it negative.
    const Case cases[] = {
        {"invalid", QVariant(), "null", QVariant()},
        {"null", QVariant::fromValue(nullptr), "null", QVariant()},
        {"bool", QVariant(true), "integer", QVariant(qint64(1))},
        {"int", QVariant(-42), "integer", QVariant(qint64(-42))},
        {"uint", QVariant(4000000000u), "integer", QVariant(qint64(4000000000))},
        {"int64", QVariant(std::numeric_limits<qint64>::min()), "integer", QVariant(std::numeric_limits<qint64>::min())},
        {"uint64 in range", QVariant(qulonglong(7)), "integer", QVariant(qint64(7))},
        {"double", QVariant(0.1), "real", QVariant(0.1)},
        {"float", QVariant(1.5f), "real", QVariant(1.5)},
        {"text", QVariant(QStringLiteral("Ünïcode ✓")), "text", QVariant(QStringLiteral("Ünïcode ✓"))},
        {"empty text", QVariant(QString()), "text", QVariant(QString())},
        {"blob", QVariant(binary), "blob", QVariant(binary)},
        {"empty blob", QVariant(QByteArray()), "blob", QVariant(QByteArray())},
    };
    auto queue = openQueue();
    queue->write([&](Database& db) {
        // Column x has no declared type, so SQLite applies no conversion on storing and typeof
        // shows exactly what the binding chose.
        db.execute(QStringLiteral("CREATE TABLE v (name TEXT, x)"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            db.execute(QStringLiteral("INSERT INTO v VALUES (?, ?)"), {QString::fromLatin1(c.name), c.argument});
            const auto row = db.queryOne(QStringLiteral("SELECT typeof(x) AS type, x FROM v WHERE name = ?"), {QString::fromLatin1(c.name)});
            ASSERT_TRUE(row);
            EXPECT_EQ(row->text(QStringLiteral("type")), QString::fromLatin1(c.storedType));
            const QVariant value = row->value(QStringLiteral("x"));
            // Comparing types separately is necessary because QVariant equality converts between
            // numeric types: an int 1 would equal a qint64 1.
            EXPECT_EQ(value.typeId(), c.readBack.typeId());
            EXPECT_EQ(value, c.readBack);
        }
    });
}

TEST_F(DatabaseTest, UnusableArgumentsAreRefused)
{
    struct Case {
        const char* name;
        QString sql;
        QVariantList arguments;
        int resultCode;
    };
    // SQLITE_RANGE covers both a wrong number of arguments and a number that does not fit: the
    // largest uint64, 18446744073709551615, exceeds SQLite's signed 64-bit limit of
    // 9223372036854775807 and must not wrap to -1.
    const Case cases[] = {
        {"unsupported type", QStringLiteral("SELECT ?"), {QDateTime::currentDateTimeUtc()}, SQLITE_MISMATCH},
        {"uint64 out of range", QStringLiteral("SELECT ?"), {QVariant(std::numeric_limits<qulonglong>::max())}, SQLITE_RANGE},
        {"too few", QStringLiteral("SELECT ?, ?"), {1}, SQLITE_RANGE},
        {"too many", QStringLiteral("SELECT ?"), {1, 2}, SQLITE_RANGE},
        {"two statements", QStringLiteral("SELECT 1; SELECT 2"), {}, SQLITE_MISUSE},
        {"syntax error", QStringLiteral("SELEC 1"), {}, SQLITE_ERROR},
    };
    auto queue = openQueue();
    queue->read([&](Database& db) {
        // The cases share one connection, so each refusal must also leave it fit for the next
        // statement.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                db.query(c.sql, c.arguments);
                ADD_FAILURE() << "accepted";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.resultCode(), c.resultCode) << error.what();
            }
        }
        // A trailing comment is not a second statement.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT 3; -- three")).toLongLong(), 3);
    });
}

TEST_F(DatabaseTest, RowsDecodeByColumnName)
{
    auto queue = openQueue();
    // The rows are returned out of the block and inspected after it has ended, so they must not
    // depend on a statement that is still open.
    const auto rows = queue->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE items (id TEXT PRIMARY KEY, payload BLOB, size REAL, count INTEGER, note TEXT)"));
        db.execute(QStringLiteral("INSERT INTO items VALUES (?, ?, ?, ?, ?)"), {QStringLiteral("A"), QByteArray("{}"), 2.5, 3, QVariant()});
        // An integer written to a REAL column comes back as a real.
        db.execute(QStringLiteral("INSERT INTO items VALUES (?, ?, ?, ?, ?)"), {QStringLiteral("B"), QVariant(), 4, QVariant(), QStringLiteral("n")});
        // The columns are selected in a different order from the table's, so decoding by the
        // table's position instead of by name would be noticed.
        return db.query(QStringLiteral("SELECT note, count, size, payload, id FROM items ORDER BY id"));
    });
    ASSERT_EQ(rows.size(), 2u);
    const SqlRow& a = rows[0];
    EXPECT_EQ(a.text(QStringLiteral("id")), QStringLiteral("A"));
    EXPECT_EQ(a.blob(QStringLiteral("payload")), QByteArray("{}"));
    EXPECT_DOUBLE_EQ(a.real(QStringLiteral("size")), 2.5);
    EXPECT_EQ(a.integer(QStringLiteral("count")), 3);
    // Widening an integer to a real is allowed: 3 reads as 3.0. The other direction works only for
    // whole numbers, so 2.5 is refused below, while row B's 4.0 reads as 4.
    EXPECT_DOUBLE_EQ(a.real(QStringLiteral("count")), 3.0);
    EXPECT_TRUE(a.isNull(QStringLiteral("note")));
    EXPECT_EQ(a.optionalText(QStringLiteral("note")), std::nullopt);
    // The plain accessors throw on NULL; a column that may be NULL has to be read through the
    // optional ones, which give nullopt.
    EXPECT_THROW(a.text(QStringLiteral("note")), DatabaseError);
    EXPECT_THROW(a.integer(QStringLiteral("size")), DatabaseError);
    EXPECT_THROW(a.integer(QStringLiteral("id")), DatabaseError);
    // A misspelt column name must raise an error and not pass for NULL; hasColumn is the way to
    // ask first.
    EXPECT_THROW(a.value(QStringLiteral("missing")), DatabaseError);
    EXPECT_FALSE(a.hasColumn(QStringLiteral("missing")));

    const SqlRow& b = rows[1];
    EXPECT_EQ(b.value(QStringLiteral("size")).typeId(), QMetaType::Double);
    EXPECT_EQ(b.integer(QStringLiteral("size")), 4);
    EXPECT_EQ(b.optionalBlob(QStringLiteral("payload")), std::nullopt);
    EXPECT_EQ(b.optionalInteger(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(b.optionalReal(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(b.optionalText(QStringLiteral("note")), QStringLiteral("n"));
    // Column names keep the order of the SELECT list, not that of the table.
    EXPECT_EQ(b.columns(), (QStringList{"note", "count", "size", "payload", "id"}));
}

TEST_F(DatabaseTest, CachedStatementsSurviveErrorsAndSchemaChanges)
{
    auto queue = openQueue();
    queue->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)"));
        const QString insert = QStringLiteral("INSERT INTO t (name) VALUES (?)");
        EXPECT_EQ(db.execute(insert, {QStringLiteral("a")}), 1);
        // The name is UNIQUE, so the second "a" fails while the statement is being stepped, after
        // it was prepared and bound.
        EXPECT_THROW(db.execute(insert, {QStringLiteral("a")}), DatabaseError);
        // The same cached statement, reset after its failure.
        EXPECT_EQ(db.execute(insert, {QStringLiteral("b")}), 1);
        // "a" got id 1 and the failed insert stored nothing, so "b" gets 2, one above the largest
        // id present.
        EXPECT_EQ(db.lastInsertRowId(), 2);

        const QString selectAll = QStringLiteral("SELECT * FROM t ORDER BY id");
        // Two columns before the ALTER TABLE. The same SQL text is run again after it and must
        // then deliver `extra` as well, not the column list remembered from this call.
        EXPECT_EQ(db.query(selectAll).front().columns().size(), 2);
        db.execute(QStringLiteral("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'"));
        const auto rows = db.query(selectAll);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.front().text(QStringLiteral("extra")), QStringLiteral("x"));
        // A schema statement reports no changed rows.
        EXPECT_EQ(db.execute(QStringLiteral("CREATE INDEX t_extra ON t(extra)")), 0);
        // Both rows are counted, which also shows that the 0 from the index statement above is not
        // a leftover carried forward.
        EXPECT_EQ(db.execute(QStringLiteral("UPDATE t SET extra = ?"), {QStringLiteral("y")}), 2);
    });
}

// MARK: - Transactions and the queue

struct BlockFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(DatabaseTest, ThrowingWriteBlockLeavesTheDatabaseUnchanged)
{
    auto queue = openQueue();
    queue->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE t (x)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    });
    // The block mixes an insert, an update and a schema change, so the rollback has to cover all
    // three, and the caller must receive the original exception type.
    EXPECT_THROW(queue->write([](Database& db) {
        db.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
        db.execute(QStringLiteral("UPDATE t SET x = x + 10"));
        db.execute(QStringLiteral("CREATE TABLE u (y)"));
        throw BlockFailure("stop");
    }),
                 BlockFailure);
    queue->read([](Database& db) {
        EXPECT_FALSE(db.inTransaction());
        // If only the exception got out and the changes stayed, the values would be 11 and 12: the
        // inserted 2 and the old 1, each raised by 10.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(x) FROM t")).toString(), QStringLiteral("1"));
        EXPECT_FALSE(db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'u'")).isValid());
    });
    // The connection is usable again afterwards.
    EXPECT_EQ(queue->write([](Database& db) { return db.execute(QStringLiteral("INSERT INTO t VALUES (3)")); }), 1);
}

TEST_F(DatabaseTest, NestedTransactionsUseSavepoints)
{
    auto queue = openQueue();
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
    queue->write([](Database& db) {
        db.execute(QStringLiteral("INSERT INTO t VALUES ('outer')"));
        db.transaction([](Database& inner) { inner.execute(QStringLiteral("INSERT INTO t VALUES ('kept')")); });
        try {
            db.transaction([](Database& inner) {
                inner.execute(QStringLiteral("INSERT INTO t VALUES ('dropped')"));
                // The deepest transaction ends normally, but its work belongs to the one around
                // it. When that one throws, 'dropped too' goes as well.
                inner.transaction([](Database& deepest) { deepest.execute(QStringLiteral("INSERT INTO t VALUES ('dropped too')")); });
                throw BlockFailure("inner");
            });
        } catch (const BlockFailure&) {
        }
        // Rolling back the inner level must not end the outer transaction; otherwise 'outer' would
        // be lost or 'after' would be committed on its own.
        EXPECT_TRUE(db.inTransaction());
        db.execute(QStringLiteral("INSERT INTO t VALUES ('after')"));
    });
    EXPECT_EQ(queue->read([](Database& db) { return db.scalar(QStringLiteral("SELECT group_concat(x, ',') FROM t")).toString(); }),
              QStringLiteral("outer,kept,after"));
}

TEST_F(DatabaseTest, WriteBlockHoldsTheWriteLockFromItsStart)
{
    auto queue = openQueue();
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
    DatabaseOptions impatient;
    // With no timeout the second connection fails at once. Waiting would be pointless, because the
    // lock is released only after the block that is making this attempt has returned.
    impatient.busyTimeoutMilliseconds = 0;
    Database other(databasePath(), impatient);
    queue->write([&](Database&) {
        // Nothing written yet, yet another writer is already shut out.
        try {
            other.execute(QStringLiteral("BEGIN IMMEDIATE"));
            ADD_FAILURE() << "a second writer got the lock";
            // Reached only if the lock was wrongly granted; it ends that transaction so that the
            // rest of the test does not run inside it.
            other.execute(QStringLiteral("ROLLBACK"));
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.resultCode(), SQLITE_BUSY);
        }
    });
    // Once the block has ended the same connection can write, so the lock was released and the
    // refused BEGIN left no transaction behind.
    other.transaction([](Database& db) { db.execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
}

TEST_F(DatabaseTest, AsyncBlocksRunInSubmissionOrder)
{
    auto queue = openQueue();
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE log (n INTEGER)")); });
    std::vector<QFuture<qint64>> counts;
    std::vector<QFuture<void>> writes;
    for (int i = 0; i < 40; ++i) {
        // `i` is captured by value because the block may run after the loop has moved on.
        writes.push_back(queue->asyncWrite([i](Database& db) {
            db.execute(QStringLiteral("INSERT INTO log VALUES (?)"), {i});
            if (i == 20)
                throw BlockFailure("twenty");
        }));
        counts.push_back(queue->asyncRead([this](Database& db) { return count(db, QStringLiteral("log")); }));
    }
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        if (i == 20) {
            // The exception thrown inside the block travels through the future and arrives with
            // its own type. It concerns that one write only; later blocks still run.
            EXPECT_THROW(writes[i].waitForFinished(), BlockFailure);
        } else {
            EXPECT_NO_THROW(writes[i].waitForFinished());
        }
        // Each read sees exactly the writes queued before it.
        EXPECT_EQ(counts[i].result(), i < 20 ? i + 1 : i);
    }
    const auto rows = queue->read([](Database& db) { return db.query(QStringLiteral("SELECT n FROM log ORDER BY rowid")); });
    ASSERT_EQ(rows.size(), 39u);
    // The number 20 is missing, so the values shift by one from there: row 19 holds 19 and row 20
    // holds 21.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].integer(QStringLiteral("n")), static_cast<qint64>(i < 20 ? i : i + 1));
}

TEST_F(DatabaseTest, BlocksReenterTheQueueInline)
{
    auto queue = openQueue();
    // Calls from inside a block must run at once. If they were queued behind it, the block would
    // wait for work that cannot start until it has finished.
    const qint64 seen = queue->write([&](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE t (x)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        // A nested write becomes a savepoint of the running transaction.
        queue->write([](Database& inner) { inner.execute(QStringLiteral("INSERT INTO t VALUES (2)")); });
        // The nested read sees both rows before anything is committed, because it runs within the
        // transaction that wrote them.
        return queue->read([this](Database& inner) { return count(inner, QStringLiteral("t")); });
    });
    EXPECT_EQ(seen, 2);
}

TEST_F(DatabaseTest, ClosedQueueRefusesLaterBlocks)
{
    auto queue = openQueue();
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
    // Submitted before close, so it must still be carried out. Its result is checked twice:
    // through the future, and by the row found after reopening the file.
    auto pending = queue->asyncWrite([](Database& db) { db.execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
    queue->close();
    EXPECT_NO_THROW(pending.waitForFinished());
    // The refusal must be a DatabaseError with the misuse code, so a caller can tell a closed
    // queue from a failing statement.
    try {
        queue->read([](Database&) {});
        ADD_FAILURE() << "a closed queue ran a block";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_MISUSE);
    }
    EXPECT_EQ(DatabaseQueue::open(databasePath())->read([this](Database& db) { return count(db, QStringLiteral("t")); }), 1);
}

} // namespace
} // namespace quorvel
