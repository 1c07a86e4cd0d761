// One frame of the board canvas painted into a 1920 × 1080 image, side by
// side in one loop with a QGraphicsView scene drawing the same cards the
// standard Qt way: items cached per device transform (QGraphicsItem's
// DeviceCoordinateCache), a background brush, rounded cards with their
// shadow where the canvas has them, and the item's level of detail at low
// zoom (plain blocks and small pictures, as the canvas's overview draws).
// At zoom 0.1 the scene's side also keeps its last frame, as the canvas
// keeps its backdrop there: a still frame reuses it and a pan repaints only
// the uncovered strip. Each side reports its wall time and the process's
// CPU time beside it.
//
// Both sides are settled first (every poster and overview picture decoded)
// so each paints the same pictures. Set QUORVEL_BENCH_FRAMES to a folder to
// save one frame of each side as PNG.
#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/canvas_overview_drawing.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/process_pools.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEvent>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QThread>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include <time.h>

using namespace quorvel;

namespace {

const QSize kFrame(1920, 1080);
const QSize kPicture(96, 64);

QImage pictureImage(int seed)
{
    QImage image(kPicture, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 120, 220));
    QPainter p(&image);
    p.setPen(QPen(QColor::fromHsv((seed * 37 + 180) % 360, 160, 120), 6));
    p.drawLine(0, 0, kPicture.width(), kPicture.height());
    return image;
}

QByteArray pictureBytes(int seed)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pictureImage(seed).save(&buffer, "PNG");
    return bytes;
}

// A board of mixed notes, palettes and images on a square grid, about as
// dense as a busy real board.
QList<CanvasElement> board(int count)
{
    QList<QByteArray> pictures;
    for (int i = 0; i < 16; ++i)
        pictures << pictureBytes(i);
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
            asset.data = pictures[static_cast<int>(random() % 16)];
            asset.pixelSize = QSizeF(kPicture);
            e = CanvasElement(at, QSizeF(160, 112), i, CanvasElementKind::image(asset));
        }
        }
        elements << e;
    }
    return elements;
}

// The process's CPU time in nanoseconds: every thread's, so work a frame
// hands to the pool counts to the side that made it.
qint64 processCpuNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Paints until the frame stays the same over three rounds with no work
// left on the pool: posters and overview pictures decode on worker threads
// after the first paint, and on a busy machine a batch can outlast a round.
void settle(const std::function<QImage()>& frame)
{
    QImage last;
    int same = 0;
    for (int round = 0; round < 2000 && same < 3; ++round) {
        const bool idle = ProcessPools::background()->waitForDone(50);
        QThread::msleep(10);
        QApplication::processEvents();
        const QImage now = frame().copy();
        same = idle && now == last ? same + 1 : 0;
        last = now;
    }
}

void saveFrame(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_BENCH_FRAMES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Image cards whose centre lies on the frame and still shows the grey
// overview placeholder: a picture the store did not keep.
int greyPictureCards(const QImage& frame, const QList<CanvasElement>& elements, const CoordinateTransform& transform)
{
    const QRgb grey = CanvasOverviewDrawing::placeholderColour().rgb();
    const QRect inside = frame.rect().adjusted(2, 2, -2, -2);
    int count = 0;
    for (const CanvasElement& e : elements) {
        if (!e.kind.imageAsset())
            continue;
        const QPoint centre = transform.viewPoint(e.rect().center()).toPoint();
        if (inside.contains(centre) && frame.pixel(centre) == grey)
            ++count;
    }
    return count;
}

// The share of pixels that differ between two frames, alpha aside (a
// window's backing store may have none); a frame of another size differs
// everywhere.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            differing += p[column] != q[column];
    }
    return double(differing) / (double(x.width()) * x.height());
}

