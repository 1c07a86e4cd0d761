#include "store/board_database.h"

#include "annotations/annotation_search_mirror.h"
#include "document/persistence_error.h"
#include "platform/atomic_file.h"

#include <sqlite3.h>

#include <QHash>

#include <iterator>

namespace quorvel {

namespace {

const char* const kV1Statements[] = {
    "CREATE TABLE IF NOT EXISTS board (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL, revision INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)",
    "CREATE TABLE IF NOT EXISTS assets (hash TEXT PRIMARY KEY, mime_type TEXT NOT NULL, pixel_width REAL NOT NULL, pixel_height REAL NOT NULL, byte_count INTEGER NOT NULL, role TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS changes (sequence INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, board_id TEXT NOT NULL, actor_id TEXT NOT NULL, group_id TEXT NOT NULL, kind TEXT NOT NULL, element_id TEXT NOT NULL, payload BLOB, inverse_payload BLOB, created_at REAL NOT NULL)",
    "CREATE INDEX IF NOT EXISTS changes_board_sequence ON changes(board_id, sequence)",
};

// Trigger texts are kept apart so validation can compare a package's schema
// with exactly what these migrations create.
const char* const kMetadataTextInsert =
    "CREATE TRIGGER metadata_text_insert AFTER INSERT ON metadata_text_segments BEGIN "
    "INSERT INTO metadata_text_fts(rowid,text) VALUES(new.id,new.text); END";
const char* const kMetadataTextDelete =
    "CREATE TRIGGER metadata_text_delete AFTER DELETE ON metadata_text_segments BEGIN "
    "INSERT INTO metadata_text_fts(metadata_text_fts,rowid,text) VALUES('delete',old.id,old.text); END";
const char* const kMetadataTextUpdate =
    "CREATE TRIGGER metadata_text_update AFTER UPDATE ON metadata_text_segments BEGIN "
    "INSERT INTO metadata_text_fts(metadata_text_fts,rowid,text) VALUES('delete',old.id,old.text); "
    "INSERT INTO metadata_text_fts(rowid,text) VALUES(new.id,new.text); END";
const char* const kAnnotationInsert =
    "CREATE TRIGGER annotation_insert AFTER INSERT ON annotation_search BEGIN "
    "INSERT INTO annotation_fts(rowid,body) VALUES(new.row_id,new.body); END";
const char* const kAnnotationDelete =
    "CREATE TRIGGER annotation_delete AFTER DELETE ON annotation_search BEGIN "
    "INSERT INTO annotation_fts(annotation_fts,rowid,body) VALUES('delete',old.row_id,old.body); END";
const char* const kAnnotationUpdate =
    "CREATE TRIGGER annotation_update AFTER UPDATE OF body ON annotation_search WHEN old.body != new.body BEGIN "
    "INSERT INTO annotation_fts(annotation_fts,rowid,body) VALUES('delete',old.row_id,old.body); "
    "INSERT INTO annotation_fts(rowid,body) VALUES(new.row_id,new.body); END";

const char* const kMetadataTables[] = {
    "CREATE TABLE metadata_sources(id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload BLOB NOT NULL)",
    "CREATE TABLE element_metadata_sources(element_id TEXT PRIMARY KEY REFERENCES elements(id), source_id TEXT NOT NULL REFERENCES metadata_sources(id))",
    "CREATE INDEX metadata_bindings_source ON element_metadata_sources(source_id)",
    "CREATE TABLE metadata_jobs(source_id TEXT NOT NULL REFERENCES metadata_sources(id), processor TEXT NOT NULL, signature TEXT NOT NULL, configuration TEXT NOT NULL, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, due_at REAL NOT NULL DEFAULT 0, lease_token TEXT, lease_until REAL, error TEXT, PRIMARY KEY(source_id, processor))",
    "CREATE INDEX metadata_jobs_ready ON metadata_jobs(state, due_at)",
    "CREATE TABLE metadata_results(source_id TEXT NOT NULL, processor TEXT NOT NULL, signature TEXT NOT NULL, payload BLOB NOT NULL, PRIMARY KEY(source_id, processor))",
    "CREATE TABLE metadata_artifacts(source_id TEXT NOT NULL, processor TEXT NOT NULL, hash TEXT NOT NULL, role TEXT NOT NULL, mime TEXT NOT NULL, byte_count INTEGER NOT NULL, PRIMARY KEY(source_id, processor, hash))",
    "CREATE TABLE metadata_text_segments(id INTEGER PRIMARY KEY, source_id TEXT NOT NULL, processor TEXT NOT NULL, ordinal INTEGER NOT NULL, text TEXT NOT NULL, locator BLOB, UNIQUE(source_id, processor, ordinal))",
    "CREATE INDEX metadata_segments_source ON metadata_text_segments(source_id)",
    "CREATE TABLE metadata_facets(source_id TEXT NOT NULL, processor TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, number REAL, PRIMARY KEY(source_id, processor, key))",
    "CREATE INDEX metadata_facets_value ON metadata_facets(key, value)",
    "CREATE INDEX metadata_facets_number ON metadata_facets(key, number)",
    "CREATE TABLE metadata_colors(source_id TEXT NOT NULL, processor TEXT NOT NULL, hex TEXT NOT NULL, coverage REAL NOT NULL, l REAL NOT NULL, a REAL NOT NULL, b REAL NOT NULL, PRIMARY KEY(source_id, processor, hex))",
    "CREATE INDEX metadata_colors_hex ON metadata_colors(hex)",
    "CREATE INDEX metadata_colors_lightness ON metadata_colors(l)",
    "CREATE VIRTUAL TABLE metadata_text_fts USING fts5(text, content='metadata_text_segments', content_rowid='id', tokenize='unicode61', prefix='2 3')",
};

const char* const kAnnotationTables[] = {
    "CREATE TABLE annotation_search(row_id INTEGER PRIMARY KEY, annotation_id TEXT NOT NULL UNIQUE, element_id TEXT NOT NULL REFERENCES elements(id), body TEXT NOT NULL, anchor BLOB NOT NULL, updated_at REAL NOT NULL)",
    "CREATE INDEX annotation_search_element ON annotation_search(element_id)",
    "CREATE VIRTUAL TABLE annotation_fts USING fts5(body, content='annotation_search', content_rowid='row_id', tokenize='unicode61 remove_diacritics 2', prefix='2 3')",
};

void runAll(Database& database, const char* const* statements, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        database.execute(QString::fromLatin1(statements[i]));
}

template <std::size_t N>
void runAll(Database& database, const char* const (&statements)[N])
{
    runAll(database, statements, N);
}

DatabaseMigrator boardMigrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](Database& db) { runAll(db, kV1Statements); });
    migrator.registerMigration(QStringLiteral("metadata-v3"), [](Database& db) {
        runAll(db, kMetadataTables);
        db.execute(QString::fromLatin1(kMetadataTextInsert));
        db.execute(QString::fromLatin1(kMetadataTextDelete));
        db.execute(QString::fromLatin1(kMetadataTextUpdate));
    });
    migrator.registerMigration(QStringLiteral("annotations-v1"), [](Database& db) {
        runAll(db, kAnnotationTables);
        db.execute(QString::fromLatin1(kAnnotationInsert));
        db.execute(QString::fromLatin1(kAnnotationDelete));
        db.execute(QString::fromLatin1(kAnnotationUpdate));
        AnnotationRepository::rebuild(db);
    });
    migrator.registerMigration(QStringLiteral("inbox-v1"), [](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE inbox_transfers (id TEXT PRIMARY KEY, payload BLOB NOT NULL)"));
        db.execute(QStringLiteral("CREATE TABLE transfer_receipts (id TEXT PRIMARY KEY, payload BLOB NOT NULL)"));
    });
    migrator.registerMigration(QStringLiteral("quorvel-format-v7"), [](Database& db) {
        db.execute(QStringLiteral("PRAGMA application_id=1364350540"));
    });
    // The metadata worker claims the first ready job in a fixed order; without
    // an index in that order every claim sorts the whole queue.
    migrator.registerMigration(QStringLiteral("metadata-claim-v1"), [](Database& db) {
        db.execute(QStringLiteral("CREATE INDEX metadata_jobs_claim ON metadata_jobs(attempts,"
                                  "(CASE WHEN processor LIKE '%.properties' THEN 0 WHEN processor='link.fetch' THEN 1 ELSE 2 END),"
                                  "processor,source_id) WHERE state IN ('queued','retryWaiting')"));
    });
    // Link cards read the fetched pages after every metadata change; without
    // an index of those results the read steps through every element.
    migrator.registerMigration(QStringLiteral("metadata-link-fetch-v1"), [](Database& db) {
        db.execute(QStringLiteral("CREATE INDEX metadata_results_link_fetch ON metadata_results(source_id) WHERE processor='link.fetch'"));
    });
    // SQLite does not seek on an indexed expression that holds LIKE, so the
    // claim index's class column left every claim reading and sorting every
    // waiting job of its attempt count. A claim asks for one processor at a
    // time (the processors are walked in class order), so the class need
    // not be in the index at all.
    migrator.registerMigration(QStringLiteral("metadata-claim-v2"), [](Database& db) {
        db.execute(QStringLiteral("DROP INDEX IF EXISTS metadata_jobs_claim"));
        db.execute(QStringLiteral("CREATE INDEX metadata_jobs_claim ON metadata_jobs(attempts,processor,source_id) "
                                  "WHERE state IN ('queued','retryWaiting')"));
    });
    // The search index reads when each changed element last changed; without
    // an index by element that read steps through the whole change log, which
    // holds a row for every element ever added and every edit since.
    migrator.registerMigration(QStringLiteral("changes-element-v1"), [](Database& db) {
        db.execute(QStringLiteral("CREATE INDEX changes_element_time ON changes(element_id, created_at)"));
    });
    return migrator;
}

} // namespace

