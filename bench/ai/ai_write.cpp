// The application side of the AI tools next to its floors, in one run:
// - an edit transaction adding one note to a board of 1,000 and 5,000
//   elements, against a bare commitReferences of the same list on a board
//   already leased (the transaction adds the lease, the snapshots and the
//   journal record; goal: at most twice the bare commit);
// - one admitted request's routing through the coordinator with 10 and 200
//   boards, against the same call answered by the headless test host (both
//   re-read the workspace folder);
// - the change center's reload of 200 change sets whose ops hold 50
//   elements each, against the raw SELECTs it runs (goal: under 16 ms).
#include "ai/changes/ai_change_center.h"
#include "../support/bench_await.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_test_host.h"
#include "ai/write/quorvel_live_writes.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/write/quorvel_write_service.h"
#include "document/stored_element_codec.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;
using quorvel::bench::benchAwait;

namespace {

// Times three jobs, each beside a cheaper way of doing similar work: a one-note edit transaction,
// the routing of one request, and the reload of a change journal. Each pair shares a fixture that
// fills a temporary folder before the loop: BoardBench for the writes, WorkspaceBench for the
// routing and JournalBench for the journal. The benchmarks wire their services over the fixture
// with raw pointers, so the fixture is declared first and outlives them. The write benchmarks let
// their board grow as they run, while the others repeat the same call on unchanged input.
CanvasElement benchNote(int i)
{
    // The remainder gives the column and the integer quotient the row: note 1,001 sits in column
    // 1, row 10, at (220, 1400).
    return CanvasElement(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i, CanvasElementKind::note(QStringLiteral("note %1").arg(i)));
}

// Numbers the notes from 0 to count - 1, so a caller that adds more must start at count or above
// to keep positions and texts distinct.
QList<CanvasElement> benchNotes(int count)
{
    QList<CanvasElement> notes;
    for (int i = 0; i < count; ++i)
        notes.append(benchNote(i));
    return notes;
}

// A data folder, a registry and one board package of `count` notes.
struct BoardBench {
    explicit BoardBench(int count)
    {
        // The variable belongs to the whole process, so it is set before the defaults and the
        // registry are made, and each new fixture points it at its own folder.
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Settings.conf")));
        BoardSessionRegistry::Options options;
        options.userDefaults = defaults.get();
        options.documents.userDefaults = defaults.get();
        registry = std::make_unique<BoardSessionRegistry>(options);
        board.id = makeUuid();
        board.title = QStringLiteral("Board");
        board.url = dir.filePath(QStringLiteral("Board.quorvel"));
        BoardStore::createEmpty(board.url, board.id, board.title);
        auto store = BoardStore::open(board.url);
        store->commit(benchNotes(count), 1, makeUuid());
        store->saveNow();
        // Closes this store once its contents are saved, before the registry opens the same
        // package in the next step.
        store.reset();
        benchAwait(registry->open(BoardLocation{board.id, board.url, false, board.title}));
    }

    // Declared first and so destroyed last: the folder is removed after the registry and the
    // defaults are gone.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BoardSessionRegistry> registry;
    BoardInfo board;
};

void BM_TransactionAddsOneNote(benchmark::State& state)
{
    BoardBench bench(int(state.range(0)));
    AIChangeCenter center(Clock::system(), bench.defaults.get());
    center.configure(QString(64, u'b'), QString(), bench.dir.filePath(QStringLiteral("journal")));
    // Declared before the writer, which reaches it through a raw pointer in the services, so it is
    // destroyed after the writer.
    QuorvelLiveWrites marks;
    QuorvelWriteServices services;
    services.registry = bench.registry.get();
    services.center = &center;
    services.liveWrites = &marks;
    QuorvelWriteService writer(nullptr, nullptr, QString(64, u'b'), services);
    AIChangeSet set;
    set.id = makeUuid();
    set.createdAt = set.updatedAt = QDateTime::currentDateTimeUtc();
    // The set is in the journal before any transaction runs, because the call below carries it as
    // its change set.
    center.store()->save(set);
    const JsonObject arguments{{QStringLiteral("board_id"), uuidText(bench.board.id)},
                               {QStringLiteral("request_key"), QStringLiteral("k")},
                               {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), QStringLiteral("n")}}}}};
    QuorvelWriteService::Context context;
    context.readable = {bench.board};
    context.writable = {bench.board.id};
    // The call is put together by hand and goes straight to transactThen, so request dispatch is
    // not measured. The arguments appear twice, raw in the request and wrapped for reading. The
    // note that is added comes from the lambda in the loop, not from the items here.
    const QuorvelWriteService::Call call{
        QuorvelMCPRequest{QStringLiteral("quorvel_add_references"), arguments, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt},
        QuorvelMCPArguments(arguments, QStringLiteral("quorvel_add_references")), context, std::nullopt, set};
    int i = int(state.range(0));
    for (auto _ : state) {
        const int z = ++i;
        // The lambda captures z and the bench by reference. That holds because benchAwait waits
        // for the transaction inside this statement, while both are still alive.
        benchAwait(writer.transactThen({bench.board}, call, QStringLiteral("Added"), true, QStringLiteral("adding"),
                                       [&](QuorvelWriteService::EditMap& edits) { edits[bench.board.id].elements.append(benchNote(z)); }));
    }
}