// Wall and CPU time of the two sides of one comparison, each step running
// the canvas's side and then the scene's. CPU beside wall: on a loaded
// machine the wall time of either side is mostly its wait for a core. The
// CPU is the process's, so work a frame hands to the pool counts to the
// side that made it.
struct SideBySide {
    // Returns the canvas's wall time of this step.
    template <typename Ours, typename Theirs>
    qint64 step(Ours&& ours, Theirs&& theirs)
    {
        QElapsedTimer timer;
        const qint64 cpuBefore = processCpuNanoseconds();
        timer.start();
        ours();
        const qint64 a = timer.nsecsElapsed();
        const qint64 cpuBetween = processCpuNanoseconds();
        timer.start();
        theirs();
        const qint64 b = timer.nsecsElapsed();
        const qint64 cpuAfter = processCpuNanoseconds();
        oursWall += a;
        theirsWall += b;
        oursCpu += cpuBetween - cpuBefore;
        theirsCpu += cpuAfter - cpuBetween;
        return a;
    }
    void report(benchmark::State& state) const
    {
        const double n = static_cast<double>(state.iterations());
        const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0; };
        state.counters["canvas_ms"] = static_cast<double>(oursWall) / n / 1e6;
        state.counters["graphicsview_ms"] = static_cast<double>(theirsWall) / n / 1e6;
        state.counters["ratio"] = ratio(oursWall, theirsWall);
        state.counters["canvas_cpu_ms"] = static_cast<double>(oursCpu) / n / 1e6;
        state.counters["graphicsview_cpu_ms"] = static_cast<double>(theirsCpu) / n / 1e6;
        state.counters["cpu_ratio"] = ratio(oursCpu, theirsCpu);
    }
    qint64 oursWall = 0;
    qint64 theirsWall = 0;
    qint64 oursCpu = 0;
    qint64 theirsCpu = 0;
};

struct Canvas {
    Canvas(const QList<CanvasElement>& elements, double zoom)
        : document(elements)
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
    const QImage& paint()
    {
        QPainter painter(&image);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    std::unique_ptr<InfiniteCanvasView> view;
    QImage image;
};

// One card as a scene item: shadow, rounded clip, content and hairline,
// painted once per device transform into the item cache; at a low level of
// detail a plain block or a small picture without chrome.
class BenchCardItem final : public QGraphicsItem {
public:
    BenchCardItem(const CanvasElement& element, const QPixmap* picture)
        : element_(element)
        , picture_(picture)
    {
        setPos(element.position);
        setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    }
    QRectF boundingRect() const override
    {
        const double m = CanvasCardPainter::shadowMargin(1);
        return QRectF(QPointF(0, 0), element_.size).adjusted(-m, -m, m, m);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override
    {
        const QRectF card(QPointF(0, 0), element_.size);
        const double detail = option->levelOfDetailFromTransform(painter->worldTransform());
        if (detail < 0.5) {
            paintContent(*painter, card, false);
            return;
        }
        CanvasCardPainter::paintShadow(*painter, card, 1, false, true);
        QPainterPath rounded;
        rounded.addRoundedRect(card, CanvasCardPainter::cornerRadius, CanvasCardPainter::cornerRadius);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setClipPath(rounded, Qt::IntersectClip);
        paintContent(*painter, card, true);
        painter->restore();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06f), 0));
        painter->drawPath(rounded);
        painter->restore();
    }

