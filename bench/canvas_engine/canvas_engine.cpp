// Canvas engine costs at board sizes of 1,000, 10,000 and 100,000 elements.
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "canvas_engine/canvas_interaction.h"
#include "canvas_engine/canvas_layout.h"
#include "canvas_engine/canvas_spatial_index.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace quorvel;

namespace {

// A refresh source that never fires: benchmarks call frame() themselves.
class SilentTicks final : public CanvasFrameTickSource {
public:
    bool start(Sink) override { return true; }
    void stop() override {}
};

CanvasElement element(double x, double y, double w, double h, double rotation = 0)
{
    CanvasElement e(QPointF(x, y), QSizeF(w, h), 0, CanvasElementKind::note(QStringLiteral("n")));
    e.rotation = rotation;
    return e;
}

// A board of `count` cards, 160 x 120 on average, scattered on a square
// field that keeps them about as dense as a well-filled moodboard (roughly
// a third of the area covered).
QList<CanvasElement> board(int count, int rotated = 0)
{
    std::mt19937 rng(42);
    const double side = std::sqrt(count * 160.0 * 120.0 * 3);
    std::uniform_real_distribution<double> pos(0, side);
    std::uniform_int_distribution<int> w(6, 14), h(4, 11);
    std::uniform_real_distribution<double> angle(-30, 30);
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i) {
        elements.push_back(element(std::round(pos(rng)), std::round(pos(rng)), 16.0 * w(rng), 16.0 * h(rng),
                                   i < rotated ? angle(rng) : 0));
    }
    return elements;
}

double fieldSide(int count)
{
    return std::sqrt(count * 160.0 * 120.0 * 3);
}

// A 1920 x 1080 viewport at zoom 1 over the middle of the board.
CanvasRect viewport(int count)
{
    const double c = fieldSide(count) / 2;
    return {c - 960, c - 540, 1920, 1080};
}

