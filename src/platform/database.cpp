/*
 * Runs SQL on SQLite connections, binding Qt values as arguments and turning result columns back
 * into Qt values, with SQLite's error codes raised as DatabaseError. A call for a single statement
 * borrows it by its text from the connection's cache, binds and steps it, and gives it back reset
 * even when an exception cuts the work short. Transactions nest through numbered savepoints. A
 * queue owns one connection and closes it through its executor. The migrator runs registered
 * changes in order, each in a transaction that also records its identifier, so a later run passes
 * over it.
 */
#include "platform/database.h"

#include "platform/logging.h"

#include <QSet>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <list>
#include <stdexcept>
#include <unordered_map>

namespace quorvel {

namespace {

// Enough for every statement text a store uses repeatedly; statements built
// for a varying number of placeholders fall out of the cache again.
constexpr std::size_t kStatementCacheCapacity = 128;

// The message belongs to the handle's latest call, so this must run before anything else uses the
// handle. The mask reduces an extended code to its primary one: SQLITE_CONSTRAINT_UNIQUE, 2067,
// becomes SQLITE_CONSTRAINT, 19.
[[noreturn]] void throwDatabaseError(sqlite3* handle, int resultCode)
{
    const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(resultCode));
    throw DatabaseError(resultCode & 0xff, message);
}

// Fits only calls that report success as SQLITE_OK. sqlite3_step() answers SQLITE_ROW or
// SQLITE_DONE instead, so runStatement() tests its result itself.
void check(sqlite3* handle, int resultCode)
{
    if (resultCode != SQLITE_OK)
        throwDatabaseError(handle, resultCode);
}

// `expected` completes the sentence of the message, as in: Column "size" does not hold an integer.
// Being noreturn, it lets the typed getters end on it without returning a value.
[[noreturn]] void throwMismatch(const QString& column, const char* expected)
{
    throw DatabaseError(SQLITE_MISMATCH, QStringLiteral("Column \"%1\" does not hold %2.").arg(column, QLatin1String(expected)));
}

// `index` counts from 1, as SQLite does. An invalid or null variant binds NULL before its type is
// looked at, so a null of an otherwise unsupported type is accepted too.
void bindArgument(sqlite3* handle, sqlite3_stmt* statement, int index, const QVariant& argument)
{
    int result = SQLITE_OK;
    if (!argument.isValid() || argument.isNull()) {
        result = sqlite3_bind_null(statement, index);
    } else {
        switch (argument.typeId()) {
        case QMetaType::Bool:
            result = sqlite3_bind_int64(statement, index, argument.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::ULong:
            result = sqlite3_bind_int64(statement, index, argument.toLongLong());
            break;
        case QMetaType::ULongLong: {
            const qulonglong value = argument.toULongLong();
            // SQLite integers are signed. 9223372036854775807 still passes; one more throws
            // instead of being stored as a negative number.
            if (value > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                throw DatabaseError(SQLITE_RANGE, QStringLiteral("Argument %1 does not fit a 64-bit signed integer.").arg(index));
            result = sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            result = sqlite3_bind_double(statement, index, argument.toDouble());
            break;
        case QMetaType::QString: {
            const QByteArray text = argument.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The local array is
            // gone by the time the statement is stepped, so a mere pointer would dangle; the blob
            // case below copies for the same reason.
            result = sqlite3_bind_text64(statement, index, text.constData(), static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = argument.toByteArray();
            // A zero-length blob with a null data pointer would bind NULL.
            if (bytes.isEmpty())
                result = sqlite3_bind_zeroblob(statement, index, 0);
            else
                result = sqlite3_bind_blob64(statement, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default:
            throw DatabaseError(SQLITE_MISMATCH, QStringLiteral("Argument %1 has the unsupported type %2.").arg(index).arg(QString::fromLatin1(argument.typeName())));
        }
    }
    check(handle, result);
}

// Goes by the type of the stored value, not the declared type of the column, so one column can
// yield different types in different rows. NULL becomes an invalid QVariant, which is what
// SqlRow::isNull() and the optional getters look for.
QVariant columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // Text first, length second: fetching the text may convert its encoding, and the length
        // has to be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // SQLite returns a null pointer for an empty blob. QByteArray("") is empty but not null,
        // which keeps such a blob distinct from a missing value.
        return QVariant(size > 0 ? QByteArray(bytes, size) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

} // namespace

// MARK: - DatabaseError

DatabaseError::DatabaseError(int resultCode, const QString& message)
    : std::runtime_error(message.toStdString())
    , resultCode_(resultCode)
{
}

// MARK: - SqlRow

SqlRow::SqlRow(std::shared_ptr<const QStringList> columns, QVariantList values)
    : columns_(std::move(columns))
    , values_(std::move(values))
{
}

// The match is case-sensitive. Where a join yields the same column name twice, the first one wins,
// so the second can be reached only through an alias in the SQL.
int SqlRow::indexOf(const QString& column) const
{
    return static_cast<int>(columns_->indexOf(column));
}

bool SqlRow::hasColumn(const QString& column) const
{
    return indexOf(column) >= 0;
}

// An unknown name throws instead of giving an invalid value, since a misspelt column would
// otherwise pass for NULL. isNull() and the typed getters inherit this; hasColumn() is the way to
// ask without an exception.
QVariant SqlRow::value(const QString& column) const
{
    const int index = indexOf(column);
    if (index < 0)
        throw DatabaseError(SQLITE_RANGE, QStringLiteral("No column named \"%1\" in the row.").arg(column));
    return values_.at(index);
}

bool SqlRow::isNull(const QString& column) const
{
    return !value(column).isValid();
}

// Empty only for NULL. A blob is decoded as UTF-8, while numbers are refused rather than formatted
// as text.
std::optional<QString> SqlRow::optionalText(const QString& column) const
{
    const QVariant stored = value(column);
    switch (stored.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::QString:
        return stored.toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(stored.toByteArray());
    default:
        throwMismatch(column, "text");
    }
}

std::optional<qint64> SqlRow::optionalInteger(const QString& column) const
{
    const QVariant stored = value(column);
    switch (stored.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::LongLong:
        return stored.toLongLong();
    case QMetaType::Double: {
        // A REAL column holding a whole number (SQLite's affinity turns
        // integers written there into reals).
        const double number = stored.toDouble();
        // The limit is 2^53. Beyond it neighbouring integers share one double, so the number once
        // written could no longer be told. 3.0 gives 3 and 3.5 throws; NaN fails the first test
        // and infinity the second.
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
            return static_cast<qint64>(number);
        throwMismatch(column, "an integer");
    }
    default:
        throwMismatch(column, "an integer");
    }
}

std::optional<double> SqlRow::optionalReal(const QString& column) const
{
    const QVariant stored = value(column);
    switch (stored.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::Double:
        return stored.toDouble();
    case QMetaType::LongLong:
        return static_cast<double>(stored.toLongLong());
    default:
        throwMismatch(column, "a number");
    }
}

// The counterpart of optionalText(): text is accepted as its UTF-8 bytes, and numbers are refused.
std::optional<QByteArray> SqlRow::optionalBlob(const QString& column) const
{
    const QVariant stored = value(column);
    switch (stored.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::QByteArray:
        return stored.toByteArray();
    case QMetaType::QString:
        return stored.toString().toUtf8();
    default:
        throwMismatch(column, "a blob");
    }
}

// The plain getters add one rule to the optional ones: NULL is an error as well. A value of the
// wrong type has already thrown inside optionalText(), so the last line is reached for NULL alone.
QString SqlRow::text(const QString& column) const
{
    if (auto found = optionalText(column))
        return *found;
    throwMismatch(column, "text (it is NULL)");
}

qint64 SqlRow::integer(const QString& column) const
{
    if (auto found = optionalInteger(column))
        return *found;
    throwMismatch(column, "an integer (it is NULL)");
}

double SqlRow::real(const QString& column) const
{
    if (auto found = optionalReal(column))
        return *found;
    throwMismatch(column, "a number (it is NULL)");
}

QByteArray SqlRow::blob(const QString& column) const
{
    if (auto found = optionalBlob(column))
        return *found;
    throwMismatch(column, "a blob (it is NULL)");
}

// MARK: - Statement cache

namespace {

// Resets a statement when its use ends, also by an exception, so a cached
// statement never holds a read transaction open or keeps old bindings.
class StatementUse {
public:
    // `owned` marks a one-off statement, which is finalized after use. Otherwise the cache keeps
    // ownership and the statement is only made ready for its next user.
    StatementUse(sqlite3_stmt* statement, bool owned)
        : statement_(statement)
        , owned_(owned)
    {
    }
    ~StatementUse()
    {
        if (owned_) {
            sqlite3_finalize(statement_);
        } else {
            // The result is ignored on purpose: sqlite3_reset() repeats the error of the last
            // step, which runStatement() has already thrown.
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    // A copy would finalize or reset the same statement a second time. use() can still return one
    // by value, because the object is built directly in the caller's variable.
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
    bool owned_;
};

// The caller owns the returned statement. `flags` is SQLITE_PREPARE_PERSISTENT for statements that
// go into the cache, a hint that they will live long, and 0 for one-offs.
sqlite3_stmt* prepareOne(sqlite3* handle, const QString& sql, unsigned int flags)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    check(handle, sqlite3_prepare_v3(handle, text.constData(), static_cast<int>(text.size()), flags, &statement, &tail));
    // Empty text or a lone comment prepares without an error but yields no statement.
    if (!statement)
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("The SQL holds no statement."));
    // Only one statement per call: arguments could not be told apart
    // otherwise. A tail of comments or white space prepares to nothing.
    const char* end = text.constData() + text.size();
    // "SELECT 1; -- note" leaves a tail that prepares to nothing and passes. "DELETE FROM a;
    // DELETE FROM b" leaves a second statement and is refused, as is a tail with a syntax error.
    // The first statement is finalized before throwing, since no one else holds it yet.
    if (tail && tail < end) {
        sqlite3_stmt* extra = nullptr;
        const int result = sqlite3_prepare_v2(handle, tail, static_cast<int>(end - tail), &extra, nullptr);
        const bool hasExtra = extra != nullptr;
        sqlite3_finalize(extra);
        if (result != SQLITE_OK || hasExtra) {
            sqlite3_finalize(statement);
            throw DatabaseError(SQLITE_MISUSE, QStringLiteral("Run several statements with executeScript(); this call takes exactly one."));
        }
    }
    return statement;
}

} // namespace

// Prepared statements by SQL text, least recently used evicted first.
struct Database::StatementCache {
    // Each entry knows the place of its own key in the recency list. Both containers must hold the
    // same keys, so they are changed together.
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        std::list<QString>::iterator recency;
    };

    ~StatementCache() { clear(); }

    sqlite3_stmt* find(const QString& sql)
    {
        auto it = entries.find(sql);
        if (it == entries.end())
            return nullptr;
        // Moves the list node to the front without copying it, so the iterator stored in the entry
        // stays valid.
        recency.splice(recency.begin(), recency, it->second.recency);
        return it->second.statement;
    }

    // The statement for `sql`: the cached one, or a fresh one when the
    // cached one is still stepping (a statement re-entered while it runs).
    StatementUse use(sqlite3* handle, const QString& sql)
    {
        sqlite3_stmt* cached = find(sql);
        if (!cached) {
            cached = prepareOne(handle, sql, SQLITE_PREPARE_PERSISTENT);
            insert(sql, cached);
        } else if (sqlite3_stmt_busy(cached)) {
            // Happens when a row callback runs the same SQL again. Binding the busy statement
            // would fail, and resetting it would cut off the loop outside, so the inner call gets
            // a copy of its own.
            return StatementUse(prepareOne(handle, sql, 0), true);
        }
        return StatementUse(cached, false);
    }

    // `sql` must not be cached yet: emplace() would keep the old entry while the list gained a
    // second key. use() ensures this by calling find() first. The newcomer sits at the front and
    // eviction takes from the back, so the 129th statement pushes out the one unused for longest.
    void insert(const QString& sql, sqlite3_stmt* statement)
    {
        recency.push_front(sql);
        entries.emplace(sql, Entry{statement, recency.begin()});
        while (entries.size() > kStatementCacheCapacity) {
            auto oldest = entries.find(recency.back());
            sqlite3_finalize(oldest->second.statement);
            entries.erase(oldest);
            recency.pop_back();
        }
    }

    // Leaves the cache empty but usable, so the later call from the destructor finds nothing to
    // finalize twice.
    void clear()
    {
        for (auto& [sql, entry] : entries)
            sqlite3_finalize(entry.statement);
        entries.clear();
        recency.clear();
    }

    std::unordered_map<QString, Entry> entries;
    std::list<QString> recency;
};

namespace {

// Unless told otherwise, SQLite counts every allocation of every connection
// under one mutex of the process; the board stores, the metadata workers and
// the search index allocate through it from their own threads all the time.
// The count is for sqlite3_status, which nothing here reads.
void configureSqliteOnce()
{
    // sqlite3_config() is refused once SQLite is initialized, and opening a connection initializes
    // it, so this comes before the first open. The static runs it once, even when several threads
    // open databases together.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    Q_UNUSED(configured);
}

} // namespace

// MARK: - Database

Database::Database(const QString& path, const DatabaseOptions& options)
    : path_(path)
    , statements_(std::make_unique<StatementCache>())
{
    configureSqliteOnce();
    // Leaves out SQLite's lock per connection, so two threads must not use the same Database at
    // the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    if (options.readOnly)
        flags |= SQLITE_OPEN_READONLY;
    else
        flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &handle_, flags, nullptr);
    // A failed open usually still provides a handle. It holds the message, which is read first,
    // and it has to be closed like any other.
    if (result != SQLITE_OK) {
        const QString message = handle_ ? QString::fromUtf8(sqlite3_errmsg(handle_)) : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw DatabaseError(result & 0xff, message);
    }
    // The destructor does not run for an object whose constructor throws, so the handle must be
    // released here.
    try {
        // Set first, so that the statements below already wait for a lock held by another
        // connection instead of failing at once.
        check(handle_, sqlite3_busy_timeout(handle_, options.busyTimeoutMilliseconds));
        if (options.defensive)
            check(handle_, sqlite3_db_config(handle_, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr)));
        execute(options.trustedSchema ? QStringLiteral("PRAGMA trusted_schema=ON") : QStringLiteral("PRAGMA trusted_schema=OFF"));
        for (const QString& statement : options.prepareStatements)
            execute(statement);
    } catch (...) {
        statements_->clear();
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw;
    }
}

// Statements go before the connection: with any left, sqlite3_close_v2() would keep it open until
// the last one is finalized.
Database::~Database()
{
    statements_->clear();
    if (handle_)
        sqlite3_close_v2(handle_);
}

namespace {

// Binds the arguments and steps through the rows, handing each to `onRow`;
// stepping stops early when `onRow` returns false.
template <typename OnRow>
void runStatement(sqlite3* handle, sqlite3_stmt* statement, const QVariantList& arguments, OnRow&& onRow)
{
    // SQLite would silently read a missing argument as NULL. The count is the highest parameter
    // number, so a statement that uses ?1 twice takes one argument.
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != arguments.size()) {
        throw DatabaseError(SQLITE_RANGE, QStringLiteral("The statement takes %1 arguments but %2 were given.").arg(expected).arg(arguments.size()));
    }
    for (int i = 0; i < expected; ++i)
        bindArgument(handle, statement, i + 1, arguments.at(i));
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE)
            return;
        if (result != SQLITE_ROW)
            throwDatabaseError(handle, result);
        // Stopping here leaves the statement halfway through its rows; the caller's StatementUse
        // resets it.
        if (!onRow(statement))
            return;
    }
}

// Built once per result and shared by its rows, so that a row carries only its values.
std::shared_ptr<const QStringList> columnNames(sqlite3_stmt* statement)
{
    QStringList names;
    const int count = sqlite3_column_count(statement);
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(statement, i)));
    return std::make_shared<const QStringList>(std::move(names));
}

