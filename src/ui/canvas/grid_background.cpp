#include "ui/canvas/grid_background.h"

#include "canvas_engine/canvas_grid.h"

#include <QHash>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// Halves away from zero, refused when not finite or out of 64-bit range.
std::optional<std::int64_t> roundedInteger(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = std::round(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit || r < -kLimit)
        return std::nullopt;
    return std::int64_t(r);
}

std::optional<std::int64_t> roundedUp(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return roundedInteger(std::ceil(value));
}

QImage makeDot(const StyleColour& colour)
{
    QImage image(10, 10, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour.toColor());
    painter.drawEllipse(QRectF(0, 0, 10, 10));
    painter.end();
    image.setDevicePixelRatio(2);
    return image;
}

// The grid as one repeating tile of `step` × `step` device pixels: paper
// with one dot centred on the centre of pixel (0, 0), wrapped at the tile's
// edges. Filling an area with it from the first dot's pixel gives exactly
// the paper with every dot stamped on it, in one pass.
struct GridTile {
    std::int64_t step = 0;
    double scale = 0;
    Appearance appearance = Appearance::Light;
    QImage image;
};

// How far a dot's rectangle reaches left of (or above) and right of (or
// below) the pixel it is centred on, in whole device pixels.
struct DotReach {
    int before = 0;
    int after = 0;
    double left = 0;     // the rectangle's left edge relative to the pixel
    double diameter = 0; // in device pixels
};

DotReach dotReach(double scale)
{
    DotReach r;
    r.diameter = GridBackground::kDotDiameter * scale;
    r.left = 0.5 - r.diameter / 2;
    r.before = int(std::ceil(-r.left));
    r.after = int(std::ceil(r.left + r.diameter)) - 1;
    return r;
}

QImage dotSprite(double scale, Appearance appearance)
{
    const DotReach r = dotReach(scale);
    const int size = r.before + r.after + 1;
    QImage sprite(size, size, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter painter(&sprite);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage dot = GridBackground::dotImage(appearance);
    dot.setDevicePixelRatio(1);
    painter.drawImage(QRectF(r.before + r.left, r.before + r.left, r.diameter, r.diameter), dot);
    painter.end();
    return sprite;
}

const GridTile& gridTile(std::int64_t step, double scale, Appearance appearance)
{
    static GridTile cached;
    if (cached.step == step && cached.scale == scale && cached.appearance == appearance && !cached.image.isNull())
        return cached;
    const int before = dotReach(scale).before;
    const QImage sprite = dotSprite(scale, appearance);
    QImage tile { int(step), int(step), QImage::Format_ARGB32_Premultiplied };
    tile.fill(QuorvelStyle::paper.toColor());
    QPainter painter(&tile);
    for (const std::int64_t dy : { std::int64_t(0), step })
        for (const std::int64_t dx : { std::int64_t(0), step })
            painter.drawImage(QPoint(int(dx) - before, int(dy) - before), sprite);
    painter.end();
    // On opaque paper the tile has no see-through pixel: without an alpha
    // channel the whole-view fill copies it instead of blending it.
    if (QuorvelStyle::paper.toColor().alpha() == 255)
        tile = tile.convertToFormat(QImage::Format_RGB32);
    cached = { step, scale, appearance, tile };
    return cached;
}

// The literal stamping of each dot, for grids so dense that dots overlap.
void stampDots(QPainter& painter, const GridGeometry& g, Appearance appearance)
{
    const QImage& dot = GridBackground::dotImage(appearance);
    const double d = GridBackground::kDotDiameter;
    for (std::int64_t y = g.originY; y < g.pixelHeight; y += g.step) {
        for (std::int64_t x = g.originX; x < g.pixelWidth; x += g.step) {
            const QRectF target((double(x) + 0.5) / g.scale - d / 2, (double(y) + 0.5) / g.scale - d / 2, d, d);
            painter.drawImage(target, dot);
        }
    }
}

} // namespace

