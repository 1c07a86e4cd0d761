/*
 * Checks how a board database gets its schema through migrations and how annotation texts are
 * mirrored into a searchable table. Most tests open a bare scratch file, put tables or rows into
 * it by hand to stand for an earlier state, and then run BoardDatabase::migrate. The two tests for
 * older packages save a whole board instead, delete its working copy, take an index and its
 * migration record out of the package and let BoardStore open it again. The outcome is read back
 * with SQL, from the recorded migration identifiers, the schema table and the mirrored rows.
 */
#include "store_test_support.h"

#include "annotations/annotation_search_mirror.h"
#include "platform/database.h"
#include "metadata/metadata_queue.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Gives a database on which no migration has run, so a test can create its own tables before it
// calls migrate().
std::shared_ptr<DatabaseQueue> openScratch(const TempFolder& folder, const QString& name = QStringLiteral("canvas.sqlite"))
{
    return DatabaseQueue::open(folder.file(name), BoardDatabase::defaultOptions(false));
}

// sqlite_master lists indexes and triggers as well as tables, so a change in any of them shows.
// SQLite's internal objects are filtered out, and the fixed order lets two results be compared
// directly.
QStringList schemaNames(DatabaseQueue& queue)
{
    return queue.read([](Database& db) {
        QStringList names;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name")))
            names.append(row.text(QStringLiteral("name")));
        return names;
    });
}

// Each call makes a new id, so two annotations with the same body are still two different ones.
ElementAnnotation annotation(const QString& body)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.createdAt = 10;
    a.updatedAt = 20;
    return a;
}

} // namespace

TEST(BoardMigrations, RunOnceInOrderAndSetTheApplicationID)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    BoardDatabase::migrate(*queue);
    const QStringList schema = schemaNames(*queue);
    BoardDatabase::migrate(*queue);
    EXPECT_EQ(schemaNames(*queue), schema) << "a second run changes nothing";
    queue->read([](Database& db) {
        // Compares the order too, not just the set: on a new file the identifiers are recorded in
        // the order in which the migrations are listed.
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), BoardDatabase::migrationIdentifiers());
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA application_id")).toLongLong(), 1364350540);
        EXPECT_TRUE(BoardDatabase::schemaHoldsOnlyKnownCode(db));
    });
    // The comparison of the two runs would also hold for two empty schemas, so some objects are
    // required by name.
    for (const char* name : {"board", "elements", "assets", "changes", "changes_board_sequence", "metadata_jobs", "metadata_text_fts",
                             "metadata_text_update", "annotation_search", "annotation_fts", "annotation_update", "inbox_transfers",
                             "transfer_receipts"})
        EXPECT_TRUE(schema.contains(QString::fromLatin1(name))) << name;
}

TEST(BoardMigrations, ExistingV1ObjectsMigrateCleanly)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    // The tables are there but no migration is recorded, so migrate() starts from the first step
    // and has to accept a board and an elements table that already exist.
    queue->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE board (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL, revision INTEGER NOT NULL)"));
        db.execute(QStringLiteral("CREATE TABLE elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)"));
    });
    EXPECT_NO_THROW(BoardDatabase::migrate(*queue));
    queue->read([](Database& db) { EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), BoardDatabase::migrationIdentifiers()); });
}

