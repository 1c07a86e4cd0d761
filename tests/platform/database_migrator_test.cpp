/*
 * Checks that DatabaseMigrator runs registered migrations in registration order, once per database
 * file, and records each finished one in a table inside that file. A test typically builds a
 * migrator with migratorFor, runs it on a queue opened at path(), then compares `ran`, what was
 * executed in memory, with applied(), what the file remembers. Opening the same path again stands
 * for a later start of the program, so `ran` is cleared between runs while the file is kept. The
 * failure tests check that earlier migrations stay applied and the failing one leaves no trace.
 */
#include "platform/database.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvel {
namespace {

using testing::TempFolder;

// Each migration appends its identifier to `ran` and creates a table of its
// own name, so tests can see which ran, how often and in which order.
class DatabaseMigratorTest : public ::testing::Test {
protected:
    QString path() const { return folder.file(QStringLiteral("board.sqlite")); }

    // The returned function captures the fixture, so a migrator built from it must not run after
    // the test has ended. The identifier is noted before the SQL runs, so `ran` lists attempts,
    // not successes.
    std::function<void(Database&)> creating(const QString& identifier)
    {
        return [this, identifier](Database& db) {
            ran.append(identifier);
            // The table name is quoted because identifiers such as metadata-v3 contain a hyphen,
            // which SQL would otherwise read as a minus sign.
            db.execute(QStringLiteral("CREATE TABLE \"%1\" (x)").arg(identifier));
        };
    }

    DatabaseMigrator migratorFor(const QStringList& identifiers)
    {
        DatabaseMigrator migrator;
        for (const QString& identifier : identifiers)
            migrator.registerMigration(identifier, creating(identifier));
        return migrator;
    }

    static bool tableExists(Database& db, const QString& name)
    {
        // A query without rows gives an invalid QVariant, so validity alone answers the question;
        // the selected 1 is never looked at.
        return db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {name}).isValid();
    }

    // Opens the file anew, so the answer comes from what was stored in it and not from the
    // connection that migrated.
    QStringList applied()
    {
        return DatabaseQueue::open(path())->read([](Database& db) { return DatabaseMigrator::appliedIdentifiers(db); });
    }

    TempFolder folder;
    QStringList ran;
};

TEST_F(DatabaseMigratorTest, AppliesEachMigrationOnceInOrderAcrossReopenings)
{
    // The temporary shared pointer lives until the end of the statement, which keeps the queue
    // open for the whole migration; the next statement then opens the file again.
    migratorFor({"v1", "metadata-v3"}).migrate(*DatabaseQueue::open(path()));
    EXPECT_EQ(ran, (QStringList{"v1", "metadata-v3"}));

    // A later version registers one more; only that one runs.
    ran.clear();
    migratorFor({"v1", "metadata-v3", "annotations-v1", "inbox-v1"}).migrate(*DatabaseQueue::open(path()));
    EXPECT_EQ(ran, (QStringList{"annotations-v1", "inbox-v1"}));

    ran.clear();
    migratorFor({"v1", "metadata-v3", "annotations-v1", "inbox-v1"}).migrate(*DatabaseQueue::open(path()));
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_EQ(applied(), (QStringList{"v1", "metadata-v3", "annotations-v1", "inbox-v1"}));
}

TEST_F(DatabaseMigratorTest, BookkeepingTableHasItsDocumentedShape)
{
    auto queue = DatabaseQueue::open(path());
    migratorFor({"v1"}).migrate(*queue);
    queue->read([](Database& db) {
        const auto columns = db.query(QStringLiteral("PRAGMA table_info(schema_migrations)"));
        // ASSERT_EQ leaves only this block when it fails, but that is enough to keep columns[0]
        // from being read on an empty result.
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_EQ(columns[0].text(QStringLiteral("name")), QStringLiteral("identifier"));
        EXPECT_EQ(columns[0].text(QStringLiteral("type")), QStringLiteral("TEXT"));
        EXPECT_EQ(columns[0].integer(QStringLiteral("notnull")), 1);
        EXPECT_EQ(columns[0].integer(QStringLiteral("pk")), 1);
    });
    EXPECT_STREQ(DatabaseMigrator::bookkeepingTable, "schema_migrations");
}