std::optional<GridGeometry> GridGeometry::make(const CanvasCamera& camera, QSizeF viewport, double displayScale)
{
    GridGeometry g;
    g.scale = displayScale > 1 ? displayScale : 1;
    const double z = camera.zoom;
    if (!std::isfinite(z) || !std::isfinite(g.scale))
        return std::nullopt;
    const double level = std::round(std::log2(std::max(z, 0.0001)));
    const double factor = std::exp2(-level);
    const auto stepPixels = roundedInteger(factor * CanvasGrid::spacing * z * g.scale);
    const auto offsetX = roundedInteger((viewport.width() * 0.5 - camera.position.x() * z) * g.scale);
    const auto offsetY = roundedInteger((viewport.height() * 0.5 - camera.position.y() * z) * g.scale);
    const auto width = roundedUp(viewport.width() * g.scale);
    const auto height = roundedUp(viewport.height() * g.scale);
    if (!stepPixels || !offsetX || !offsetY || !width || !height)
        return std::nullopt;
    g.step = *stepPixels > 3 ? *stepPixels : 3;
    g.originX = ((*offsetX % g.step) + g.step) % g.step;
    g.originY = ((*offsetY % g.step) + g.step) % g.step;
    g.pixelWidth = std::max<std::int64_t>(0, *width);
    g.pixelHeight = std::max<std::int64_t>(0, *height);
    return g;
}

size_t qHash(const GridRenderIdentity& identity, size_t seed)
{
    // -0 hashes as 0, as it compares equal.
    auto normal = [](double v) { return v == 0 ? 0.0 : v; };
    seed = ::qHash(normal(identity.x), seed);
    seed = ::qHash(normal(identity.y), seed);
    seed = ::qHash(normal(identity.zoom), seed);
    seed = ::qHash(normal(identity.displayScale), seed);
    return ::qHash(identity.dark, seed);
}

const QImage& GridBackground::dotImage(Appearance appearance)
{
    static const QImage light = makeDot(kLightDot);
    static const QImage dark = makeDot(kDarkDot);
    return appearance == Appearance::Dark ? dark : light;
}

