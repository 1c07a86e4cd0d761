// The SQLite access layer under a board store's load: one big transaction of
// small JSON rows (opening, saving, migrating) and many one-row commits
// (each edit of a board).
#include "platform/database.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace quorvel;

// The connection settings of an open board's working copy.
DatabaseOptions boardOptions()
{
    DatabaseOptions options;
    // In WAL mode, synchronous=FULL syncs the log at every commit. That sync weighs on the one-row
    // transactions and is shared by all rows of the large one.
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"),
                                 QStringLiteral("PRAGMA foreign_keys=ON")};
    return options;
}

// A row ready to bind: building the JSON and encoding it happen in makeRows(), outside the timed
// loops.
struct Row {
    QString id;
    QByteArray payload;
};

std::vector<Row> makeRows(int count)
{
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QString id = uuidText(makeUuid());
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("kind"), QStringLiteral("note"));
        object.insert(QStringLiteral("text"), QStringLiteral("Note %1").arg(i));
        // Row 3, for example, gets x 37.5 and y -9.75, so the payloads mix whole, fractional and
        // negative numbers.
        object.insert(QStringLiteral("x"), jsonNumber(i * 12.5));
        object.insert(QStringLiteral("y"), jsonNumber(i * -3.25));
        object.insert(QStringLiteral("zIndex"), i);
        rows.push_back({id, encodeStoredJson(object)});
    }
    return rows;
}

// The file lies in the caller's temporary folder, so the caller must keep that folder for as long
// as it uses the queue.
std::shared_ptr<DatabaseQueue> openBoard(const QString& path)
{
    auto queue = DatabaseQueue::open(path, boardOptions());
    queue->write([](Database& db) { db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)")); });
    return queue;
}

// All rows go through a single write() call. The ids are the primary key, so inserting the same
// rows twice into one file would fail; the timed loops open a new file for each iteration.
// deleted_at is left NULL, which is what the reading query selects.
void insertRows(DatabaseQueue& queue, const std::vector<Row>& rows)
{
    queue.write([&](Database& db) {
        for (const Row& row : rows)
            db.execute(QStringLiteral("INSERT INTO elements (id, payload) VALUES (?, ?)"), {row.id, row.payload});
    });
}

void BM_InsertJsonRowsInOneTransaction(benchmark::State& state)
{
    const auto rows = makeRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the queue and therefore destroyed after it: this function's hold on the
        // database ends before the folder is removed.
        QTemporaryDir folder;
        auto queue = openBoard(folder.filePath(QStringLiteral("canvas.sqlite")));
        state.ResumeTiming();
        insertRows(*queue, rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Real time, so that waiting for the disk counts as well as CPU work.
BENCHMARK(BM_InsertJsonRowsInOneTransaction)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBackJsonRows(benchmark::State& state)
{
    // One file serves every iteration here, since reading leaves the rows as they were.
    QTemporaryDir folder;
    auto queue = openBoard(folder.filePath(QStringLiteral("canvas.sqlite")));
    insertRows(*queue, makeRows(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // The total draws on every id and every decoded payload, so neither the fetching nor the
        // decoding can be dropped as unused.
        const qint64 bytes = queue->read([](Database& db) {
            qint64 total = 0;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL"))) {
                total += row.text(QStringLiteral("id")).size();
                total += decodeStoredJsonObject(row.blob(QStringLiteral("payload"))).size();
            }
            return total;
        });
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBackJsonRows)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleRowWriteTransactions(benchmark::State& state)
{
    const auto rows = makeRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto queue = openBoard(folder.filePath(QStringLiteral("canvas.sqlite")));
        state.ResumeTiming();
        // One write() per row: 1,000 rows make 1,000 commits, against one in insertRows(). Items
        // per second are therefore commits per second.
        for (const Row& row : rows) {
            queue->write([&](Database& db) {
                db.execute(QStringLiteral("INSERT INTO elements (id, payload) VALUES (?, ?)"), {row.id, row.payload});
            });
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SingleRowWriteTransactions)->Arg(1'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
