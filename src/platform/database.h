#pragma once

#include "platform/serial_executor.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// An SQLite failure: the primary result code and SQLite's message.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, const QString& message);
    int resultCode() const { return resultCode_; }

private:
    int resultCode_;
};

// One result row; columns are read by name. Values are null (invalid
// QVariant), qint64, double, QString or QByteArray as SQLite stored them.
class SqlRow {
public:
    SqlRow(std::shared_ptr<const QStringList> columns, QVariantList values);

    bool hasColumn(const QString& column) const;
    QVariant value(const QString& column) const; // throws DatabaseError for an unknown column
    bool isNull(const QString& column) const;

    QString text(const QString& column) const;
    qint64 integer(const QString& column) const;
    double real(const QString& column) const;
    QByteArray blob(const QString& column) const;
    std::optional<QString> optionalText(const QString& column) const;
    std::optional<qint64> optionalInteger(const QString& column) const;
    std::optional<double> optionalReal(const QString& column) const;
    std::optional<QByteArray> optionalBlob(const QString& column) const;

    const QStringList& columns() const { return *columns_; }
    const QVariantList& values() const { return values_; }

private:
    int indexOf(const QString& column) const;
    std::shared_ptr<const QStringList> columns_;
    QVariantList values_;
};

struct DatabaseOptions {
    bool readOnly = false;
    bool create = true;
    // SQLite's defensive mode: a database file is foreign input, and SQL must
    // not be able to corrupt it (writable_schema, raw page writes).
    bool defensive = true;
    // trusted_schema. OFF would refuse every FTS5 table used inside a
    // trigger (FTS5 is not marked innocuous), and the board schema keeps its
    // full-text tables current through triggers; we register no SQL
    // functions with side effects that a schema could reach. Connections
    // that never write through such triggers may turn it off.
    bool trustedSchema = true;
    int busyTimeoutMilliseconds = 5000;
    // Statements run every time the connection is prepared, in order
    // (e.g. "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL").
    QStringList prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA foreign_keys=ON")};
};

// One connection. Used only from its queue's executor (or in a test on one
// thread). Values are always bound as positional arguments ("?"); SQL text
// is never built from values.
class Database {
public:
    Database(const QString& path, const DatabaseOptions& options);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement; returns the number of rows changed.
    int execute(const QString& sql, const QVariantList& arguments = {});
    // Runs several ';'-separated statements without arguments (schema).
    void executeScript(const QString& sql);
    std::vector<SqlRow> query(const QString& sql, const QVariantList& arguments = {});
    std::optional<SqlRow> queryOne(const QString& sql, const QVariantList& arguments = {});
    // Hands every result row to `onRow` as the stepped statement itself, for
    // reading many rows by column index without building row values.
    void forEachRow(const QString& sql, const QVariantList& arguments, const std::function<void(sqlite3_stmt*)>& onRow);
    // A column of a row forEachRow hands on: its text (empty for NULL), its
    // bytes (empty for NULL), or nothing when it is NULL.
    static QString columnText(sqlite3_stmt* row, int column);
    static QByteArray columnBlob(sqlite3_stmt* row, int column);
    static std::optional<QString> optionalColumnText(sqlite3_stmt* row, int column);
    static std::optional<double> optionalColumnReal(sqlite3_stmt* row, int column);
    // The first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString& sql, const QVariantList& arguments = {});

    qint64 lastInsertRowId() const;
    bool inTransaction() const;

    // Runs `work` inside one transaction (BEGIN IMMEDIATE ... COMMIT),
    // rolling back and rethrowing when it throws. Nested calls use
    // savepoints.
    template <typename F>
    auto transaction(F&& work) -> std::invoke_result_t<F, Database&>
    {
        const bool outer = !inTransaction();
        begin(outer);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Database&>>) {
                work(*this);
                commit(outer);
            } else {
                auto result = work(*this);
                commit(outer);
                return result;
            }
        } catch (...) {
            rollback(outer);
            throw;
        }
    }

    QString path() const { return path_; }
    sqlite3* handle() const { return handle_; }

private:
    void begin(bool outer);
    void commit(bool outer);
    void rollback(bool outer);

    struct StatementCache;
    QString path_;
    sqlite3* handle_ = nullptr;
    std::unique_ptr<StatementCache> statements_;
    int savepointDepth_ = 0;
};

// The single serial connection queue of one database file: every read and
// write of the file goes through it, one block at a time, in order.
class DatabaseQueue {
public:
    // Opens (creating when allowed) and prepares the connection.
    // Throws DatabaseError.
    static std::shared_ptr<DatabaseQueue> open(const QString& path, const DatabaseOptions& options = {});
    ~DatabaseQueue();

    // Synchronous blocks: `work(Database&)` runs on the queue and its result
    // (or exception) comes back. write() wraps the block in one transaction.
    // When the queue is idle the caller runs the block itself: a connection
    // only needs one user at a time, not one thread.
    template <typename F>
    auto read(F&& work) -> std::invoke_result_t<F, Database&>
    {
        return executor_.runSyncInline([this, &work]() -> decltype(auto) { return work(connection()); });
    }

    // read() when the queue is idle, on the calling thread; nothing runs
    // and nothing comes back while another block runs.
    template <typename F>
    auto tryRead(F&& work) -> std::optional<std::invoke_result_t<F, Database&>>
    {
        return executor_.tryRunInline([this, &work]() -> decltype(auto) { return work(connection()); });
    }

    template <typename F>
    auto write(F&& work) -> std::invoke_result_t<F, Database&>
    {
        return executor_.runSyncInline([this, &work]() -> decltype(auto) { return connection().transaction(work); });
    }

    // Asynchronous blocks: queued behind everything submitted before.
    template <typename F>
    auto asyncRead(F work) -> QFuture<std::invoke_result_t<F, Database&>>
    {
        return executor_.run([this, work = std::move(work)]() mutable { return work(connection()); });
    }

    template <typename F>
    auto asyncWrite(F work) -> QFuture<std::invoke_result_t<F, Database&>>
    {
        return executor_.run([this, work = std::move(work)]() mutable { return connection().transaction(work); });
    }

    QString path() const { return path_; }

    // Closes the connection after queued blocks finish; later blocks throw.
    // Called from inside a block, the close is queued behind that block.
    void close();

private:
    DatabaseQueue(QString path, std::unique_ptr<Database> database);
    // The open connection; throws DatabaseError (SQLITE_MISUSE) once closed.
    Database& connection();
    QString path_;
    std::unique_ptr<Database> database_;
    SerialExecutor executor_;
};

// Applies registered migrations in registration order, each exactly once per
// database and each in its own transaction, recording its identifier in the
// bookkeeping table "schema_migrations" (identifier TEXT NOT NULL PRIMARY KEY).
class DatabaseMigrator {
public:
    void registerMigration(const QString& identifier, std::function<void(Database&)> migration);
    // Throws what a failing migration throws; earlier ones stay applied.
    void migrate(DatabaseQueue& queue) const;
    void migrate(Database& database) const;

    static QStringList appliedIdentifiers(Database& database);
    static constexpr const char* bookkeepingTable = "schema_migrations";

private:
    std::vector<std::pair<QString, std::function<void(Database&)>>> migrations_;
};

} // namespace quorvel
