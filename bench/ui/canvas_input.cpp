// The dot grid for a 4K view (3840 × 2160 pixels: 1920 × 1080 points at
// device scale 2), and one press through the immediate pointer router and a
// canvas's control registry with 500 registered controls, each beside the
// standard way or the physical floor.
#include "ui/controls/immediate_hit_region.h"
#include "ui/controls/immediate_pointer_router.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/grid_background.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorvel;

namespace {

const QSizeF kView(1920, 1080);
constexpr double kScale = 2;

CanvasCamera gridCamera()
{
    CanvasCamera camera;
    camera.position = QPointF(123.4, -56.7);
    camera.zoom = 0.7; // 45-pixel steps: 171 × 96 dots
    return camera;
}

QImage& target()
{
    static QImage image(int(kView.width() * kScale), int(kView.height() * kScale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kScale);
    return image;
}

void BM_GridPaint(benchmark::State& state)
{
    QImage& image = target();
    const CanvasCamera camera = gridCamera();
    for (auto _ : state) {
        QPainter painter(&image);
        GridBackground::paintGrid(painter, kView, camera, kScale, Appearance::Light);
    }
}
BENCHMARK(BM_GridPaint)->Unit(benchmark::kMicrosecond);

// Floor: writing every pixel of the view once with the paper colour.
void BM_Floor_PaperFill(benchmark::State& state)
{
    QImage& image = target();
    const QColor paper = QuorvelStyle::paper.toColor();
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRectF(QPointF(0, 0), kView), paper);
    }
}
BENCHMARK(BM_Floor_PaperFill)->Unit(benchmark::kMicrosecond);

// The standard way: paper, then every dot drawn with QPainter::drawPoints
// (round, antialiased points of the dot's size).
void BM_Peer_DrawPoints(benchmark::State& state)
{
    QImage& image = target();
    const auto g = *GridGeometry::make(gridCamera(), kView, kScale);
    QList<QPointF> points;
    for (std::int64_t y = g.originY; y < g.pixelHeight; y += g.step)
        for (std::int64_t x = g.originX; x < g.pixelWidth; x += g.step)
            points.append(QPointF((x + 0.5) / kScale, (y + 0.5) / kScale));
    QPen pen(GridBackground::kLightDot.toColor(), GridBackground::kDotDiameter, Qt::SolidLine, Qt::RoundCap);
    const QColor paper = QuorvelStyle::paper.toColor();
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRectF(QPointF(0, 0), kView), paper);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.drawPoints(points.constData(), int(points.size()));
    }
    state.counters["dots"] = double(points.size());
}
BENCHMARK(BM_Peer_DrawPoints)->Unit(benchmark::kMicrosecond);

// The drawing as literally described: each dot image stamped on its own.
void BM_Peer_StampEachDot(benchmark::State& state)
{
    QImage& image = target();
    const auto g = *GridGeometry::make(gridCamera(), kView, kScale);
    const QColor paper = QuorvelStyle::paper.toColor();
    const QImage& dot = GridBackground::dotImage(Appearance::Light);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRectF(QPointF(0, 0), kView), paper);
        for (std::int64_t y = g.originY; y < g.pixelHeight; y += g.step)
            for (std::int64_t x = g.originX; x < g.pixelWidth; x += g.step)
                painter.drawImage(QRectF((x + 0.5) / kScale - 1.125, (y + 0.5) / kScale - 1.125, 2.25, 2.25), dot);
    }
}
BENCHMARK(BM_Peer_StampEachDot)->Unit(benchmark::kMicrosecond);

// The grid view's whole paint: the grid plus the tiled grain over it.
void BM_GridWithGrain(benchmark::State& state)
{
    QImage& image = target();
    const CanvasCamera camera = gridCamera();
    const QPixmap grain = QPixmap::fromImage(QuorvelStyle::grain());
    for (auto _ : state) {
        QPainter painter(&image);
        GridBackground::paintGrid(painter, kView, camera, kScale, Appearance::Light);
        painter.setOpacity(GridBackground::kGrainOpacity);
        painter.drawTiledPixmap(QRectF(QPointF(0, 0), kView), grain);
    }
}
BENCHMARK(BM_GridWithGrain)->Unit(benchmark::kMicrosecond);

// 500 controls in a window, in a 25 × 20 grid of 30 × 20 areas.
struct Controls {
    std::unique_ptr<QWidget> window;
    QList<QWidget*> views;
    CanvasControlRegions regions;

    Controls()
        : window(std::make_unique<QWidget>())
    {
        window->resize(1000, 600);
        for (int i = 0; i < 500; ++i) {
            auto* view = new ImmediateHitRegion(QUuid::createUuid(), PointerActivationPhase::MouseDown,
                [](QWidget*) {}, window.get());
            view->setGeometry((i % 25) * 40, (i / 25) * 30, 30, 20);
            views.append(view);
            regions.registerView(view, CanvasControl::media(QUuid::createUuid()));
        }
        window->show();
    }
};

Controls& controls()
{
    static Controls c;
    return c;
}

InputEvent pressMissingEveryControl()
{
    InputEvent press;
    press.type = InputEvent::Type::LeftDown;
    press.window = controls().window.get();
    press.windowPosition = QPointF(995, 595); // beside the last control: every one is visited
    return press;
}

void BM_RouterPress500(benchmark::State& state)
{
    InputEvent press = pressMissingEveryControl();
    for (auto _ : state) {
        ++press.timestamp;
        benchmark::DoNotOptimize(ImmediatePointerRouter::shared().handle(press));
    }
}
BENCHMARK(BM_RouterPress500)->Unit(benchmark::kMicrosecond);

void BM_RegistryContains500(benchmark::State& state)
{
    const InputEvent press = pressMissingEveryControl();
    for (auto _ : state)
        benchmark::DoNotOptimize(controls().regions.contains(press));
}
BENCHMARK(BM_RegistryContains500)->Unit(benchmark::kMicrosecond);

// Floor: the same 500 rectangles tested in a plain array.
void BM_Floor_LinearScan500(benchmark::State& state)
{
    std::vector<QRectF> rects;
    for (QWidget* view : controls().views)
        rects.push_back(QRectF(view->geometry()));
    const QPointF at(995, 595);
    for (auto _ : state) {
        bool hit = false;
        for (const QRectF& r : rects) {
            benchmark::DoNotOptimize(r);
            if (at.x() >= r.left() && at.y() >= r.top() && at.x() < r.right() && at.y() < r.bottom()) {
                hit = true;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_Floor_LinearScan500)->Unit(benchmark::kMicrosecond);

} // namespace