DatabaseOptions BoardDatabase::workingOptions()
{
    DatabaseOptions options;
    // The background analysis writes a result and claims the next job many
    // times a second into tables and search indexes that span the board: a
    // page cache of a large board's indexes (grown only as pages are read)
    // and a longer log between checkpoints (a page written by many
    // transactions is copied back once) keep that from reading and writing
    // the same pages over and over. The worker stores each batch of
    // outcomes under a savepoint, whose journal of the pages it changes
    // outgrows SQLite's in-memory share and went to a temporary file of
    // its own for every batch (created, written page by page, deleted):
    // kept in memory, it costs a copy of each page and no system call.
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"),
                                 QStringLiteral("PRAGMA foreign_keys=ON"), QStringLiteral("PRAGMA cache_size=-16384"),
                                 QStringLiteral("PRAGMA wal_autocheckpoint=4000"), QStringLiteral("PRAGMA temp_store=MEMORY")};
    return options;
}

DatabaseOptions BoardDatabase::defaultOptions(bool readOnly)
{
    DatabaseOptions options;
    options.readOnly = readOnly;
    options.create = !readOnly;
    // A short-lived connection must leave no journal side files behind in a
    // package: rollback journal, foreign keys enforced as everywhere.
    options.prepareStatements = {QStringLiteral("PRAGMA foreign_keys=ON")};
    return options;
}