SqlRow readRow(sqlite3_stmt* statement, const std::shared_ptr<const QStringList>& columns)
{
    QVariantList values;
    const auto count = columns->size();
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(columnValue(statement, i));
    return SqlRow(columns, std::move(values));
}

} // namespace

int Database::execute(const QString& sql, const QVariantList& arguments)
{
    const StatementUse use = statements_->use(handle_, sql);
    // The running total shows whether this call changed anything. After an INSERT of 3 rows, a
    // CREATE TABLE leaves the total alone and returns 0, where sqlite3_changes64() would still say
    // 3.
    const sqlite3_int64 before = sqlite3_total_changes64(handle_);
    runStatement(handle_, use.get(), arguments, [](sqlite3_stmt*) { return true; });
    // sqlite3_changes() still reports the last INSERT/UPDATE/DELETE after a
    // schema statement; a statement that changed nothing reports 0.
    if (sqlite3_total_changes64(handle_) == before)
        return 0;
    return static_cast<int>(sqlite3_changes64(handle_));
}

// Hands out the live statement and builds no SqlRow. It stands on the current row only during the
// callback, which should read columns and leave the stepping to this loop.
void Database::forEachRow(const QString& sql, const QVariantList& arguments, const std::function<void(sqlite3_stmt*)>& onRow)
{
    const StatementUse use = statements_->use(handle_, sql);
    runStatement(handle_, use.get(), arguments, [&](sqlite3_stmt* statement) {
        onRow(statement);
        return true;
    });
}

