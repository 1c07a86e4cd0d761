// The onboarding's costs, each beside its floor in one run:
//  - painting the sample board's two pictures (goal: under 30 ms for both)
//    beside encoding two plain images of the same size as PNG;
//  - filling the sample board beside inserting the same seven contents
//    with their pictures already made;
//  - one frame of an empty board's canvas with the empty-board hint
//    mid-animation beside the same canvas without it, the two painted in
//    turn in one loop (goal: at most 1.2×).
#include "../support/beside_floor.h"
#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_interaction.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/onboarding/empty_board_hint.h"
#include "ui/onboarding/sample_art.h"
#include "ui/onboarding/sample_board.h"
#include "values/canvas_imported_content.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace quorvel;

namespace {

QByteArray plainPng(QRgb colour)
{
    QImage image(SampleArt::size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void BM_SampleArtBothPictures(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<QByteArray> dune = SampleArt::png(SampleArt::dune());
        const std::optional<QByteArray> dusk = SampleArt::png(SampleArt::dusk());
        if (!dune || !dusk) {
            state.SkipWithError("a picture could not be written");
            break;
        }
        benchmark::DoNotOptimize(dune->size() + dusk->size());
    }
}
BENCHMARK(BM_SampleArtBothPictures)->Unit(benchmark::kMillisecond);

void BM_Floor_TwoPlainPngs(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainPng(qRgb(0xEF, 0xE3, 0xCF)));
        benchmark::DoNotOptimize(plainPng(qRgb(0x7C, 0x8A, 0xA0)));
    }
}
BENCHMARK(BM_Floor_TwoPlainPngs)->Unit(benchmark::kMillisecond);

void BM_SamplePopulate(benchmark::State& state)
{
    for (auto _ : state) {
        CanvasDocument document;
        SampleBoard::populate(document);
        benchmark::DoNotOptimize(document.elements().size());
    }
}
BENCHMARK(BM_SamplePopulate)->Unit(benchmark::kMillisecond);

void BM_Floor_InsertSevenBare(benchmark::State& state)
{
    const QByteArray dune = *SampleArt::png(SampleArt::dune());
    const QByteArray dusk = *SampleArt::png(SampleArt::dusk());
    const QList<QPair<CanvasImportedContent, QPointF>> contents {
        {CanvasImportedContent::note(QStringLiteral("Warm and quiet")), {-300, -300}},
        {CanvasImportedContent::namedImage(dune, QSizeF(960, 720), QStringLiteral("dune-light.png")), {-460, -140}},
        {CanvasImportedContent::namedImage(dusk, QSizeF(960, 720), QStringLiteral("slate-dusk.png")), {-100, -140}},
        {CanvasImportedContent::palette({{0.85, 0.78, 0.68, 1}, {0.71, 0.51, 0.35, 1}, {0.42, 0.42, 0.29, 1}, {0.18, 0.23, 0.2, 1}}), {260, -140}},
        {CanvasImportedContent::note(QStringLiteral("Click the sun-lit image to see its pin.")), {-460, 130}},
        {CanvasImportedContent::note(QStringLiteral("Try Ctrl+F and search for warm.")), {-100, 130}},
        {CanvasImportedContent::note(QStringLiteral("Save things now, sort later.")), {260, 130}},
    };
    for (auto _ : state) {
        CanvasDocument document;
        for (const auto& [content, centre] : contents)
            document.insertImported({content}, centre);
        benchmark::DoNotOptimize(document.elements().size());
    }
}
BENCHMARK(BM_Floor_InsertSevenBare)->Unit(benchmark::kMillisecond);

// An empty board's canvas at 1400 × 900, painted into an image.
struct EmptyCanvas {
    explicit EmptyCanvas(bool withHint)
    {
        interaction = std::make_unique<CanvasInteraction>(document.elements(), std::make_unique<ClockFrameTickSource>(clock, 60.0));
        InfiniteCanvasView::Options options;
        options.interaction = interaction.get();
        options.clock = clock;
        view = std::make_unique<InfiniteCanvasView>(&document, options);
        view->resize(1400, 900);
        if (withHint)
            EmptyBoardHint::install(view.get(), &document, clock);
        view->show();
        QApplication::processEvents();
        // Mid-way through the arrow's drawing.
        clock->advance(0.7);
        QApplication::processEvents();
    }
    ~EmptyCanvas()
    {
        view.reset();
        interaction.reset();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    std::unique_ptr<InfiniteCanvasView> view;
};

// Both canvases painted in turn in one loop, so both see the same load.
void BM_EmptyFrameWithHint(benchmark::State& state)
{
    EmptyCanvas hinted(true);
    EmptyCanvas bare(false);
    QImage image(hinted.view->size(), QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&](EmptyCanvas& canvas) {
        QPainter painter(&image);
        canvas.view->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    };
    bench::besideFloor(state, [&] { paint(hinted); }, [&] { paint(bare); });
}
BENCHMARK(BM_EmptyFrameWithHint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

