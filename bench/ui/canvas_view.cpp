// One frame of the board canvas painted into a 1920 × 1080 image, against a
// QGraphicsView scene holding the same rectangles and pictures.
#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"
#include "platform/clock.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace quorvel;

namespace {

const QSize kFrame(1920, 1080);

QByteArray pictureBytes(int seed)
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A board of mixed notes, palettes and images on a square grid, about as
// dense as a busy real board.
QList<CanvasElement> board(int count)
{
    QList<CanvasElement> elements;
    elements.reserve(count);
    const int columns = static_cast<int>(std::ceil(std::sqrt(count)));
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        const QPointF at((i % columns) * 192.0, (i / columns) * 160.0);
        CanvasElement e;
        switch (i % 3) {
        case 0:
            e = CanvasElement(at, QSizeF(160, 96), i, CanvasElementKind::note(QStringLiteral("Note %1").arg(i)));
            e.noteStyle.wrapWidth = 160;
            break;
        case 1:
            e = CanvasElement(at, QSizeF(160, 128), i,
                CanvasElementKind::palette(PaletteData::make(QStringLiteral("P"),
                    { Color { 0.9, 0.4, 0.3, 1 }, Color { 0.3, 0.5, 0.9, 1 }, Color { 0.2, 0.7, 0.4, 1 } })));
            break;
        default: {
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.data = pictureBytes(static_cast<int>(random() % 16));
            asset.pixelSize = QSizeF(96, 64);
            e = CanvasElement(at, QSizeF(160, 112), i, CanvasElementKind::image(asset));
        }
        }
        elements << e;
    }
    return elements;
}

struct Canvas {
    Canvas(int count, double zoom)
        : document(board(count))
    {
        CanvasCamera camera;
        camera.zoom = zoom;
        camera.position = QPointF(960, 540) / zoom;
        document.setCamera(camera);
        interaction = std::make_unique<CanvasInteraction>(document.elements(),
            std::make_unique<ClockFrameTickSource>(clock, 60.0));
        InfiniteCanvasView::Options options;
        options.interaction = interaction.get();
        view = std::make_unique<InfiniteCanvasView>(&document, options);
        view->resize(kFrame);
        view->show();
        QApplication::processEvents();
        image = QImage(kFrame, QImage::Format_ARGB32_Premultiplied);
    }
    void paint()
    {
        QPainter painter(&image);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    std::unique_ptr<InfiniteCanvasView> view;
    QImage image;
};

void BM_CanvasFrame(benchmark::State& state)
{
    Canvas canvas(static_cast<int>(state.range(0)), state.range(1) / 100.0);
    canvas.paint(); // the first frame fills the card cache
    for (auto _ : state)
        canvas.paint();
    state.counters["cards"] = static_cast<double>(canvas.view->cardIDs().size());
    state.counters["overview"] = static_cast<double>(canvas.view->compactIDs().size());
}

void BM_CanvasDragFrame(benchmark::State& state)
{
    Canvas canvas(10000, 1.0);
    QSet<QUuid> selection;
    const auto& elements = canvas.document.elements();
    for (int i = 0; i < 50; ++i)
        selection.insert(elements[i * 3 + 1].id);
    canvas.document.setSelection(selection);
    canvas.interaction->begin(elements, selection);
    canvas.paint();
    double dx = 0;
    for (auto _ : state) {
        dx += 3;
        CanvasInteraction::Layout targets;
        for (const CanvasElement& o : canvas.interaction->originals()) {
            CanvasElement t = o;
            t.position += QPointF(dx, dx / 2);
            targets.insert(o.id, t);
        }
        canvas.interaction->update(targets, false, {}, false);
        canvas.interaction->frame(1.0 / 60.0);
        canvas.paint();
    }
}

// The standard Qt way: a scene of items, viewed through a QGraphicsView.
void BM_GraphicsViewFrame(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const double zoom = state.range(1) / 100.0;
    QGraphicsScene scene;
    scene.setItemIndexMethod(QGraphicsScene::BspTreeIndex);
    QList<QPixmap> pixmaps;
    for (int i = 0; i < 16; ++i)
        pixmaps << QPixmap::fromImage(QImage::fromData(pictureBytes(i)));
    const QList<CanvasElement> elements = board(count);
    for (int i = 0; i < elements.size(); ++i) {
        const CanvasElement& e = elements[i];
        if (e.kind.is(CanvasElementKind::Case::Image)) {
            auto* item = scene.addPixmap(pixmaps[i % 16]);
            item->setPos(e.position);
            item->setTransformationMode(Qt::SmoothTransformation);
            item->setScale(e.size.width() / 96.0);
        } else {
            auto* rect = scene.addRect(QRectF(e.position, e.size), QPen(QColor(0, 0, 0, 15)), QColor(44, 48, 58));
            if (e.kind.is(CanvasElementKind::Case::Note)) {
                auto* text = scene.addSimpleText(*e.kind.noteText());
                text->setPos(e.position + QPointF(12, 10));
                text->setBrush(Qt::white);
                text->setParentItem(rect);
            }
        }
    }
    QGraphicsView view(&scene);
    view.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(kFrame);
    view.scale(zoom, zoom);
    view.centerOn(QPointF(960, 540) / zoom);
    view.show();
    QApplication::processEvents();
    QImage image(kFrame, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.render(&painter, QRectF(QPointF(0, 0), QSizeF(kFrame)), view.viewport()->rect());
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int count : { 1000, 10000, 100000 }) {
        b->Args({ count, 100 });
        b->Args({ count, 10 });
    }
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CanvasFrame)->Apply(sizes);
BENCHMARK(BM_GraphicsViewFrame)->Apply(sizes);
BENCHMARK(BM_CanvasDragFrame)->Unit(benchmark::kMillisecond);
