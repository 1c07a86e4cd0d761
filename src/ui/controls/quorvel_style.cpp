#include "ui/controls/quorvel_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace quorvel {

namespace {

constexpr StyleColour kChromeStops[] = {
    { 0.15, 0.17, 0.20, 1 },
    { 0.12, 0.13, 0.16, 1 },
    { 0.095, 0.105, 0.13, 1 },
};
constexpr StyleColour kGlow { 0.62, 0.64, 0.68, 0.10 };
constexpr double kGlowStartRadius = 20;
constexpr double kGlowEndRadius = 850;
constexpr double kGrainOpacityOnPanels = 0.72;
constexpr StyleColour kPanelBorder { 1, 1, 1, 0.16 };

// The grain generator: a 64-bit linear congruential sequence from a fixed
// seed, so every launch draws the same speckle.
constexpr quint64 kGrainSeed = 1903584620ULL;
constexpr quint64 kGrainMultiplier = 2862933555777941757ULL;
constexpr quint64 kGrainIncrement = 3037000493ULL;

// Premultiplied 8-bit values, as a bitmap context stores white at alpha
// 0.045 and black at alpha 0.03.
constexpr uchar alphaByte(double a) { return uchar(a * 255 + 0.5); }

QImage makeGrain()
{
    const int n = QuorvelStyle::kGrainSize;
    QImage image(n, n, QImage::Format_RGBA8888_Premultiplied);
    const uchar brightAlpha = alphaByte(0.045);
    const uchar darkAlpha = alphaByte(0.03);
    quint64 state = kGrainSeed;
    for (int y = 0; y < n; ++y) {
        // The generator walks rows upward from the bottom of the image.
        uchar* row = image.scanLine(n - 1 - y);
        for (int x = 0; x < n; ++x) {
            state = state * kGrainMultiplier + kGrainIncrement;
            const unsigned v = unsigned((state >> 32) & 0xFF);
            const bool bright = double(v) / 255.0 > 0.52;
            uchar* pixel = row + x * 4;
            if (bright) {
                pixel[0] = pixel[1] = pixel[2] = brightAlpha;
                pixel[3] = brightAlpha;
            } else {
                pixel[0] = pixel[1] = pixel[2] = 0;
                pixel[3] = darkAlpha;
            }
        }
    }
    return image;
}

} // namespace

QPainterPath QuorvelStyle::roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    if (r > 0)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

QLinearGradient QuorvelStyle::chromeGradient(const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, kChromeStops[0].toColor());
    gradient.setColorAt(0.5, kChromeStops[1].toColor());
    gradient.setColorAt(1, kChromeStops[2].toColor());
    return gradient;
}

QRadialGradient QuorvelStyle::chromeGlow(const QRectF& rect)
{
    // Qt's radial gradient has no start radius: the colour holds flat out to
    // 20 points, then fades out by 850.
    QRadialGradient gradient(rect.topLeft(), kGlowEndRadius);
    gradient.setColorAt(0, kGlow.toColor());
    gradient.setColorAt(kGlowStartRadius / kGlowEndRadius, kGlow.toColor());
    gradient.setColorAt(1, kGlow.withAlpha(0).toColor());
    return gradient;
}

const QImage& QuorvelStyle::grain()
{
    static const QImage image = makeGrain();
    return image;
}

const QPixmap& QuorvelStyle::grainPixmap()
{
    static const QPixmap pixmap = QPixmap::fromImage(grain());
    return pixmap;
}

void QuorvelStyle::paintPanelBackground(QPainter& painter, const QRectF& rect, double cornerRadius)
{
    if (rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(rect, cornerRadius);
    painter.fillPath(shape, chromeGradient(rect));
    painter.fillPath(shape, chromeGlow(rect));

    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setOpacity(painter.opacity() * kGrainOpacityOnPanels);
    painter.drawTiledPixmap(rect, grainPixmap());
    painter.restore();

    // The border stays inside the edge, so panels laid edge to edge do not
    // overlap their borders.
    QPen pen(kPanelBorder.toColor(), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, cornerRadius - 0.5)));
    painter.restore();
}

Appearance QuorvelStyle::appearanceOf(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
        ? Appearance::Dark
        : Appearance::Light;
}

Appearance QuorvelStyle::appearanceOf(const QWidget* widget)
{
    return appearanceOf(widget ? widget->palette() : QPalette());
}

} // namespace quorvel