// A package saved before the claim order had its index: it opens, gains the
// index, and its queued jobs are claimed as before.
TEST(BoardMigrations, AnOlderPackageGainsTheClaimIndexWhenOpened)
{
    StoreFixture fixture;
    {
        const std::shared_ptr<BoardStore> store = fixture.open();
        store->commit({noteElement(QStringLiteral("queued before"))}, 1, fixture.actor);
        store->saveNow();
    }
    {
        // Only the package is left: opening copies it into a new working copy.
        ASSERT_TRUE(QDir(BoardStore::workingDirectoryFor(fixture.boardID)).removeRecursively());
        // Opens the package's file directly. Going through BoardStore would run the migrations,
        // and the older state could not be set up.
        const auto package = DatabaseQueue::open(fixture.packagePath + u'/' + BoardPackage::databaseName, BoardDatabase::defaultOptions(false));
        package->write([](Database& db) {
            db.execute(QStringLiteral("DROP INDEX metadata_jobs_claim"));
            // The index and its record have to go together. With the record left, the migration
            // would count as done and the index would stay missing; with the index left, the
            // migration would meet an object that already exists.
            db.execute(QStringLiteral("DELETE FROM schema_migrations WHERE identifier='metadata-claim-v1'"));
        });
        package->close();
    }
    const std::shared_ptr<BoardStore> store = fixture.open();
    store->database()->write([](Database& db) {
        // A query without a row gives an invalid value, so isValid() tells whether the index
        // exists.
        EXPECT_TRUE(db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name='metadata_jobs_claim'")).isValid());
        // The dropped migration runs again after the ones recorded since.
        QStringList applied = DatabaseMigrator::appliedIdentifiers(db);
        QStringList known = BoardDatabase::migrationIdentifiers();
        applied.sort();
        known.sort();
        EXPECT_EQ(applied, known);
        EXPECT_TRUE(MetadataQueue::claimMetadata(db, 1e12)) << "the old queue is claimed through the new index";
    });
}

// A package saved before the change log had its index by element: it opens
// and gains it, and the read of when changed elements last changed seeks
// through that index instead of stepping through the whole log.
TEST(BoardMigrations, AnOlderPackageGainsTheChangeLogIndexByElementWhenOpened)
{
    StoreFixture fixture;
    {
        const std::shared_ptr<BoardStore> store = fixture.open();
        store->commit({noteElement(QStringLiteral("changed before"))}, 1, fixture.actor);
        store->saveNow();
    }
    {
        ASSERT_TRUE(QDir(BoardStore::workingDirectoryFor(fixture.boardID)).removeRecursively());
        const auto package = DatabaseQueue::open(fixture.packagePath + u'/' + BoardPackage::databaseName, BoardDatabase::defaultOptions(false));
        package->write([](Database& db) {
            db.execute(QStringLiteral("DROP INDEX changes_element_time"));
            // As with the claim index, removing the record is what makes the migration run again
            // at the next open.
            db.execute(QStringLiteral("DELETE FROM schema_migrations WHERE identifier='changes-element-v1'"));
        });
        package->close();
    }
    const std::shared_ptr<BoardStore> store = fixture.open();
    store->database()->read([](Database& db) {
        QStringList plan;
        // EXPLAIN QUERY PLAN describes the query without running it, so random ids that match no
        // row are enough to see which index SQLite would use.
        for (const SqlRow& row : db.query(QStringLiteral("EXPLAIN QUERY PLAN SELECT element_id,MAX(created_at) AS time FROM changes "
                                                         "WHERE element_id IN (?,?) GROUP BY element_id"),
                 {QUuid::createUuid().toString(), QUuid::createUuid().toString()}))
            plan.append(row.text(QStringLiteral("detail")));
        EXPECT_TRUE(plan.join(u'|').contains(QStringLiteral("INDEX changes_element_time"))) << plan.join(u'|').toStdString();
        // One commit of one note made one log entry. Rebuilding the index must neither drop it nor
        // add another.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM changes")).toLongLong(), 1) << "the log is kept as it was";
    });
}

TEST(BoardMigrations, AFailingMigrationLeavesNothingHalfApplied)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    // A table of the metadata batch that exists without its identifier makes
    // that migration fail; the tables it created before the failure must go.
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE metadata_colors(x)")); });
    EXPECT_THROW(BoardDatabase::migrate(*queue), DatabaseError);
    queue->read([](Database& db) {
        // The first migration was finished and recorded before the failing one began, so it stays.
        // The failing batch is rolled back as a whole, and the later ones, such as the annotation
        // tables, are not reached.
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), QStringList{QStringLiteral("v1")});
        EXPECT_FALSE(BoardDatabase::hasTable(db, QStringLiteral("metadata_sources")));
        EXPECT_FALSE(BoardDatabase::hasTable(db, QStringLiteral("annotation_search")));
        EXPECT_TRUE(BoardDatabase::hasTable(db, QStringLiteral("board")));
    });
}

