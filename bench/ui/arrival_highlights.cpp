// One frame of a 10,000-element board with 200 fresh AI cards outlined,
// beside the same frame of the same board with no card outlined (the
// floor), drawn in turn in one loop into 1920 × 1080 images.
#include "../support/beside_floor.h"
#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_interaction.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "ui/canvas/ai_arrival_highlight.h"
#include "ui/canvas/infinite_canvas_view.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace quorvel;

namespace {

constexpr int kElements = 10000;
constexpr int kHighlighted = 200;

// Notes on a square grid around the origin; with `highlighted`, the 200
// nearest the camera are fresh AI cards.
QList<CanvasElement> board(bool highlighted, const QDateTime& now)
{
    QList<CanvasElement> elements;
    const int columns = int(std::ceil(std::sqrt(kElements)));
    for (int i = 0; i < kElements; ++i) {
        const int column = i % columns - columns / 2;
        const int row = i / columns - columns / 2;
        CanvasElement e(QPointF(column * 192.0, row * 160.0), QSizeF(160, 96), i, CanvasElementKind::note(QStringLiteral("Note %1").arg(i)));
        e.noteStyle.wrapWidth = 160;
        ElementProvenance provenance;
        provenance.author = ElementProvenance::Author::AI;
        provenance.client = QStringLiteral("Claude");
        provenance.createdAt = now;
        // Far from fresh unless it is one of the highlighted ones.
        if (!highlighted || column < -10 || column >= 10 || row < -5 || row >= 5)
            provenance.createdAt = now.addSecs(-3600);
        e.provenance = provenance;
        elements.append(e);
    }
    return elements;
}

struct Side {
    Side(bool highlighted, const std::shared_ptr<ManualClock>& clock)
        : document(board(highlighted, clock->now()))
    {
        CanvasCamera camera;
        camera.zoom = 0.5;
        document.setCamera(camera);
        interaction = std::make_unique<CanvasInteraction>(document.elements(), std::make_unique<ClockFrameTickSource>(clock, 60.0));
        InfiniteCanvasView::Options options;
        options.interaction = interaction.get();
        options.clock = clock;
        view = std::make_unique<InfiniteCanvasView>(&document, options);
        view->arrivalHighlights()->setReduceMotion(true);
        view->resize(1920, 1080);
        view->show();
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i)
            view->render();
    }
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    std::unique_ptr<InfiniteCanvasView> view;
};

void BM_FrameWithArrivalHighlights(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    Side highlighted(true, clock);
    Side plain(false, clock);
    if (highlighted.view->arrivalHighlights()->drawn().size() != kHighlighted) {
        state.SkipWithError(QStringLiteral("the frame shows %1 highlights, not 200").arg(highlighted.view->arrivalHighlights()->drawn().size()).toUtf8().constData());
        return;
    }
    bench::besideFloor(state, [&] { benchmark::DoNotOptimize(highlighted.view->render()); },
                       [&] { benchmark::DoNotOptimize(plain.view->render()); });
    state.counters["highlights"] = double(highlighted.view->arrivalHighlights()->drawn().size());
}
BENCHMARK(BM_FrameWithArrivalHighlights)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