// Unlike SqlRow::text(), this lets SQLite convert: a stored 5 reads as "5". NULL gives a null
// QString.
QString Database::columnText(sqlite3_stmt* row, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(row, column)) : QString();
}

// NULL and an empty blob both come back as a null array here, whereas query() keeps them apart.
QByteArray Database::columnBlob(sqlite3_stmt* row, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
    return bytes ? QByteArray(bytes, sqlite3_column_bytes(row, column)) : QByteArray();
}

std::optional<QString> Database::optionalColumnText(sqlite3_stmt* row, int column)
{
    if (sqlite3_column_type(row, column) == SQLITE_NULL)
        return std::nullopt;
    return columnText(row, column);
}

// The type has to be asked, because SQLite reads NULL as 0.0.
std::optional<double> Database::optionalColumnReal(sqlite3_stmt* row, int column)
{
    if (sqlite3_column_type(row, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(row, column);
}

// Bypasses the cache and takes no arguments. Execution stops at the first error, and outside a
// transaction the statements before it stay in effect.
void Database::executeScript(const QString& sql)
{
    char* message = nullptr;
    const int result = sqlite3_exec(handle_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_free(message);
        throw DatabaseError(result & 0xff, text);
    }
}

// Copies the whole result into memory; forEachRow() suits large ones better. No rows give an empty
// vector.
std::vector<SqlRow> Database::query(const QString& sql, const QVariantList& arguments)
{
    const StatementUse use = statements_->use(handle_, sql);
    // Names are read after the first step: a cached statement re-prepared
    // after a schema change may have gained or lost columns.
    std::shared_ptr<const QStringList> columns;
    std::vector<SqlRow> rows;
    runStatement(handle_, use.get(), arguments, [&](sqlite3_stmt* statement) {
        if (!columns)
            columns = columnNames(statement);
        rows.push_back(readRow(statement, columns));
        return true;
    });
    return rows;
}

// Stops after the first row, so further matches are neither read nor reported.
std::optional<SqlRow> Database::queryOne(const QString& sql, const QVariantList& arguments)
{
    const StatementUse use = statements_->use(handle_, sql);
    std::optional<SqlRow> row;
    runStatement(handle_, use.get(), arguments, [&](sqlite3_stmt* statement) {
        row = readRow(statement, columnNames(statement));
        return false;
    });
    return row;
}

// Invalid both when there is no row and when the value is NULL. A caller who must tell these apart
// can select a constant, as appliedIdentifiers() does.
QVariant Database::scalar(const QString& sql, const QVariantList& arguments)
{
    const StatementUse use = statements_->use(handle_, sql);
    QVariant value;
    runStatement(handle_, use.get(), arguments, [&](sqlite3_stmt* statement) {
        if (sqlite3_column_count(statement) > 0)
            value = columnValue(statement, 0);
        return false;
    });
    return value;
}

qint64 Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(handle_);
}

// SQLite switches autocommit off from BEGIN, or an outermost SAVEPOINT, until the transaction
// ends, including an end it brings about itself after an error.
bool Database::inTransaction() const
{
    return sqlite3_get_autocommit(handle_) == 0;
}

// Inside the outer transaction the first nested block opens quorvel_1 and one within it quorvel_2.
// The depth rises only once the savepoint exists, so a failure here leaves the numbering intact.
void Database::begin(bool outer)
{
    if (outer) {
        // IMMEDIATE takes the write lock now, so a block never fails halfway
        // because another connection wrote first.
        execute(QStringLiteral("BEGIN IMMEDIATE"));
        savepointDepth_ = 0;
        return;
    }
    execute(QStringLiteral("SAVEPOINT quorvel_%1").arg(savepointDepth_ + 1));
    ++savepointDepth_;
}

// Releasing a savepoint keeps its changes but leaves them subject to the outer transaction. The
// depth drops only after success; until then it still names this savepoint for rollback().
void Database::commit(bool outer)
{
    if (outer) {
        execute(QStringLiteral("COMMIT"));
        return;
    }
    execute(QStringLiteral("RELEASE quorvel_%1").arg(savepointDepth_));
    --savepointDepth_;
}

void Database::rollback(bool outer)
{
    // Runs while an exception propagates: failures are logged, never thrown.
    try {
        if (outer) {
            savepointDepth_ = 0;
            // SQLite may already have rolled back by itself (I/O or full disk).
            if (inTransaction())
                execute(QStringLiteral("ROLLBACK"));
            return;
        }
        const QString name = QStringLiteral("quorvel_%1").arg(savepointDepth_);
        --savepointDepth_;
        if (inTransaction()) {
            // ROLLBACK TO undoes the changes but leaves the savepoint standing, so it has to be
            // released as well.
            execute(QStringLiteral("ROLLBACK TO ") + name);
            execute(QStringLiteral("RELEASE ") + name);
        }
    } catch (const std::exception& error) {
        qCWarning(lcCanvas) << "Rollback failed on" << path_ << ":" << error.what();
    }
}

// MARK: - DatabaseQueue

DatabaseQueue::DatabaseQueue(QString path, std::unique_ptr<Database> database)
    : path_(std::move(path))
    , database_(std::move(database))
{
}

DatabaseQueue::~DatabaseQueue()
{
    // Must come before the members are destroyed, since blocks on the executor reach the
    // connection through database_.
    executor_.drain();
}

// The connection is opened first, on the calling thread, so a failure throws to the caller before
// any queue exists.
std::shared_ptr<DatabaseQueue> DatabaseQueue::open(const QString& path, const DatabaseOptions& options)
{
    auto database = std::make_unique<Database>(path, options);
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(path, std::move(database)));
}