void GridBackground::paintGrid(QPainter& painter, QSizeF area, const CanvasCamera& camera, double displayScale,
    Appearance appearance)
{
    const QRectF bounds(QPointF(0, 0), area);
    const QColor paper = QuorvelStyle::paper.toColor();
    const auto geometry = GridGeometry::make(camera, area, displayScale);
    if (!geometry || geometry->pixelWidth <= 0 || geometry->pixelHeight <= 0) {
        painter.fillRect(bounds, paper);
        return;
    }
    const GridGeometry& g = *geometry;
    const DotReach reach = dotReach(g.scale);
    if (g.step <= reach.before + reach.after + 1 || g.step > (1 << 14)) {
        painter.fillRect(bounds, paper);
        stampDots(painter, g, appearance);
        return;
    }
    const GridTile& tile = gridTile(g.step, g.scale, appearance);

    // Work in device pixels, so the tile lands on whole pixels.
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1 / g.scale, 1 / g.scale), true);
    // The tile repeats in every direction, but dots exist only from the
    // first column and row to the last before the drawing's edge: the tile
    // covers exactly their span and plain paper the strips around it.
    const std::int64_t w = g.pixelWidth;
    const std::int64_t h = g.pixelHeight;
    const std::int64_t lastX = g.originX + ((w - 1 - g.originX) / g.step) * g.step;
    const std::int64_t lastY = g.originY + ((h - 1 - g.originY) / g.step) * g.step;
    const bool anyDot = g.originX < w && g.originY < h;
    const std::int64_t left = anyDot ? std::max<std::int64_t>(0, g.originX - reach.before) : 0;
    const std::int64_t top = anyDot ? std::max<std::int64_t>(0, g.originY - reach.before) : 0;
    const std::int64_t right = anyDot ? std::min(w, lastX + reach.after + 1) : 0;
    const std::int64_t bottom = anyDot ? std::min(h, lastY + reach.after + 1) : 0;
    auto rect = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    };
    if (right > left && bottom > top) {
        painter.setBrushOrigin(QPointF(double(g.originX), double(g.originY)));
        // Qt's raster engine splits a textured fill of a hundred rows or more
        // into tasks for the global thread pool and waits for them all: on a
        // busy machine, or with the pool busy decoding pictures, each frame
        // then waits for threads to be scheduled. Bands of 64 rows are
        // filled on this thread.
        const QBrush brush(tile.image);
        const QRect clip = painter.hasClipping()
            ? painter.clipBoundingRect().toAlignedRect().intersected(QRect(QPoint(0, 0), QSize(int(w), int(h))))
            : QRect(QPoint(0, 0), QSize(int(w), int(h)));
        constexpr std::int64_t band = 64;
        const std::int64_t from = std::max<std::int64_t>(top, clip.top());
        const std::int64_t to = std::min<std::int64_t>(bottom, std::int64_t(clip.bottom()) + 1);
        for (std::int64_t y = from; y < to; y += band)
            painter.fillRect(rect(left, y, right, std::min(to, y + band)), brush);
        if (left > 0)
            painter.fillRect(rect(0, 0, left, h), paper);
        if (right < w)
            painter.fillRect(rect(right, 0, w, h), paper);
        if (top > 0)
            painter.fillRect(rect(left, 0, right, top), paper);
        if (bottom < h)
            painter.fillRect(rect(left, bottom, right, h), paper);
    } else {
        painter.fillRect(rect(0, 0, w, h), paper);
    }
    painter.restore();
}

GridBackground::GridBackground(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void GridBackground::setCamera(const CanvasCamera& camera)
{
    const GridRenderIdentity before = identity();
    camera_ = camera;
    if (identity() != before)
        update();
}

GridRenderIdentity GridBackground::identity() const
{
    return { camera_.position.x(), camera_.position.y(), camera_.zoom, devicePixelRatioF(),
        QuorvelStyle::appearanceOf(this) == Appearance::Dark };
}

void GridBackground::paintGrain(QPainter& painter, QSizeF area)
{
    const QPixmap& grain = QuorvelStyle::grainPixmap();
    const double n = QuorvelStyle::kGrainSize;
    // Centred on the view and tiled at its own pixel size.
    auto phase = [n](double extent) {
        const double offset = std::fmod(-(extent - n) / 2, n);
        return offset < 0 ? offset + n : offset;
    };
    painter.save();
    painter.setOpacity(painter.opacity() * kGrainOpacity);
    painter.drawTiledPixmap(QRectF(QPointF(0, 0), area), grain, QPointF(phase(area.width()), phase(area.height())));
    painter.restore();
}

bool GridBackground::grainChangesPixels()
{
    // The grain's strongest pixel, faded to the layer's opacity, must reach
    // half a step of an 8-bit channel to change anything drawn under it.
    const QImage& grain = QuorvelStyle::grain();
    int strongest = 0;
    for (int y = 0; y < grain.height(); ++y) {
        const uchar* row = grain.constScanLine(y);
        for (int x = 0; x < grain.width(); ++x)
            strongest = std::max(strongest, int(row[x * 4 + 3]));
    }
    return strongest * kGrainOpacity >= 0.5;
}

void GridBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintGrid(painter, size(), camera_, devicePixelRatioF(), QuorvelStyle::appearanceOf(this));
    // At 4 % the speckle is below what 8-bit colour can show (the brightest
    // texel adds under half a step), and blending it over a whole 4K view
    // costs many times the grid itself: it is drawn only when it would show.
    static const bool grainShows = grainChangesPixels();
    if (grainShows)
        paintGrain(painter, size());
}

} // namespace quorvel