TEST(BoardMigrations, AnnotationRebuildMirrorsLiveElementsOnly)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    StoredElement live;
    live.id = QUuid::createUuid();
    live.width = live.height = 10;
    live.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("crimson harbour")), annotation(QStringLiteral("second"))};
    // Starts as a copy of the live element but with its own id and text. What sets it apart for
    // the migration is the deleted_at value of 5 in its row.
    StoredElement removed = live;
    removed.id = QUuid::createUuid();
    removed.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("vanished"))};
    queue->write([&](Database& db) {
        // Only elements exists beforehand, so the mirror has to be filled by the migration itself
        // from rows that are already there.
        db.execute(QStringLiteral("CREATE TABLE elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)"));
        db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, NULL)"), {uuidText(live.id), live.encoded()});
        db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, 5)"), {uuidText(removed.id), removed.encoded()});
    });
    BoardDatabase::migrate(*queue);
    queue->read([](Database& db) {
        // Both annotations of the live element and none of the deleted one; with the deleted
        // element mirrored too it would be 3.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_search")).toInt(), 2);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH 'harbour'")).toInt(), 1);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH 'vanished'")).toInt(), 0);
    });
}

TEST(BoardMigrations, AnUndecodableLivePayloadFailsTheAnnotationMigration)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    queue->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)"));
        // An empty JSON object parses but lacks the fields of an element. The NULL in deleted_at
        // makes the row live, so the migration has to decode it and cannot pass it over.
        db.execute(QStringLiteral("INSERT INTO elements VALUES ('X', CAST('{}' AS BLOB), NULL)"));
    });
    EXPECT_ANY_THROW(BoardDatabase::migrate(*queue));
    // With no record the migration still counts as outstanding, so the board is not taken for one
    // whose annotations are already searchable.
    queue->read([](Database& db) { EXPECT_FALSE(DatabaseMigrator::appliedIdentifiers(db).contains(QStringLiteral("annotations-v1"))); });
}

TEST(AnnotationSearchMirror, ReplaceKeepsUnchangedRowsAndFollowsBodies)
{
    TempFolder folder;
    auto queue = openScratch(folder);
    BoardDatabase::migrate(*queue);
    const QUuid element = QUuid::createUuid();
    QList<ElementAnnotation> list{annotation(QStringLiteral("alpha words")), annotation(QStringLiteral("beta")), annotation(QStringLiteral("gamma"))};
    queue->write([&](Database& db) {
        // This payload is not decoded here: migrate() ran while the table was empty, and replace()
        // is given the annotations directly.
        db.execute(QStringLiteral("INSERT INTO elements VALUES (?, CAST('{}' AS BLOB), NULL)"), {uuidText(element)});
        AnnotationRepository::replace(element, list, db);
    });
    // Maps each annotation to its row number, so the two snapshots show whether a row was kept or
    // written again under a new number.
    auto rowIDs = [&] {
        return queue->read([](Database& db) {
            QMap<QString, qint64> ids;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT annotation_id, row_id FROM annotation_search")))
                ids.insert(row.text(QStringLiteral("annotation_id")), row.integer(QStringLiteral("row_id")));
            return ids;
        });
    };
    const auto before = rowIDs();
    ASSERT_EQ(before.size(), 3);

    // Removes beta, so list[1] is now gamma, unchanged, while list[0] is alpha and gets a new
    // body. One call to replace() thus has to delete, update and keep.
    list.removeAt(1);
    list[0].body = QStringLiteral("omega");
    queue->write([&](Database& db) { AnnotationRepository::replace(element, list, db); });
    const auto after = rowIDs();
    EXPECT_EQ(after.size(), 2);
    // The row number of gamma has to stay the same, which shows that replace() does not clear the
    // element's rows and insert them all again.
    EXPECT_EQ(after.value(uuidText(list[1].id)), before.value(uuidText(list[1].id)));
    queue->read([](Database& db) {
        // The old word must be gone from the full-text index as well, or a search would still find
        // the annotation by text it no longer has.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH 'alpha'")).toInt(), 0);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH 'omega'")).toInt(), 1);
    });

    // An empty list means that the element has no annotations left, so its remaining rows are
    // removed rather than kept as they were.
    queue->write([&](Database& db) { AnnotationRepository::replace(element, {}, db); });
    EXPECT_TRUE(rowIDs().isEmpty());
}
