// Undoing an AI change set next to its floor, in one run: a set of 200 ops,
// each of which added one note to the same board, is reverted (200 edit
// transactions, newest op first), beside 200 bare commitReferences that
// remove the same notes one by one from the board already leased. Goal: the
// revert takes at most 1.5 times the bare commits (the "ratio" counter; the
// process's CPU time beside it, which load stretches less). The bench waits
// for the revert's future itself, as the application's Undo does not.
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/write/quorvel_write_service.h"
#include "../support/bench_await.h"
#include "../support/beside_floor.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace quorvel;
using quorvel::bench::benchAwait;
using quorvel::bench::processCpuMs;

namespace {

constexpr int kOps = 200;

CanvasElement revertNote(int i)
{
    CanvasElement note(QPointF((i % 20) * 220.0, (i / 20) * 140.0), QSizeF(200, 120), i + 1,
                       CanvasElementKind::note(QStringLiteral("note %1").arg(i)));
    note.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    return note;
}

// A workspace with one board, its registry and an AI journal.
struct RevertBench {
    RevertBench()
    {
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        const QString folder = dir.filePath(QStringLiteral("ws"));
        QDir().mkpath(folder);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Settings.conf")));
        BoardSessionRegistry::Options options;
        options.userDefaults = defaults.get();
        options.documents.userDefaults = defaults.get();
        registry = std::make_unique<BoardSessionRegistry>(options);
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = defaults.get();
        workspace = WorkspaceStore::openFolder(folder, services);
        const ProjectInfo project = benchAwait(workspace->createProject(QStringLiteral("Project")));
        board = benchAwait(workspace->createBoard(QStringLiteral("Board"), project.id));
        workspace->refresh();
        center = std::make_unique<AIChangeCenter>(Clock::system(), defaults.get());
        center->configure(QString(64, u'd'), QString(), dir.filePath(QStringLiteral("journal")));
        for (int i = 0; i < kOps; ++i)
            notes.append(revertNote(i));
    }

    BoardLocation location() const { return BoardLocation{board.id, board.url, false, board.title}; }

    // The board with every note, committed under a lease of its own.
    void fill()
    {
        benchAwait(registry->beginReferenceMutation({location()}));
        benchAwait(registry->commitReferences(notes, board.id));
        registry->endReferenceMutation({board.id});
    }

    // One change set whose op i added note i.
    QUuid record()
    {
        AIChangeStore& store = *center->store();
        AIChangeSet set;
        set.id = makeUuid();
        set.owner = QStringLiteral("1:2:3");
        set.client = QStringLiteral("Bench");
        set.title = QStringLiteral("Added references");
        set.createdAt = set.updatedAt = QDateTime::currentDateTimeUtc();
        set.boardIDs = {board.id};
        store.save(set);
        QList<QUuid> ids;
        for (const CanvasElement& note : notes)
            ids.append(note.id);
        const QList<StoredElement> stored
            = benchAwait(registry->store(board.id)->run([ids](BoardStore& s) { return s.storedReferences(ids); }));
        QHash<QUuid, StoredElement> byID;
        for (const StoredElement& element : stored)
            byID.insert(element.id, element);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < kOps; ++i) {
            AIChangeOp op;
            op.id = makeUuid();
            op.changesetID = set.id;
            op.tool = QStringLiteral("quorvel_add_references");
            op.boardID = board.id;
            op.summary = QStringLiteral("Added references");
            op.after = {byID.value(notes[i].id)};
            op.createdAt = now.addMSecs(i);
            store.save(op);
        }
        return set.id;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceStore> workspace;
    std::unique_ptr<AIChangeCenter> center;
    BoardInfo board;
    QList<CanvasElement> notes;
};

double since(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Each iteration runs the revert and then the bare commits on the same
// board, so that both meet the same machine load; the iteration's time is
// the revert's, and the counters give the bare commits' and the ratio.
void BM_RevertBesideBareCommits(benchmark::State& state)
{
    RevertBench bench;
    QuorvelWriteServices services;
    services.registry = bench.registry.get();
    services.center = bench.center.get();
    QuorvelWriteService writer(bench.workspace.get(), nullptr, QString(64, u'd'), services);
    QuorvelWriteService::Context context;
    context.level = AIAccessLevel::EditWithUndo;
    context.readable = bench.workspace->referenceContainers();
    context.writable = {bench.board.id};
    context.userInitiated = true;
    double revert = 0;
    double bare = 0;
    double revertCpu = 0;
    double bareCpu = 0;
    for (auto _ : state) {
        bench.fill();
        const QUuid set = bench.record();
        auto started = std::chrono::steady_clock::now();
        double cpu = processCpuMs();
        const QuorvelWriteService::Reverted result = benchAwait(writer.revertThen(set, std::nullopt, context));
        const double revertSeconds = since(started);
        revertCpu += processCpuMs() - cpu;
        revert += revertSeconds;
        state.SetIterationTime(revertSeconds);
        if (result.restored != kOps || !result.skipped.isEmpty())
            state.SkipWithError("the revert did not take back every note");

        bench.fill();
        QList<CanvasElement> elements = bench.notes;
        started = std::chrono::steady_clock::now();
        cpu = processCpuMs();
        benchAwait(bench.registry->beginReferenceMutation({bench.location()}));
        for (int i = kOps - 1; i >= 0; --i) {
            elements.removeLast();
            benchAwait(bench.registry->commitReferences(elements, bench.board.id));
        }
        bench.registry->endReferenceMutation({bench.board.id});
        bare += since(started);
        bareCpu += processCpuMs() - cpu;
    }
    const double n = double(state.iterations());
    state.counters["revert_ms"] = 1000 * revert / n;
    state.counters["bare_commits_ms"] = 1000 * bare / n;
    state.counters["ratio"] = bare > 0 ? revert / bare : 0;
    state.counters["revert_cpu_ms"] = revertCpu / n;
    state.counters["bare_commits_cpu_ms"] = bareCpu / n;
    state.counters["cpu_ratio"] = bareCpu > 0 ? revertCpu / bareCpu : 0;
}

BENCHMARK(BM_RevertBesideBareCommits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