void BM_BareCommitReferences(benchmark::State& state)
{
    BoardBench bench(int(state.range(0)));
    // The lease is taken once, before the loop, and given back after it, so its cost is left out
    // here while the transaction above pays for its own each time.
    benchAwait(bench.registry->beginReferenceMutation({BoardLocation{bench.board.id, bench.board.url, false, bench.board.title}}));
    QList<CanvasElement> elements = bench.registry->store(bench.board.id)->loadElements();
    int i = int(state.range(0));
    for (auto _ : state) {
        // The list keeps growing and is committed whole: from 1,000 elements the first commit
        // passes 1,001 and the thirtieth 1,030. The first new note is number 1,001, as the counter
        // is raised before use.
        elements.append(benchNote(++i));
        benchAwait(bench.registry->commitReferences(elements, bench.board.id));
    }
    bench.registry->endReferenceMutation({bench.board.id});
}

// A workspace folder with one project of `count` boards.
struct WorkspaceBench {
    explicit WorkspaceBench(int count)
    {
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        folder = dir.filePath(QStringLiteral("ws"));
        QDir().mkpath(folder);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Settings.conf")));
        registry = std::make_unique<BoardSessionRegistry>();
        WorkspaceServices services;
        // The sessions object works on the registry by reference. The store that holds it is
        // declared after the registry, so it is destroyed before it.
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = defaults.get();
        store = WorkspaceStore::openFolder(folder, services);
        const ProjectInfo project = benchAwait(store->createProject(QStringLiteral("Project")));
        // The boards are written straight into the project's folder, without the store knowing.
        // The refresh afterwards lets it find them, so it has to come last.
        for (int i = 0; i < count; ++i)
            BoardStore::createEmpty(project.url + QStringLiteral("/Board %1.quorvel").arg(i), makeUuid(), QStringLiteral("Board %1").arg(i));
        store->refresh();
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceStore> store;
};

void BM_CoordinatorRoutesOneRequest(benchmark::State& state)
{
    WorkspaceBench bench(int(state.range(0)));
    AIChangeCenter center(Clock::system(), bench.defaults.get());
    QuorvelMCPAppCoordinator::Options options;
    options.bridgePath = bench.dir.filePath(QStringLiteral("b.sock"));
    options.defaults = bench.defaults.get();
    options.registry = bench.registry.get();
    options.center = &center;
    const auto index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    // Whatever workspace is asked for, the same in-memory index is returned. The lambda shares
    // ownership of it, so it lives as long as the options that hold the lambda.
    options.workspaceIndex = [index](const QString&) { return index; };
    QuorvelMCPAppCoordinator coordinator(options);
    // The real tool is replaced by a handler that returns a fixed reply, which leaves the routing
    // as the cost. The setup is registered before configure hands over the workspace.
    coordinator.setWriterSetup([](QuorvelWriteService& writer) {
        writer.setHandler(QStringLiteral("quorvel_get_changes"), [](QuorvelWriteService&, QuorvelWriteService::Call&) {
            return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
        });
    });
    coordinator.configure(bench.store.get());
    const QuorvelMCPRequest request{QStringLiteral("quorvel_get_changes"), {}, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt};
    // The request is handed to the coordinator directly, so no socket exchange is included.
    for (auto _ : state)
        benchmark::DoNotOptimize(benchAwait(coordinator.handle(request)));
}

void BM_TestHostAnswersOneRequest(benchmark::State& state)
{
    WorkspaceBench bench(int(state.range(0)));
    // The host is given the folder path, not the open store, and respond is called in this
    // process, so no socket exchange is timed here either.
    QuorvelMCPTestHost host(bench.folder, bench.dir.filePath(QStringLiteral("h.sock")));
    const QuorvelMCPRequest request{QStringLiteral("quorvel_get_changes"), {}, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt};
    for (auto _ : state)
        benchmark::DoNotOptimize(host.respond(request));
}

// A journal of 200 change sets, each with one op of 50 stored notes.
struct JournalBench {
    JournalBench()
    {
        store = std::make_unique<AIChangeStore>(QString(64, u'c'), dir.path());
        // The fifty notes are encoded once and the same list goes into each op, so the 200 ops
        // differ in ids and times but not in content.
        QList<StoredElement> elements;
        for (const CanvasElement& note : benchNotes(50))
            elements.append(StoredElementCodec::encode(note, dir.path()).element);
        for (int i = 0; i < 200; ++i) {
            AIChangeSet set;
            set.id = makeUuid();
            set.client = QStringLiteral("Bench");
            set.title = QStringLiteral("Set %1").arg(i);
            // Each set is one second older than the one before, so Set 0 is the newest and Set 199
            // about 199 seconds behind it. This gives the sort by update time a definite order.
            set.createdAt = set.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-i);
            set.counts = {{QStringLiteral("added"), 50}};
            store->save(set);
            AIChangeOp op;
            op.id = makeUuid();
            op.changesetID = set.id;
            op.boardID = makeUuid();
            op.after = elements;
            op.createdAt = set.updatedAt;
            store->save(op);
        }
        // Closes the journal so that the benchmark can open the same files afterwards with a
        // center or a database of its own.
        store.reset();
    }
    QTemporaryDir dir;
    std::unique_ptr<AIChangeStore> store;
};

