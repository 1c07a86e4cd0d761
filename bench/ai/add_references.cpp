// Adding references, beside their floors in one run:
// - a 50-item quorvel_add_references call (notes and palettes in five
//   sections) on a board of 10,000 elements, end to end through the write
//   service (goal: under 1 s), against committing the same 50 elements bare
//   through the registry on the leased board;
// - the grouping check on boards of 1,000, 5,000 and 10,000 elements,
//   against the label graph and clusterer alone on the same records.
#include "ai/changes/ai_change_center.h"
#include "../support/bench_await.h"
#include "ai/changes/ai_change_store.h"
#include "ai/write/quorvel_write_service.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/signals/reference_clusterer.h"
#include "search/signals/reference_label_graph.h"
#include "search/types/reference_record.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;
using quorvel::bench::benchAwait;

namespace {

// Times a fifty-item add and a grouping check, pairing each with a benchmark that runs the
// underlying work alone. The two write benchmarks build a BoardBench, which writes a board package
// to a temporary folder and opens it through a registry. The two grouping benchmarks work on an
// in-memory list from sectionBoard and open no board. Setup comes before the timing loops, so only
// the loop bodies count, and the write benchmarks carry their board over from one iteration to the
// next.
CanvasElement benchNote(int i)
{
    // Integer division makes rows of 100: note 250 lands in column 50, row 2, at (11000, 280). The
    // 220 by 140 pitch leaves 20 units between notes of 200 by 120.
    return CanvasElement(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i,
                         CanvasElementKind::note(QStringLiteral("note %1").arg(i)));
}

// The registry keeps a raw pointer to the defaults, so member order matters: destruction runs
// backwards, dropping the registry first, then the defaults, and removing the folder last.
struct BoardBench {
    explicit BoardBench(int count)
    {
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
        QList<CanvasElement> notes;
        for (int i = 0; i < count; ++i)
            notes.append(benchNote(i));
        store->commit(notes, 1, makeUuid());
        store->saveNow();
        // The direct store is saved and let go before the registry opens the same package, so the
        // two never hold it together.
        store.reset();
        benchAwait(registry->open(BoardLocation{board.id, board.url, false, board.title}));
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BoardSessionRegistry> registry;
    BoardInfo board;
};

JsonArray fiftyItems()
{
    JsonArray items;
    for (int i = 0; i < 50; ++i) {
        const QString section = QStringLiteral("Section %1").arg(i % 5);
        // The same remainder picks section and kind, so no section is mixed: item 7 is a note in
        // Section 2, item 9 a palette in Section 4. That makes 40 notes and 10 palettes.
        if (i % 5 == 4)
            items.emplace_back(JsonObject{{QStringLiteral("palette_colors"), JsonArray{QStringLiteral("#112233"), QStringLiteral("#445566")}},
                                          {QStringLiteral("section"), section}});
        else
            items.emplace_back(JsonObject{{QStringLiteral("note_text"), QStringLiteral("Idea %1 for the board").arg(i)},
                                          {QStringLiteral("section"), section}});
    }
    return items;
}

void BM_AddFiftyReferences(benchmark::State& state)
{
    BoardBench bench(int(state.range(0)));
    AIChangeCenter center(Clock::system(), bench.defaults.get());
    // The journal goes into the bench's temporary folder. The 64-character string must match the
    // one given to the write service below.
    center.configure(QString(64, u'b'), QString(), bench.dir.filePath(QStringLiteral("journal")));
    QuorvelWriteServices services;
    services.registry = bench.registry.get();
    services.center = &center;
    const auto writer = std::make_shared<QuorvelWriteService>(nullptr, nullptr, QString(64, u'b'), services);
    writer->installAddingTools();
    QuorvelWriteService::Context context;
    context.level = AIAccessLevel::EditWithUndo;
    context.readable = {bench.board};
    context.writable = {bench.board.id};
    const JsonArray items = fiftyItems();
    int key = 0;
    for (auto _ : state) {
        // The key is raised before use, giving k1, k2 and so on, so no two calls share a
        // request_key. Building these arguments is part of the measured time.
        const JsonObject arguments{{QStringLiteral("board_id"), uuidText(bench.board.id)},
                                   {QStringLiteral("request_key"), QStringLiteral("k%1").arg(++key)},
                                   {QStringLiteral("items"), items}};
        const QuorvelMCPResponse reply = benchAwait(QuorvelWriteService::answer(
            writer,
            QuorvelMCPRequest{QStringLiteral("quorvel_add_references"), arguments, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt},
            context));
        if (reply.isError)
            state.SkipWithError("the call failed");
    }
}

void BM_BareCommitOfFifty(benchmark::State& state)
{
    BoardBench bench(int(state.range(0)));
    benchAwait(bench.registry->beginReferenceMutation({BoardLocation{bench.board.id, bench.board.url, false, bench.board.title}}));
    // Loaded once, after the mutation has begun. From here the list in memory is the running
    // state, and each commit passes all of it, not just the fifty new notes: 10,050 elements
    // first, then 10,100.
    QList<CanvasElement> elements = bench.registry->store(bench.board.id)->loadElements();
    // The board holds notes 0 to count - 1 and the counter is raised before use, so with 10,000
    // elements the first added note is number 10,001 and overlaps none of them.
    int i = int(state.range(0));
    for (auto _ : state) {
        for (int n = 0; n < 50; ++n)
            elements.append(benchNote(++i));
        benchAwait(bench.registry->commitReferences(elements, bench.board.id));
    }
    bench.registry->endReferenceMutation({bench.board.id});
}

// A board of AI sections of ten notes each, laid out in columns.
QList<CanvasElement> sectionBoard(int count)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i) {
        CanvasElement note = benchNote(i);
        ElementProvenance made = ElementProvenance::madeNow(ElementProvenance::Author::AI);
        // Ten consecutive notes share a section and stay within one row of 100: notes 250 to 259
        // form Section 25, in row 2, columns 50 to 59.
        made.section = QStringLiteral("Section %1").arg(i / 10);
        note.provenance = made;
        elements.append(note);
    }
    return elements;
}

