#pragma once

#include "platform/database.h"

#include <QSet>
#include <QStringList>

#include <exception>
#include <QString>

#include <memory>

namespace quorvel {

// The board database's file format: its migrations, connection settings and
// the few reads every user of a board database needs.
class BoardDatabase {
public:
    // "QRVL" read as a big-endian 32-bit integer.
    static constexpr qint64 applicationID = 1364350540;

    // The connection of an open board's working copy: WAL, full sync,
    // foreign keys, defensive.
    static DatabaseOptions workingOptions();
    // Short-lived connections (creation, validation, probes, staged copies).
    static DatabaseOptions defaultOptions(bool readOnly = false);

    // Registers the board migrations in order and applies the missing
    // ones, each in its own transaction. Throws what a migration throws.
    static void migrate(DatabaseQueue& queue);
    static void migrate(Database& database);
    static QStringList migrationIdentifiers();
    // Every migration has been applied (one read of the bookkeeping).
    static bool isMigrated(Database& database);

    // "SELECT revision FROM board LIMIT 1"; 0 without a row.
    static qint64 revision(Database& database);
    static bool hasTable(Database& database, const QString& name);

    // The triggers and views the migrations create, by name, with their
    // exact SQL as SQLite keeps it. A package's schema may hold no others.
    static bool schemaHoldsOnlyKnownCode(Database& database);

    // Checks the database and, when an index disagrees with its intact
    // table, rebuilds the indexes: an index that lost or misspelled a key
    // would let the next upsert add a second row under the same key (or make
    // a migration run twice). Rows that really share a key are refused
    // (PersistenceError naming it), never dropped; damage an index rebuild
    // cannot mend is refused too. Returns the tables found damaged.
    static QStringList repairKeyIndexes(Database& database);

    // The board's own words for an SQLite failure met while opening or
    // validating a board database: a PersistenceError or a file error,
    // never SQLite's text.
    static std::exception_ptr describedFailure(const DatabaseError& error, const QString& path);
};

} // namespace quorvel