void BM_ChangeCenterReload(benchmark::State& state)
{
    JournalBench journal;
    UserDefaults defaults(journal.dir.filePath(QStringLiteral("Settings.conf")));
    AIChangeCenter center(Clock::system(), &defaults);
    // The string of 64 letters and the folder must be those JournalBench used, or the center would
    // open a different journal.
    center.configure(QString(64, u'c'), QString(), journal.dir.path());
    for (auto _ : state)
        center.reload();
    // Reported so that a reload that found no sets shows in the results instead of passing for a
    // fast one.
    state.counters["changesets"] = double(center.changesets().size());
}

void BM_RawJournalSelects(benchmark::State& state)
{
    JournalBench journal;
    DatabaseOptions options;
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL")};
    // The journal's file is named after the same 64-letter string, so this opens the database that
    // JournalBench has just filled.
    const auto database = DatabaseQueue::open(journal.dir.filePath(QString(64, u'c') + QStringLiteral(".sqlite")), options);
    for (auto _ : state) {
        database->read([](Database& db) {
            // The limit of 200 equals the number of sets in the journal. The four queries fetch
            // payloads without decoding them, and none of them selects the ops. JournalBench saves
            // no proposals, suggestions or draft boards, so those three queries add little.
            benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT payload FROM changesets ORDER BY updated_at DESC LIMIT ?"), {200}));
            benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT payload FROM proposals ORDER BY created_at DESC LIMIT 100")));
            benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT payload FROM suggestions ORDER BY created_at DESC")));
            benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT payload FROM draft_boards")));
        });
    }
}

} // namespace

// Thirty iterations add thirty notes, so a board of 1,000 ends at 1,030 and stays close to its
// nominal size. The bare commit uses the same count and so grows alike.
BENCHMARK(BM_TransactionAddsOneNote)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_BareCommitReferences)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CoordinatorRoutesOneRequest)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestHostAnswersOneRequest)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeCenterReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawJournalSelects)->Unit(benchmark::kMillisecond);
