// One overview frame of a zoomed-out board: 10,000 and 100,000 elements
// (opaque notes, palettes and images with their thumbnails loaded), against
// the floor of filling the same rectangles with one colour each.
#include "ui/canvas/canvas_overview_drawing.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quorvel;

namespace {

constexpr QSize kView(1200, 700);

// The pictures are keyed by element id, not by asset id, and the transform is the one that both
// benchmarks map the elements through.
struct Board {
    QList<CanvasElement> elements;
    QHash<QUuid, QImage> thumbnails;
    CoordinateTransform transform;
};

// A grid of 96-point elements at a 128-point pitch, zoomed to fit the view.
Board makeBoard(int count)
{
    Board board;
    // The factor 1.7 is close to the view's 1200:700 shape, so the grid fills it both ways: 10,000
    // elements give ceil(130.4) = 131 columns and, rounding up, 77 rows.
    const int columns = static_cast<int>(std::ceil(std::sqrt(count * 1.7)));
    const int rows = (count + columns - 1) / columns;
    QList<QImage> pictures;
    for (int i = 0; i < 32; ++i) {
        QImage picture(32, 24, QImage::Format_ARGB32_Premultiplied);
        // The largest hue is 31 * 11 = 341, inside the 0 to 359 that fromHsv accepts; more
        // pictures would need a smaller step.
        picture.fill(QColor::fromHsv(i * 11, 160, 200));
        pictures.push_back(picture);
    }
    const PaletteData palette = PaletteData::make("p", {Color{0.9, 0.2, 0.2, 1}, Color{0.2, 0.8, 0.3, 1},
        Color{0.2, 0.3, 0.9, 1}});
    for (int i = 0; i < count; ++i) {
        const QPointF at((i % columns) * 128.0, (i / columns) * 128.0);
        CanvasElement element;
        switch (i % 3) {
        case 0: element = CanvasElement(at, QSizeF(96, 96), i, CanvasElementKind::note(QStringLiteral("n"))); break;
        case 1: element = CanvasElement(at, QSizeF(96, 96), i, CanvasElementKind::palette(palette)); break;
        default: {
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            element = CanvasElement(at, QSizeF(96, 72), i, CanvasElementKind::image(asset));
            // Inserted after the assignment above, which sets the element's final id. QImage
            // shares its pixels implicitly, so thousands of entries hold only 32 pixel buffers.
            board.thumbnails.insert(element.id, pictures[i % pictures.size()]);
        }
        }
        board.elements.push_back(element);
    }
    const double width = columns * 128.0;
    const double height = rows * 128.0;
    board.transform.viewport = QSizeF(kView);
    // The tighter side decides: for 10,000 elements min(1200 / 16768, 700 / 9856) is about 0.071,
    // so a 96-point card is about 7 pixels wide; at 100,000 it is about 2.
    board.transform.camera.zoom = std::min(kView.width() / width, kView.height() / height);
    board.transform.camera.position = QPointF(width / 2, height / 2);
    return board;
}

void BM_OverviewFrame(benchmark::State& state)
{
    // Built before the timed loop, so creating elements and pictures does not count towards the
    // frame.
    const Board board = makeBoard(static_cast<int>(state.range(0)));
    QImage target(kView, QImage::Format_ARGB32_Premultiplied);
    const QSet<QUuid> selection{board.elements.front().id};
    for (auto _ : state) {
        QPainter painter(&target);
        CanvasOverviewDrawing::draw(painter, board.elements, {}, board.transform, selection, board.thumbnails);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_FillRectFloor(benchmark::State& state)
{
    const Board board = makeBoard(static_cast<int>(state.range(0)));
    QImage target(kView, QImage::Format_ARGB32_Premultiplied);
    // Rectangles are mapped to view coordinates up front, leaving only the painter and its fills
    // in the timed loop.
    QList<QRectF> rects;
    for (const CanvasElement& e : board.elements)
        rects.push_back(board.transform.viewRect(e.rect()));
    const QColor colour(120, 130, 140);
    for (auto _ : state) {
        QPainter painter(&target);
        for (const QRectF& r : std::as_const(rects))
            painter.fillRect(r, colour);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_OverviewFrame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRectFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