private:
    void paintContent(QPainter& painter, const QRectF& card, bool detailed) const
    {
        if (picture_) {
            painter.fillRect(card, Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF fitted = QSizeF(picture_->size()).scaled(card.size(), Qt::KeepAspectRatio);
            painter.drawPixmap(QRectF(card.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                *picture_, QRectF(picture_->rect()));
        } else if (const PaletteData* palette = element_.kind.paletteData()) {
            painter.fillRect(card, Qt::white);
            const double label = detailed ? 30 : 0;
            const qsizetype n = palette->swatches.size();
            for (qsizetype i = 0; i < n; ++i)
                painter.fillRect(QRectF(card.width() * i / n, 0, card.width() / n, card.height() - label),
                    palette->swatches[i].color.toQColor());
            if (detailed) {
                painter.setPen(QColor(0, 0, 0, 200));
                painter.drawText(card.adjusted(10, card.height() - label, -10, 0), Qt::AlignVCenter, palette->name);
            }
        } else {
            painter.fillRect(card, element_.noteStyle.background.color().toQColor());
            if (detailed) {
                painter.setPen(Qt::white);
                painter.drawText(card.adjusted(12, 10, -12, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    *element_.kind.noteText());
            }
        }
    }

    CanvasElement element_;
    const QPixmap* picture_;
};

struct GraphicsView {
    // `keepsViewport`: the frame is kept between paints, as the canvas keeps
    // its backdrop at overview zoom; a still frame is the kept one, and a
    // pan shifts it and paints only the strip it uncovers.
    GraphicsView(const QList<CanvasElement>& elements, double zoom, bool keepsViewport = false)
        : keepsViewport(keepsViewport)
    {
        scene.setItemIndexMethod(QGraphicsScene::BspTreeIndex);
        for (int i = 0; i < 16; ++i)
            pictures << QPixmap::fromImage(pictureImage(i));
        // Which of the 16 pictures each image card shows, as in the canvas.
        QHash<QByteArray, int> pictureIndex;
        for (int i = 0; i < 16; ++i)
            pictureIndex.insert(pictureBytes(i), i);
        for (const CanvasElement& e : elements) {
            const CanvasImageAsset* asset = e.kind.imageAsset();
            const QPixmap* picture = asset ? &pictures[pictureIndex.value(*asset->data)] : nullptr;
            scene.addItem(new BenchCardItem(e, picture));
        }
        // The canvas's paper with a dot every 16 points.
        QPixmap dots(16, 16);
        dots.fill(QColor(246, 246, 244));
        QPainter p(&dots);
        p.fillRect(QRectF(7.5, 7.5, 1, 1), QColor(0, 0, 0, 40));
        p.end();
        view.setBackgroundBrush(QBrush(dots));
        // Room to pan on every side, as the canvas has: with the scene's
        // own bounds a board as wide as the view could not scroll at all.
        scene.setSceneRect(scene.itemsBoundingRect().adjusted(-20000, -20000, 20000, 20000));
        view.setScene(&scene);
        view.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(kFrame);
        view.scale(zoom, zoom);
        view.centerOn(QPointF(960, 540) / zoom);
        view.show();
        QApplication::processEvents();
        image = QImage(kFrame, QImage::Format_ARGB32_Premultiplied);
    }
    const QImage& paint()
    {
        const QPoint scroll(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
        if (!keepsViewport || kept.isNull()) {
            QPainter painter(&image);
            view.render(&painter, QRectF(QPointF(0, 0), QSizeF(kFrame)), view.viewport()->rect());
            painter.end();
            if (keepsViewport) {
                kept = image.copy();
                keptScroll = scroll;
            }
            return image;
        }
        const QPoint moved = keptScroll - scroll; // where the kept pixels go
        if (!moved.isNull()) {
            QImage shifted(kFrame, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&shifted);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(moved, kept);
            // The uncovered strips, painted by the view alone.
            QRegion uncovered(QRect(QPoint(0, 0), kFrame));
            uncovered -= QRect(moved, kFrame);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            for (const QRect& strip : uncovered)
                view.render(&painter, QRectF(strip), strip);
            painter.end();
            kept = std::move(shifted);
            keptScroll = scroll;
        }
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, kept);
        return image;
    }
    bool keepsViewport = false;
    QImage kept;
    QPoint keptScroll;
    QList<QPixmap> pictures;
    QGraphicsScene scene;
    QGraphicsView view;
    QImage image;
};

// Both sides in one loop, alternating: the reported time is the canvas's;
// the counters give each side's mean frame and their ratio. With the third
// argument set, every frame first pans both cameras by three view points,
// as a drag of the board does.
void BM_CanvasFrameAgainstGraphicsView(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const double zoom = state.range(1) / 100.0;
    const bool pans = state.range(2) != 0;
    const QList<CanvasElement> elements = board(count);
    Canvas canvas(elements, zoom);
    // At overview zoom the canvas keeps its backdrop between frames, so the
    // baseline keeps its viewport too.
    GraphicsView baseline(elements, zoom, zoom <= 0.1);
    settle([&] { return canvas.paint(); });
    settle([&] { return baseline.paint(); });
    const QString name = QStringLiteral("%1_zoom%2%3").arg(count).arg(state.range(1)).arg(pans ? "_pan" : "");
    saveFrame(canvas.paint(), QStringLiteral("canvas_") + name);
    saveFrame(baseline.paint(), QStringLiteral("graphicsview_") + name);
    const int greySettled = greyPictureCards(canvas.paint(), elements, canvas.view->frame().transform());
    SideBySide sides;
    qint64 cameraTime = 0; // of the canvas's side: moving the camera, before any painting
    int step = 0;
    for (auto _ : state) {
        // Back and forth, so a long run stays over the same cards.
        const double shift = (step++ % 200 < 100 ? 3.0 : -3.0) / zoom;
        const qint64 wall = sides.step(
            [&] {
                QElapsedTimer camera;
                camera.start();
                if (pans) {
                    CanvasCamera moved = canvas.document.camera();
                    moved.position += QPointF(shift, 0);
                    canvas.document.setCamera(moved);
                }
                cameraTime += camera.nsecsElapsed();
                canvas.paint();
            },
            [&] {
                if (pans)
                    baseline.view.centerOn(
                        baseline.view.mapToScene(baseline.view.viewport()->rect().center()) + QPointF(shift, 0));
                baseline.paint();
            });
        state.SetIterationTime(static_cast<double>(wall) / 1e9);
    }
    if (pans) {
        // A frame after the pan, at a place that does not depend on how
        // many steps ran, settled again: what a pan leaves on the screen.
        CanvasCamera camera = canvas.document.camera();
        camera.position = QPointF(960 + 600, 540) / zoom;
        canvas.document.setCamera(camera);
        settle([&] { return canvas.paint(); });
        saveFrame(canvas.paint(), QStringLiteral("canvas_") + name + QStringLiteral("_after"));
        state.counters["grey_after_pan"] = greyPictureCards(canvas.paint(), elements, canvas.view->frame().transform());
    }
    if (baseline.keepsViewport) {
        // The kept frame against the same view painted whole: the share of
        // pixels that differ (only edge antialiasing may).
        const QImage kept = baseline.paint().copy();
        QImage whole(kFrame, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&whole);
        baseline.view.render(&painter, QRectF(QPointF(0, 0), QSizeF(kFrame)), baseline.view.viewport()->rect());
        painter.end();
        state.counters["kept_frame_differs"] = differingShare(kept, whole);
        saveFrame(kept, QStringLiteral("graphicsview_") + name + QStringLiteral("_kept"));
    }
    state.counters["grey_settled"] = greySettled;
    const double n = static_cast<double>(state.iterations());
    sides.report(state);
    state.counters["canvas_camera_ms"] = static_cast<double>(cameraTime) / n / 1e6;
    state.counters["cards"] = static_cast<double>(canvas.view->cardIDs().size());
    state.counters["overview"] = static_cast<double>(canvas.view->compactIDs().size());
    state.counters["kept"] = static_cast<double>(canvas.view->backdropShifts());
}

// The pixels a widget's paint events cover, to show how much of each frame
// was drawn again rather than kept.
class PaintedPixels final : public QObject {
public:
    explicit PaintedPixels(QWidget* widget) { widget->installEventFilter(this); }
    qint64 pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

// What a window's backing store holds: the pixels a person sees.
QImage onScreen(QWidget* window)
{
    QPaintDevice* device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    return static_cast<const QImage*>(device)->copy(QRect(QPoint(0, 0), window->size()));
}

// Paints what the pan left to paint, as the event loop's next update does.
void paintPending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

// A pan at overview zoom as a person sees it: both widgets shown and moved
// a few view pixels a step through their own paint path into the window's
// backing store. The scene's view keeps its viewport the standard way
// (cached background, minimal viewport updates, its scroll moving the
// backing store's pixels in place and painting only the strip it uncovers);
// the canvas takes its own path. Wall time and the process's CPU time for
// each side, and the share of each frame its paint events covered.
void BM_OverviewPanOnScreen(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const double zoom = 0.1;
    const QList<CanvasElement> elements = board(count);
    Canvas canvas(elements, zoom);
    GraphicsView baseline(elements, zoom);
    baseline.view.setCacheMode(QGraphicsView::CacheBackground);
    baseline.view.setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    baseline.view.centerOn(QPointF(960, 540) / zoom);
    QScrollBar* scroll = baseline.view.horizontalScrollBar();
    settle([&] {
        paintPending();
        return onScreen(canvas.view.get());
    });
    settle([&] {
        paintPending();
        return onScreen(&baseline.view);
    });
    PaintedPixels oursPainted(canvas.view.get());
    PaintedPixels theirsPainted(baseline.view.viewport());
    const int shiftsBefore = canvas.view->backdropShifts();
    const int scrollsBefore = canvas.view->screenScrolls();
    SideBySide sides;
    int step = 0;
    for (auto _ : state) {
        // Back and forth, so a long run stays over the same cards.
        const int pixels = step++ % 200 < 100 ? 3 : -3;
        const qint64 wall = sides.step(
            [&] {
                CanvasCamera camera = canvas.document.camera();
                camera.position += QPointF(pixels / zoom, 0);
                canvas.document.setCamera(camera);
                paintPending();
            },
            [&] {
                scroll->setValue(scroll->value() + pixels);
                paintPending();
            });
        state.SetIterationTime(static_cast<double>(wall) / 1e9);
    }
    const double n = static_cast<double>(state.iterations());
    const double frame = double(kFrame.width()) * kFrame.height();
    // Pictures of cards the pan brought in decode on the pool and follow;
    // how many were still grey right after the last step, and once they
    // have arrived, the frame on screen against a fresh canvas at the same
    // place: the share of pixels that differ (none may).
    const int greyRightAfter = greyPictureCards(onScreen(canvas.view.get()), elements, canvas.view->frame().transform());
    settle([&] {
        paintPending();
        return onScreen(canvas.view.get());
    });
    const QImage shown = onScreen(canvas.view.get());
    // The same canvas painted whole now: what the pan left on screen
    // against what it would draw afresh with the pictures it holds (a fresh
    // canvas may hold others of the overview's budget).
    const double differsFromOwnPaint = differingShare(shown, canvas.view->render(1.0));
    Canvas fresh(elements, zoom);
    fresh.document.setCamera(canvas.document.camera());
    settle([&] { return fresh.view->render(1.0); });
    const QImage expected = fresh.view->render(1.0);
    const QString name = QStringLiteral("%1_zoom10_on_screen").arg(count);
    saveFrame(shown, QStringLiteral("canvas_") + name);
    saveFrame(expected, QStringLiteral("fresh_") + name);
    saveFrame(onScreen(&baseline.view), QStringLiteral("graphicsview_") + name);
    state.counters["grey_right_after_pan"] = greyRightAfter;
    state.counters["canvas_differs_from_fresh"] = differingShare(shown, expected);
    state.counters["canvas_differs_from_own_paint"] = differsFromOwnPaint;
    sides.report(state);
    state.counters["canvas_painted_share"] = double(oursPainted.pixels) / n / frame;
    state.counters["graphicsview_painted_share"] = double(theirsPainted.pixels) / n / frame;
    state.counters["kept"] = static_cast<double>(canvas.view->backdropShifts() - shiftsBefore) / n;
    // The share of steps that moved the window's pixels instead of painting
    // the whole canvas.
    state.counters["scrolled"] = static_cast<double>(canvas.view->screenScrolls() - scrollsBefore) / n;
}

void BM_CanvasDragFrame(benchmark::State& state)
{
    Canvas canvas(board(10000), 1.0);
    QSet<QUuid> selection;
    const auto& elements = canvas.document.elements();
    for (int i = 0; i < 50; ++i)
        selection.insert(elements[i * 3 + 1].id);
    canvas.document.setSelection(selection);
    settle([&] { return canvas.paint(); });
    canvas.interaction->begin(elements, selection);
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

qint64 threadCpuNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A card face's hairline, as the face cache draws it for a large card at
// ratio 1 and 2 (where it strokes whole): the card painter's banded stroke side by side with one
// whole drawPath of the same outline, each timed on the painting thread and
// for the whole process (the raster engine's helpers on the GUI thread pool
// included).
void BM_CardOutlineAgainstOneStroke(benchmark::State& state)
{
    const qreal dpr = state.range(0);
    const QRectF card(12, 12, 440.37, 310.62);
    QImage image((QSizeF(card.right() + 12, card.bottom() + 12) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainterPath outline;
    outline.addRoundedRect(card, CanvasCardPainter::cornerRadius, CanvasCardPainter::cornerRadius);
    const auto stroke = [&](bool banded) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06f), 1));
        if (banded)
            CanvasCardPainter::strokeOutline(p, outline);
        else
            p.drawPath(outline);
    };
    qint64 thread[2] = {};
    qint64 process[2] = {};
    for (auto _ : state) {
        for (const bool banded : { false, true }) {
            const qint64 t0 = threadCpuNanoseconds();
            const qint64 p0 = processCpuNanoseconds();
            stroke(banded);
            thread[banded] += threadCpuNanoseconds() - t0;
            process[banded] += processCpuNanoseconds() - p0;
        }
    }
    const double n = double(state.iterations()) * 1000; // microseconds
    state.counters["whole_thread_us"] = thread[0] / n;
    state.counters["whole_process_us"] = process[0] / n;
    state.counters["banded_thread_us"] = thread[1] / n;
    state.counters["banded_process_us"] = process[1] / n;
    state.counters["thread_ratio"] = thread[0] > 0 ? double(thread[1]) / thread[0] : 0;
    state.counters["process_ratio"] = process[0] > 0 ? double(process[1]) / process[0] : 0;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int pans : { 0, 1 }) {
        for (int count : { 10000, 100000 }) {
            b->Args({ count, 100, pans });
            b->Args({ count, 10, pans });
        }
    }
    b->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
}

} // namespace

BENCHMARK(BM_CanvasFrameAgainstGraphicsView)->Apply(sizes);
BENCHMARK(BM_OverviewPanOnScreen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_CanvasDragFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardOutlineAgainstOneStroke)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
