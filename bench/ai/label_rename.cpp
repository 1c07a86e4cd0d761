// Renaming a label over 50 boards of 1,000 elements (every element carries
// the label), beside the floor: the same 50 lease-commit-release rounds of
// the renamed lists done bare. Each iteration renames back and forth, so
// every board is written every time.
#include "../support/beside_floor.h"
#include "../support/bench_await.h"
#include "ai/changes/ai_change_center.h"
#include "ai/label_renamer.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "platform/clock.h"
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

// Compares the label renamer with bare registry writes over one temporary workspace of boards full
// of notes. The boards are first written straight through their stores, then reached only through
// the registry that the renamer and the floor share. One flag holds the direction of the current
// pass: the rename moves every note from one label to the other, the floor then writes the list
// carrying that same target label, and only then does the flag turn. This order leaves each rename
// with notes that still carry the label it looks for.
constexpr int kBoards = 50;
constexpr int kElements = 1000;

// The notes stand 40 to a row, 220 by 140 apart, so note 85 lies at (1100, 280). The second label,
// "other", is the same in every list and should come through a rename untouched.
QList<CanvasElement> labelledNotes(const QString& label)
{
    QList<CanvasElement> notes;
    for (int i = 0; i < kElements; ++i) {
        CanvasElement e(QPointF((i % 40) * 220.0, (i / 40) * 140.0), QSizeF(200, 120), i, CanvasElementKind::note(QStringLiteral("note %1").arg(i)));
        e.labels = {label, QStringLiteral("other")};
        notes.append(e);
    }
    return notes;
}

void BM_RenameOver50Boards(benchmark::State& state)
{
    // Declared first and so destroyed last: the folder outlives the registry, the workspace and
    // the coordinator that have files in it.
    QTemporaryDir dir;
    // Set before the registry or any board exists, so that nothing is opened under another data
    // folder first.
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const QString folder = dir.filePath(QStringLiteral("ws"));
    QDir().mkpath(folder);
    UserDefaults defaults(dir.filePath(QStringLiteral("Settings.conf")));
    BoardSessionRegistry registry;
    WorkspaceServices services;
    services.sessions = std::make_shared<RegistryBoardSessions>(registry);
    services.defaults = &defaults;
    auto store = WorkspaceStore::openFolder(folder, services);
    const ProjectInfo project = benchAwait(store->createProject(QStringLiteral("Project")));
    for (int i = 0; i < kBoards; ++i) {
        const QString url = project.url + QStringLiteral("/Board %1.quorvel").arg(i);
        BoardStore::createEmpty(url, makeUuid(), QStringLiteral("Board %1").arg(i));
        auto board = BoardStore::open(url);
        board->commit(labelledNotes(QStringLiteral("blue")), 1, makeUuid());
        board->saveNow();
    }
    // The boards were created behind the workspace's back, so it has to look again before its
    // containers are listed below.
    store->refresh();
    AIChangeCenter center(Clock::system(), &defaults);
    QuorvelMCPAppCoordinator::Options options;
    options.bridgePath = dir.filePath(QStringLiteral("b.sock"));
    options.defaults = &defaults;
    options.registry = &registry;
    options.center = &center;
    const auto index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    // Whatever the argument, the same in-memory index is handed out; the captured pointer keeps it
    // alive.
    options.workspaceIndex = [index](const QString&) { return index; };
    QuorvelMCPAppCoordinator coordinator(options);
    coordinator.configure(store.get());
    LabelRenamerOptions renamer;
    renamer.coordinator = &coordinator;
    renamer.registry = &registry;
    renamer.center = &center;

    QList<BoardInfo> boards;
    // An inbox is left out, as it was not seeded with the notes.
    for (const BoardInfo& board : store->referenceContainers()) {
        if (!board.isInbox)
            boards.append(board);
    }
    const QList<CanvasElement> blue = labelledNotes(QStringLiteral("blue"));
    const QList<CanvasElement> navy = labelledNotes(QStringLiteral("navy"));
    bool toNavy = true;
    // One lease, commit and release per board, each awaited before the next, and never a lease
    // over all boards at once.
    auto bare = [&](const QList<CanvasElement>& list) {
        for (const BoardInfo& board : boards) {
            benchAwait(registry.beginReferenceMutation({BoardLocation{board.id, board.url, false, board.title}}));
            benchAwait(registry.commitReferences(list, board.id));
            registry.endReferenceMutation({board.id});
        }
    };
    // Every board open once before timing, for both sides.
    bare(blue);
    int changed = 0;
    bench::besideFloor(
        state,
        [&] {
            const auto outcome = benchAwait(LabelRenamer::rename(toNavy ? QStringLiteral("blue") : QStringLiteral("navy"),
                                                      toNavy ? QStringLiteral("navy") : QStringLiteral("blue"), renamer));
            changed = outcome.renamed;
        },
        [&] {
            // The floor writes the same lists; the next rename starts from
            // what it wrote.
            bare(toNavy ? navy : blue);
            // Turned here and not in the rename: otherwise the floor would write the old label
            // back and the next rename would find nothing to change.
            toNavy = !toNavy;
        });
    // The `renamed` figure of the last rename, not a sum over the passes.
    state.counters["boards"] = changed;
}
BENCHMARK(BM_RenameOver50Boards)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