void BoardDatabase::migrate(DatabaseQueue& queue)
{
    boardMigrator().migrate(queue);
}

void BoardDatabase::migrate(Database& database)
{
    boardMigrator().migrate(database);
}

QStringList BoardDatabase::migrationIdentifiers()
{
    return {QStringLiteral("v1"), QStringLiteral("metadata-v3"), QStringLiteral("annotations-v1"), QStringLiteral("inbox-v1"),
            QStringLiteral("quorvel-format-v7"), QStringLiteral("metadata-claim-v1"), QStringLiteral("metadata-link-fetch-v1"),
            QStringLiteral("metadata-claim-v2"), QStringLiteral("changes-element-v1")};
}

bool BoardDatabase::isMigrated(Database& database)
{
    const QString table = QString::fromLatin1(DatabaseMigrator::bookkeepingTable);
    if (!hasTable(database, table))
        return false;
    QSet<QString> applied;
    for (const SqlRow& row : database.query(QStringLiteral("SELECT identifier FROM %1").arg(table)))
        applied.insert(row.text(QStringLiteral("identifier")));
    for (const QString& identifier : migrationIdentifiers()) {
        if (!applied.contains(identifier))
            return false;
    }
    return true;
}

qint64 BoardDatabase::revision(Database& database)
{
    const QVariant value = database.scalar(QStringLiteral("SELECT revision FROM board LIMIT 1"));
    return value.isValid() ? value.toLongLong() : 0;
}

bool BoardDatabase::hasTable(Database& database, const QString& name)
{
    return database.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"), {name}).isValid();
}

bool BoardDatabase::schemaHoldsOnlyKnownCode(Database& database)
{
    static const QHash<QString, QString> known = {
        {QStringLiteral("metadata_text_insert"), QString::fromLatin1(kMetadataTextInsert)},
        {QStringLiteral("metadata_text_delete"), QString::fromLatin1(kMetadataTextDelete)},
        {QStringLiteral("metadata_text_update"), QString::fromLatin1(kMetadataTextUpdate)},
        {QStringLiteral("annotation_insert"), QString::fromLatin1(kAnnotationInsert)},
        {QStringLiteral("annotation_delete"), QString::fromLatin1(kAnnotationDelete)},
        {QStringLiteral("annotation_update"), QString::fromLatin1(kAnnotationUpdate)},
    };
    // A virtual table (a table without pages of its own) runs its module's
    // code on every read and write: only
    // the full-text tables these migrations create, with their exact
    // arguments, may be there.
    static const QHash<QString, QString> knownVirtual = {
        {QStringLiteral("metadata_text_fts"), QString::fromLatin1(kMetadataTables[std::size(kMetadataTables) - 1])},
        {QStringLiteral("annotation_fts"), QString::fromLatin1(kAnnotationTables[std::size(kAnnotationTables) - 1])},
    };
    const auto rows = database.query(QStringLiteral(
        "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger','view') "
        "OR (type='table' AND (rootpage IS NULL OR rootpage=0))"));
    for (const SqlRow& row : rows) {
        const QString type = row.text(QStringLiteral("type"));
        const QHash<QString, QString>& expected = type == QLatin1String("trigger") ? known : knownVirtual;
        if (type == QLatin1String("view"))
            return false;
        const auto it = expected.constFind(row.text(QStringLiteral("name")));
        if (it == expected.constEnd() || row.optionalText(QStringLiteral("sql")).value_or(QString()) != *it)
            return false;
    }
    return true;
}

