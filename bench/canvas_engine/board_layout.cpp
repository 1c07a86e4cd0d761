// The section layout engine at the scale of a large AI call (20 sections of
// 40 items) on boards of 1,000, 10,000 and 50,000 elements, beside its
// floor in the same run: one pass over the board's rectangles (what any
// placement must at least read) and the insertion search alone.
#include "canvas_engine/board_layout_engine.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_insertion_placement.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace quorvel;
using Engine = BoardLayoutEngine;

namespace {

// The fixed seed repeats the same positions on every call, so benchmarks given the same count
// measure the same board. Positions are drawn independently, so cards may overlap.
QList<CanvasElement> board(int count)
{
    std::mt19937 rng(7);
    // The field has three times the summed area of the cards, so density stays the same at every
    // size: 1,000 cards give a side of about 7,589, and four times as many cards double it.
    const double side = std::sqrt(count * 160.0 * 120.0 * 3);
    std::uniform_real_distribution<double> pos(0, side);
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i)
        elements.append(CanvasElement(QPointF(std::round(pos(rng)), std::round(pos(rng))), QSizeF(160, 120), i,
                                      CanvasElementKind::note(QStringLiteral("n"))));
    return elements;
}

// Sizes repeat from call to call because of the seed, but the item ids are fresh UUIDs each time.
// The layouts take turns, so each of the four serves five sections, and every fifth item is a
// note: 8 notes and 32 visuals per section.
QList<Engine::Section> sections()
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> w(200, 1600), h(200, 1600);
    QList<Engine::Section> made;
    const QList<Engine::Layout> layouts{Engine::Layout::Auto, Engine::Layout::Grid, Engine::Layout::Masonry, Engine::Layout::Justified};
    for (int s = 0; s < 20; ++s) {
        Engine::Section section{QStringLiteral("s%1").arg(s), QStringLiteral("Section %1").arg(s), {}, layouts[s % layouts.size()], std::nullopt};
        for (int i = 0; i < 40; ++i)
            section.items.append(Engine::Item{QUuid::createUuid(), CanvasSize{double(w(rng)), double(h(rng))},
                                              i % 5 == 0 ? Engine::Kind::Note : Engine::Kind::Visual, Engine::TileSize::Medium});
        made.append(section);
    }
    return made;
}

// A constant height stands in for measuring the heading text, which keeps font work out of the
// timings.
const Engine::HeadingMeasure heading = [](const QString&, double) { return 44.0; };

void BM_LayoutSections(benchmark::State& state)
{
    const QList<Engine::Section> input = sections();
    for (auto _ : state) {
        for (const Engine::Section& section : input)
            benchmark::DoNotOptimize(Engine::layoutSection(section, heading));
    }
}
BENCHMARK(BM_LayoutSections)->Unit(benchmark::kMicrosecond);

// Layout runs once before the timed loop, so only the packing of the finished sections is
// measured.
void BM_PackSections(benchmark::State& state)
{
    QList<Engine::PlacedSection> laid;
    for (const Engine::Section& section : sections())
        laid.append(Engine::layoutSection(section, heading));
    for (auto _ : state)
        benchmark::DoNotOptimize(Engine::pack(laid, Engine::compactSectionGap));
}
BENCHMARK(BM_PackSections)->Unit(benchmark::kMicrosecond);

void BM_PlaceSections(benchmark::State& state)
{
    const QList<CanvasElement> elements = board(int(state.range(0)));
    const QList<Engine::Section> input = sections();
    for (auto _ : state)
        benchmark::DoNotOptimize(Engine::place(input, {0, 0}, elements, Engine::Spacing::Compact, heading));
}
BENCHMARK(BM_PlaceSections)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The floor: one read of every rectangle of the board.
void BM_ScanBoardRects(benchmark::State& state)
{
    const QList<CanvasElement> elements = board(int(state.range(0)));
    const CanvasRect probe(0, 0, 5000, 5000);
    for (auto _ : state) {
        // The count gives the loop a result that must be computed. The pass has no early exit, so
        // its cost covers the whole board however few rectangles hit.
        int hits = 0;
        for (const CanvasElement& element : elements)
            hits += canvasRectOf(element).intersects(probe);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ScanBoardRects)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The insertion search alone for a block of the same size.
void BM_InsertionSearchOnly(benchmark::State& state)
{
    const QList<CanvasElement> elements = board(int(state.range(0)));
    const Engine::Block block = Engine::layoutBlock(sections(), Engine::Spacing::Compact, Engine::placementRowWidth, heading);
    // The block grows by 384 in each dimension, and the point passed to the search centres it on
    // (0, 0), the point BM_PlaceSections uses too. A block 1,616 wide becomes 2,000 and gets x =
    // -1,000.
    const CanvasSize padded{block.size.width + 384, block.size.height + 384};
    for (auto _ : state)
        benchmark::DoNotOptimize(CanvasInsertionPlacement::origin(padded, {-padded.width / 2, -padded.height / 2}, elements));
}
BENCHMARK(BM_InsertionSearchOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