// Maps each element's id to the section it was made with. Provenance and section are dereferenced
// unchecked, so the list must come from sectionBoard, which sets both.
QHash<QUuid, QString> wanted(const QList<CanvasElement>& elements)
{
    QHash<QUuid, QString> map;
    for (const CanvasElement& element : elements)
        map.insert(element.id, *element.provenance->section);
    return map;
}

void BM_GroupingMismatches(benchmark::State& state)
{
    const QList<CanvasElement> elements = sectionBoard(int(state.range(0)));
    const QHash<QUuid, QString> map = wanted(elements);
    const BoardInfo board{makeUuid(), QStringLiteral("B"), {}, {}, false};
    for (auto _ : state)
        benchmark::DoNotOptimize(QuorvelWriteService::groupingMismatches(map, elements, board));
}

// The floor: the label graph and the clusterer on records made once.
void BM_ClustererAlone(benchmark::State& state)
{
    const QList<CanvasElement> elements = sectionBoard(int(state.range(0)));
    const QUuid board = makeUuid();
    // Filled before the loop, so the cost of turning elements into records stays out of this
    // floor.
    QList<ReferenceRecord> records;
    for (const CanvasElement& element : elements) {
        ReferenceRecord record;
        record.boardID = board;
        record.elementID = element.id;
        record.title = *element.kind.noteText();
        record.kind = QStringLiteral("note");
        record.x = element.position.x();
        record.y = element.position.y();
        record.width = element.size.width();
        record.height = element.size.height();
        record.canvasText = *element.kind.noteText();
        record.evidence.append(SearchEvidence{QStringLiteral("Note"), *element.kind.noteText()});
        record.fields.insert(QStringLiteral("quorvel.section"), *element.provenance->section);
        records.append(record);
    }
    // The edges are computed anew in each iteration, so the label graph counts as well as the
    // clustering.
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceClusterer::clusters(records, ReferenceLabelGraph::edges(records), 0.8, 2));
}

} // namespace

BENCHMARK(BM_AddFiftyReferences)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareCommitOfFifty)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
// No iteration count is fixed here: the loop leaves its input unchanged, so the library may repeat
// it as often as it needs.
BENCHMARK(BM_GroupingMismatches)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClustererAlone)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
