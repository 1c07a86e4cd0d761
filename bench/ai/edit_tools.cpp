// The AI editing tools end to end through the write service:
// - quorvel_arrange_board of 20 sections x 40 AI items on a board of 5,000
//   elements (goal: under 1 s, wall and process CPU time), of long notes, and
//   of notes of three words (as the moodboard prompt writes them) beside the
//   section layout engine placing the same sections among the same elements;
// - quorvel_update_references of 50 label edits on a board of 10,000
//   elements, beside the same 50 changed elements committed bare through
//   the registry on the leased board (goal: at most twice the bare commit).
// The grouping check on 10,000 elements is measured in add_references.
#include "../support/beside_floor.h"
#include "../support/bench_await.h"

#include "ai/changes/ai_change_center.h"
#include "ai/write/quorvel_write_service.h"
#include "ai/tools/quorvel_write_tools.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;
using quorvel::bench::benchAwait;

namespace {

// Longer than a heading, so each note is an item of its section.
const QString kLongText = QStringLiteral("a longer passage about colour, light, paper, type and rhythm that reads as a reference "
                                         "rather than a heading over the items that follow it on the board");

CanvasElement aiNote(int i, bool shortText)
{
    CanvasElement note(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i,
                       CanvasElementKind::note(shortText ? QStringLiteral("note%1 word word").arg(i)
                                                         : QStringLiteral("note %1: ").arg(i) + kLongText));
    ElementProvenance made = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    made.client = QStringLiteral("Bench");
    note.provenance = made;
    return note;
}

// One board of AI notes, open in a registry, and a write service with every
// board tool over it.
struct EditBench {
    explicit EditBench(int count, bool shortNotes = false)
        : defaults(dir.filePath(QStringLiteral("Settings.conf")))
        , center(Clock::system(), &defaults)
    {
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults;
        options.documents.userDefaults = &defaults;
        registry = std::make_unique<BoardSessionRegistry>(options);
        board.id = makeUuid();
        board.title = QStringLiteral("Board");
        board.url = dir.filePath(QStringLiteral("Board.quorvel"));
        BoardStore::createEmpty(board.url, board.id, board.title);
        auto store = BoardStore::open(board.url);
        for (int i = 0; i < count; ++i)
            elements.append(aiNote(i, shortNotes));
        store->commit(elements, 1, makeUuid());
        store->saveNow();
        store.reset();
        benchAwait(registry->open(BoardLocation{board.id, board.url, false, board.title}));
        center.configure(QString(64, u'e'), QString(), dir.filePath(QStringLiteral("journal")));
        QuorvelWriteServices services;
        services.registry = registry.get();
        services.center = &center;
        writer = std::make_shared<QuorvelWriteService>(nullptr, nullptr, QString(64, u'e'), services);
        QuorvelWriteTools::install(*writer);
        context.level = AIAccessLevel::EditWithUndo;
        context.readable = {board};
        context.writable = {board.id};
    }

    QString ref(const CanvasElement& element) const { return uuidText(board.id) + u':' + uuidText(element.id); }

    QuorvelMCPResponse run(const QString& tool, JsonObject arguments)
    {
        arguments.insert_or_assign(QStringLiteral("request_key"), QStringLiteral("k%1").arg(++key));
        return benchAwait(QuorvelWriteService::answer(
            writer, QuorvelMCPRequest{tool, arguments, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt}, context));
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    AIChangeCenter center;
    std::unique_ptr<BoardSessionRegistry> registry;
    BoardInfo board;
    QList<CanvasElement> elements;
    std::shared_ptr<QuorvelWriteService> writer;
    QuorvelWriteService::Context context;
    int key = 0;
};

void BM_ArrangeTwentySectionsOfForty(benchmark::State& state)
{
    EditBench bench(int(state.range(0)), state.range(1) != 0);
    const auto sections = [&](const QString& layout) {
        JsonArray list;
        for (int s = 0; s < 20; ++s) {
            JsonArray ids;
            for (int i = 0; i < 40; ++i)
                ids.emplace_back(bench.ref(bench.elements[s * 40 + i]));
            list.emplace_back(JsonObject{{QStringLiteral("title"), QStringLiteral("Section %1").arg(s)},
                                         {QStringLiteral("reference_ids"), ids},
                                         {QStringLiteral("layout"), layout}});
        }
        return list;
    };
    // Alternate layouts so that every call moves the items again.
    const JsonArray grid = sections(QStringLiteral("grid")), row = sections(QStringLiteral("masonry"));
    // The floor: the engine placing the same sections among the others.
    QList<BoardLayoutEngine::Section> engineSections;
    QList<CanvasElement> others = bench.elements.mid(800);
    for (int s = 0; s < 20; ++s) {
        QList<BoardLayoutEngine::Item> items;
        for (int i = 0; i < 40; ++i) {
            const CanvasElement& element = bench.elements[s * 40 + i];
            items.append(BoardLayoutEngine::Item{element.id, CanvasSize::from(element.size), BoardLayoutEngine::Kind::Note,
                                                 BoardLayoutEngine::TileSize::Medium});
        }
        engineSections.append(BoardLayoutEngine::Section{QStringLiteral("s%1").arg(s), QStringLiteral("Section %1").arg(s), items,
                                                         BoardLayoutEngine::Layout::Grid, std::nullopt});
    }
    bool flip = false;
    bench::besideFloor(
        state,
        [&] {
            flip = !flip;
            const QuorvelMCPResponse reply = bench.run(QStringLiteral("quorvel_arrange_board"),
                                                       JsonObject{{QStringLiteral("board_id"), uuidText(bench.board.id)},
                                                                  {QStringLiteral("sections"), flip ? grid : row}});
            if (reply.isError)
                state.SkipWithError(reply.encoded().constData());
        },
        [&] {
            benchmark::DoNotOptimize(BoardLayoutEngine::place(engineSections, CanvasPoint{0, 0}, others,
                                                              BoardLayoutEngine::Spacing::Compact,
                                                              QuorvelWriteService::headingMeasure()));
        });
}
// Long notes, then notes of three words.
BENCHMARK(BM_ArrangeTwentySectionsOfForty)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_UpdateFiftyBesideBareCommit(benchmark::State& state)
{
    EditBench bench(int(state.range(0)));
    const BoardLocation location{bench.board.id, bench.board.url, false, bench.board.title};
    int round = 0;
    bench::besideFloor(
        state,
        [&] {
            JsonArray updates;
            for (int i = 0; i < 50; ++i)
                updates.emplace_back(JsonObject{{QStringLiteral("reference_id"), bench.ref(bench.elements[i * 7])},
                                                {QStringLiteral("labels_add"), JsonArray{QStringLiteral("tag %1").arg(round)}}});
            ++round;
            const QuorvelMCPResponse reply = bench.run(QStringLiteral("quorvel_update_references"), JsonObject{{QStringLiteral("updates"), updates}});
            if (reply.isError)
                state.SkipWithError(reply.encoded().constData());
        },
        [&] {
            // The same 50 changed elements, leased, loaded and committed bare.
            benchAwait(bench.registry->beginReferenceMutation({location}));
            QList<CanvasElement> elements = bench.registry->store(bench.board.id)->loadElements();
            for (int i = 0; i < 50 && i * 7 < elements.size(); ++i)
                elements[i * 7].labels = {QStringLiteral("bare %1").arg(round)};
            benchAwait(bench.registry->commitReferences(elements, bench.board.id));
            bench.registry->endReferenceMutation({bench.board.id});
        });
}
BENCHMARK(BM_UpdateFiftyBesideBareCommit)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