// Work that arrives after close() gets an exception here instead of a null reference.
Database& DatabaseQueue::connection()
{
    if (!database_)
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("The database %1 is closed.").arg(path_));
    return *database_;
}

// The connection is dropped on the executor, so it does not vanish under a block that runs there.
// A repeated close only resets an empty pointer.
void DatabaseQueue::close()
{
    if (executor_.isCurrent()) {
        // The running block still uses the connection.
        executor_.run([this] { database_.reset(); });
        return;
    }
    executor_.runSync([this] { database_.reset(); });
}

// MARK: - DatabaseMigrator

void DatabaseMigrator::registerMigration(const QString& identifier, std::function<void(Database&)> migration)
{
    // A duplicate would not be skipped within one run, because migrate() collects the applied
    // identifiers before its loop; it would run and then fail on the primary key.
    for (const auto& [known, _] : migrations_) {
        if (known == identifier)
            throw std::logic_error("A migration identifier is registered twice: " + identifier.toStdString());
    }
    migrations_.emplace_back(identifier, std::move(migration));
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const
{
    queue.read([this](Database& database) { migrate(database); });
}

// Looks for the table first, since selecting from a missing one would throw. The rowid order is
// the order in which the migrations were recorded.
QStringList DatabaseMigrator::appliedIdentifiers(Database& database)
{
    const QVariant exists = database.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {QString::fromLatin1(bookkeepingTable)});
    if (!exists.isValid())
        return {};
    QStringList identifiers;
    for (const SqlRow& row : database.query(QStringLiteral("SELECT identifier FROM %1 ORDER BY rowid").arg(QLatin1String(bookkeepingTable))))
        identifiers.append(row.text(QStringLiteral("identifier")));
    return identifiers;
}