void BM_IndexBuild(benchmark::State& state)
{
    const QList<CanvasElement> elements = board(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CanvasSpatialIndex index(elements);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_IndexBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ViewportQuery(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CanvasSpatialIndex index(board(n));
    const CanvasRect view = viewport(n);
    std::size_t found = 0;
    for (auto _ : state) {
        const QSet<QUuid> ids = index.query(view);
        found = static_cast<std::size_t>(ids.size());
        benchmark::DoNotOptimize(ids);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ViewportQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same viewport zoomed out to 25 %: sixteen times the area.
void BM_ViewportQueryZoomedOut(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CanvasSpatialIndex index(board(n));
    const double c = fieldSide(n) / 2;
    const CanvasRect view{c - 3840, c - 2160, 7680, 4320};
    std::size_t found = 0;
    for (auto _ : state) {
        const QSet<QUuid> ids = index.query(view);
        found = static_cast<std::size_t>(ids.size());
        benchmark::DoNotOptimize(ids);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ViewportQueryZoomedOut)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The engine's own visible-set refresh for a panning viewport.
void BM_ViewportRefresh(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    CanvasInteraction engine(board(n), std::make_unique<SilentTicks>());
    const CanvasRect view = viewport(n);
    double shift = 0;
    for (auto _ : state) {
        shift = shift > 0 ? 0 : 1;
        engine.updateViewport(view.translated(shift, 0), {});
        benchmark::DoNotOptimize(engine.visibleIDs());
    }
    state.counters["visible"] = static_cast<double>(engine.visibleIDs().size());
}
BENCHMARK(BM_ViewportRefresh)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void hitBench(benchmark::State& state, int rotated)
{
    const int n = static_cast<int>(state.range(0));
    CanvasInteraction engine(board(n, rotated), std::make_unique<SilentTicks>());
    engine.updateViewport(viewport(n), {});
    std::mt19937 rng(7);
    const CanvasRect view = viewport(n);
    std::uniform_real_distribution<double> x(view.minX(), view.maxX()), y(view.minY(), view.maxY());
    std::vector<CanvasPoint> points(1024);
    for (CanvasPoint& p : points)
        p = {x(rng), y(rng)};
    std::size_t i = 0;
    for (auto _ : state) {
        auto hit = engine.hit(points[i++ & 1023]);
        benchmark::DoNotOptimize(hit);
    }
}

void BM_HitTest(benchmark::State& state)
{
    hitBench(state, 0);
}
BENCHMARK(BM_HitTest)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HitTestWith5000Rotated(benchmark::State& state)
{
    hitBench(state, 5000);
}
BENCHMARK(BM_HitTestWith5000Rotated)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One drag frame (pointer event plus motion tick) of a wide card pressed
// down onto a packed block of 1,000 cards (40 columns x 25 rows, one gap
// apart) that all give way, on a board of n cards.
void BM_DragFrame1000Neighbours(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    QList<CanvasElement> elements;
    const CanvasElement dragged = element(0, -216, 40 * 116.0 - 16, 100);
    elements.push_back(dragged);
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 40; ++col)
            elements.push_back(element(col * 116.0, row * 116.0, 100, 100));
    }
    // The rest of the board lies clear of the block, to its right.
    for (const CanvasElement& e : board(std::max(0, n - static_cast<int>(elements.size())))) {
        elements.push_back(
            element(e.position.x() + 6000, e.position.y(), e.size.width(), e.size.height()));
    }

    CanvasInteraction engine(elements, std::make_unique<SilentTicks>());
    engine.updateViewport({-500, -500, 6000, 4000}, {});
    for (const CanvasElement& e : elements)
        engine.geometry(e);
    engine.begin(elements, {dragged.id});
    double y = -216;
    auto event = [&](double dy) {
        y += dy;
        CanvasElement target = dragged;
        target.position = QPointF(0, y);
        engine.update({{dragged.id, target}}, false, {}, false);
        engine.frame(1.0 / 120);
    };
    // Press the card 100 points into the block, then hold it there while
    // the pointer jitters.
    for (int i = 0; i < 50; ++i)
        event(4);
    for (int i = 0; i < 120; ++i)
        event(0);
    int step = 0;
    for (auto _ : state)
        event((step++ & 1) ? 2 : -2);
    state.counters["affected"] = static_cast<double>(engine.motion()->planner().affected().size());
}
BENCHMARK(BM_DragFrame1000Neighbours)->Arg(1001)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LayoutRepair5000Identical(benchmark::State& state)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < 5000; ++i)
        elements.push_back(element(0, 0, 200, 150));
    for (auto _ : state) {
        const QList<CanvasElement> repaired = CanvasLayout::repair(elements);
        benchmark::DoNotOptimize(repaired);
    }
}
BENCHMARK(BM_LayoutRepair5000Identical)->Unit(benchmark::kMillisecond)->Iterations(1);

// 5,000 identical rectangles dropped at random over a small area.
void BM_LayoutRepair5000IdenticalScattered(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pos(0, 4000);
    QList<CanvasElement> elements;
    for (int i = 0; i < 5000; ++i)
        elements.push_back(element(std::round(pos(rng)), std::round(pos(rng)), 200, 150));
    for (auto _ : state) {
        const QList<CanvasElement> repaired = CanvasLayout::repair(elements);
        benchmark::DoNotOptimize(repaired);
    }
}
BENCHMARK(BM_LayoutRepair5000IdenticalScattered)->Unit(benchmark::kMillisecond);

void placeBench(benchmark::State& state, bool crowded)
{
    const int n = static_cast<int>(state.range(0));
    const QList<CanvasElement> elements = board(n);
    const double c = fieldSide(n) / 2;
    // In a free corner far outside the board, or in its crowded middle.
    const CanvasElement fresh = crowded ? element(c, c, 320, 240) : element(-10000, -10000, 320, 240);
    for (auto _ : state) {
        const QList<CanvasElement> placed = CanvasInsertionPlacement::place({fresh}, elements);
        benchmark::DoNotOptimize(placed);
    }
}

void BM_PlaceOneElementFreeSpot(benchmark::State& state)
{
    placeBench(state, false);
}
BENCHMARK(BM_PlaceOneElementFreeSpot)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PlaceOneElementCrowded(benchmark::State& state)
{
    placeBench(state, true);
}
BENCHMARK(BM_PlaceOneElementCrowded)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