namespace {

// `table` empty: the whole database.
bool intact(Database& database, const QString& table = {})
{
    const auto rows = database.query(table.isEmpty() ? QStringLiteral("PRAGMA integrity_check")
                                                     : QStringLiteral("PRAGMA integrity_check(\"%1\")").arg(table));
    return rows.size() == 1 && rows.front().values().value(0).toString() == QLatin1String("ok");
}

} // namespace

QStringList BoardDatabase::repairKeyIndexes(Database& database)
{
    // One pass over everything costs about what reading every element
    // does; only a database that fails it is looked at table by table.
    if (intact(database))
        return {};

    struct KeyedTable {
        const char* table;
        const char* key;
        const char* description;
    };
    static const KeyedTable keyed[] = {
        {"schema_migrations", "identifier", "migration record"},
        {"elements", "id", "element"},
        {"assets", "hash", "asset"},
        {"element_metadata_sources", "element_id", "metadata binding of element"},
        {"transfer_receipts", "id", "transfer receipt"},
        {"inbox_transfers", "id", "transfer"},
    };
    // Rows that really share a key cannot be indexed again: they are named,
    // and kept, before anything is rebuilt. Read past the index, the part
    // in doubt.
    for (const KeyedTable& table : keyed) {
        const QString name = QString::fromLatin1(table.table);
        if (!hasTable(database, name))
            continue;
        const QVariant shared = database.scalar(
            QStringLiteral("SELECT %2 FROM %1 NOT INDEXED GROUP BY %2 HAVING COUNT(*) > 1 LIMIT 1").arg(name, QString::fromLatin1(table.key)));
        if (shared.isValid()) {
            throw PersistenceError::invalidPackage(QStringLiteral("Two rows carry the same %1 %2")
                                                       .arg(QString::fromLatin1(table.description), shared.toString()));
        }
    }
    QStringList damaged;
    for (const SqlRow& row : database.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND rootpage>0 ORDER BY name"))) {
        const QString name = row.text(QStringLiteral("name"));
        if (!intact(database, name))
            damaged.append(name);
    }
    try {
        database.execute(QStringLiteral("REINDEX"));
    } catch (const DatabaseError& error) {
        if ((error.resultCode() & 0xff) != SQLITE_CONSTRAINT)
            throw;
        throw PersistenceError::invalidPackage(QStringLiteral("Two rows of the board's database carry the same key"));
    }
    // What an index rebuild cannot mend (damaged table pages) stays refused.
    if (!intact(database))
        throw PersistenceError::invalidPackage(QStringLiteral("Database integrity check failed"));
    return damaged;
}

std::exception_ptr BoardDatabase::describedFailure(const DatabaseError& error, const QString& path)
{
    switch (error.resultCode() & 0xff) {
    case SQLITE_NOTADB:
        return std::make_exception_ptr(PersistenceError::invalidPackage(QStringLiteral("canvas.sqlite is not an SQLite database")));
    case SQLITE_CORRUPT:
        return std::make_exception_ptr(PersistenceError::invalidPackage(QStringLiteral("The board's database is damaged")));
    case SQLITE_CONSTRAINT:
        return std::make_exception_ptr(PersistenceError::invalidPackage(QStringLiteral("The board's database records its format inconsistently")));
    case SQLITE_FULL:
        return std::make_exception_ptr(FileOperationError(ENOSPC, path));
    case SQLITE_IOERR:
        return std::make_exception_ptr(FileOperationError(EIO, path));
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return std::make_exception_ptr(FileOperationError(EACCES, path));
    default:
        return std::make_exception_ptr(PersistenceError::invalidPackage(QStringLiteral("The board's database does not have a board's structure")));
    }
}

} // namespace quorvel