// Works in registration order and stops at the first failure. Unless the caller holds a
// transaction open, earlier migrations stay committed, and the next call resumes with the one that
// failed.
void DatabaseMigrator::migrate(Database& database) const
{
    const QString table = QLatin1String(bookkeepingTable);
    database.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)").arg(table));
    const QStringList applied = appliedIdentifiers(database);
    const QSet<QString> done(applied.begin(), applied.end());

    for (const auto& [identifier, migration] : migrations_) {
        if (done.contains(identifier))
            continue;
        // Enforcement is suspended while a migration reshapes tables (the
        // pragma has no effect inside a transaction, so it is switched
        // here), and the keys are checked before the migration commits.
        const bool foreignKeys = database.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong() != 0;
        const bool canSwitch = foreignKeys && !database.inTransaction();
        if (canSwitch)
            database.execute(QStringLiteral("PRAGMA foreign_keys=OFF"));
        try {
            database.transaction([&](Database& db) {
                migration(db);
                // The check returns one row per violation, so a first row is enough to fail, and
                // throwing undoes the migration.
                if (foreignKeys && db.queryOne(QStringLiteral("PRAGMA foreign_key_check")))
                    throw DatabaseError(SQLITE_CONSTRAINT, QStringLiteral("FOREIGN KEY constraint failed"));
                // Recorded in the same transaction, so the change and its record are kept or
                // undone together.
                db.execute(QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(table), {identifier});
            });
        } catch (...) {
            if (canSwitch) {
                // A failure to switch enforcement back on is only logged, so that the migration's
                // own exception reaches the caller.
                try {
                    database.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
                } catch (const std::exception& error) {
                    qCWarning(lcCanvas) << "Cannot re-enable foreign keys on" << database.path() << ":" << error.what();
                }
            }
            throw;
        }
        if (canSwitch)
            database.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
}

} // namespace quorvel