TEST_F(DatabaseMigratorTest, FailingMigrationIsRolledBackAndStopsTheRun)
{
    struct Case {
        const char* name;
        std::function<void(Database&)> failing;
        int resultCode; // 0: not a DatabaseError
    };
    // Each failing migration first creates `half`, so there is finished work for the rollback to
    // undo. None of them appends to `ran`.
    const Case cases[] = {
        {"throws", [](Database& db) {
             db.execute(QStringLiteral("CREATE TABLE half (x)"));
             db.execute(QStringLiteral("INSERT INTO half VALUES (1)"));
             throw std::runtime_error("payload does not decode");
         }, 0},
        {"statement fails", [](Database& db) {
             db.execute(QStringLiteral("CREATE TABLE half (x)"));
             db.execute(QStringLiteral("CREATE TABLE v1 (x)")); // already exists
         }, SQLITE_ERROR},
        {"breaks a foreign key", [](Database& db) {
             db.execute(QStringLiteral("CREATE TABLE half (id TEXT PRIMARY KEY)"));
             db.execute(QStringLiteral("CREATE TABLE child (half_id TEXT REFERENCES half(id))"));
             // No row 'nowhere' exists in `half`. Whether the insert itself or a later check
             // refuses it, the error has to carry the constraint code.
             db.execute(QStringLiteral("INSERT INTO child VALUES ('nowhere')"));
         }, SQLITE_CONSTRAINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case is needed: in a shared file the second case would find v1 already
        // recorded, and `ran` would stay empty.
        TempFolder local;
        const QString file = local.file(QStringLiteral("m.sqlite"));
        ran.clear();
        DatabaseMigrator migrator;
        migrator.registerMigration(QStringLiteral("v1"), creating(QStringLiteral("v1")));
        migrator.registerMigration(QStringLiteral("broken"), c.failing);
        migrator.registerMigration(QStringLiteral("later"), creating(QStringLiteral("later")));
        auto queue = DatabaseQueue::open(file);
        // The handlers separate the two kinds of failure. A DatabaseError from the case that
        // throws would be compared with 0 and fail, and a plain runtime_error from the other two
        // would fail because their code is not 0.
        try {
            migrator.migrate(*queue);
            ADD_FAILURE() << "the failing migration was not reported";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.resultCode(), c.resultCode) << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.resultCode, 0) << error.what();
        }
        // Only v1 got as far as its append; `later` is registered after the broken migration and
        // must not be reached.
        EXPECT_EQ(ran, QStringList{"v1"});
        queue->read([](Database& db) {
            EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), QStringList{"v1"});
            EXPECT_TRUE(tableExists(db, QStringLiteral("v1")));
            EXPECT_FALSE(tableExists(db, QStringLiteral("half")));
            EXPECT_FALSE(tableExists(db, QStringLiteral("child")));
            EXPECT_FALSE(tableExists(db, QStringLiteral("later")));
            // The failure must also leave the connection as it was before: no transaction open and
            // foreign keys enforced again.
            EXPECT_FALSE(db.inTransaction());
            EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 1);
        });
    }
}

TEST_F(DatabaseMigratorTest, FixedMigrationRunsOnTheNextOpening)
{
    DatabaseMigrator broken = migratorFor({"v1"});
    // v1 is applied and recorded before this one throws, which is why the next run below starts at
    // metadata-v3 and not at v1.
    broken.registerMigration(QStringLiteral("metadata-v3"), [](Database&) { throw std::runtime_error("not yet"); });
    EXPECT_THROW(broken.migrate(*DatabaseQueue::open(path())), std::runtime_error);

    ran.clear();
    migratorFor({"v1", "metadata-v3", "inbox-v1"}).migrate(*DatabaseQueue::open(path()));
    EXPECT_EQ(ran, (QStringList{"metadata-v3", "inbox-v1"}));
    EXPECT_EQ(applied(), (QStringList{"v1", "metadata-v3", "inbox-v1"}));
}

TEST_F(DatabaseMigratorTest, ForeignKeysAreSuspendedWhileAMigrationRebuildsATable)
{
    auto queue = DatabaseQueue::open(path());
    queue->write([](Database& db) {
        db.executeScript(QStringLiteral("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                        "CREATE TABLE child (parent_id TEXT NOT NULL REFERENCES parent(id));"
                                        "INSERT INTO parent VALUES ('A');"
                                        "INSERT INTO child VALUES ('A');"));
    });
    DatabaseMigrator migrator;
    // Dropping a referenced table deletes its rows first, which enforced
    // keys would refuse; the rebuilt table satisfies them again.
    migrator.registerMigration(QStringLiteral("rebuild"), [](Database& db) {
        // The order matters: rows are copied before the old table goes, and the new table takes
        // the old name last. `child` refers to its parent by name, so after the rename its row 'A'
        // finds the copied 'A'.
        db.executeScript(QStringLiteral("CREATE TABLE parent_new (id TEXT PRIMARY KEY, title TEXT);"
                                        "INSERT INTO parent_new (id) SELECT id FROM parent;"
                                        "DROP TABLE parent;"
                                        "ALTER TABLE parent_new RENAME TO parent;"));
    });
    migrator.migrate(*queue);
    queue->read([](Database& db) {
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 1);
        // foreign_key_check returns one row per violation, so an empty result means that no
        // reference dangles.
        EXPECT_FALSE(db.queryOne(QStringLiteral("PRAGMA foreign_key_check")).has_value());
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), QStringList{"rebuild"});
    });
}

TEST_F(DatabaseMigratorTest, RegisteringAnIdentifierTwiceIsRefused)
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](Database&) {});
    // The duplicate is refused at registration, before a database is involved, so the mistake
    // shows up even if migrate is never called.
    EXPECT_THROW(migrator.registerMigration(QStringLiteral("v1"), [](Database&) {}), std::logic_error);
}

TEST_F(DatabaseMigratorTest, RecordedIdentifiersWithoutRegistrationAreLeftAlone)
{
    // A newer build migrated this file further; an older one must not erase
    // or re-run anything.
    migratorFor({"v1", "future"}).migrate(*DatabaseQueue::open(path()));
    // The first run put both identifiers in `ran`; without clearing, the emptiness check below
    // would say nothing about the second run.
    ran.clear();
    migratorFor({"v1"}).migrate(*DatabaseQueue::open(path()));
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_EQ(applied(), (QStringList{"v1", "future"}));
}

} // namespace
} // namespace quorvel
