#include "ui/canvas/canvas_card_shadow.h"

#include "ui/canvas/canvas_card_painter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel {

double CanvasCardShadow::margin(double zoom)
{
    return std::ceil(2.5 * zoom * 2 + 2 * zoom + 2);
}

void CanvasCardShadow::paintLive(QPainter& painter, const QRectF& rect, double zoom, bool emphasized)
{
    // Two soft layers, each spread over a few rings in place of a blur.
    struct Layer { double opacity, blur, offset; };
    const Layer layers[2] = { { emphasized ? 0.24 : 0.18, 0.8 * zoom, 1 * zoom },
        { emphasized ? 0.16 : 0.12, 2.5 * zoom, 2 * zoom } };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = CanvasCardPainter::cornerRadius * zoom;
    for (const Layer& layer : layers) {
        constexpr int rings = 3;
        for (int i = rings; i >= 1; --i) {
            const double grow = layer.blur * i / rings;
            painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(layer.opacity / rings)));
            const QRectF r = rect.translated(0, layer.offset).adjusted(-grow, -grow, grow, grow);
            painter.drawRoundedRect(r, radius + grow, radius + grow);
        }
    }
    painter.restore();
}

const CanvasCardShadow::Patch& CanvasCardShadow::patch(double zoom, bool emphasized, qreal dpr)
{
    const Key key { zoom, emphasized, dpr };
    auto found = patches_.constFind(key);
    if (found != patches_.constEnd())
        return *found;
    // A zoom gesture passes through many zooms: keep the table small.
    if (patches_.size() > 64)
        patches_.clear();
    Patch patch;
    patch.inset = margin(zoom);
    // Past this distance inside the card's edge the shadow no longer
    // depends on the corner: radius, blur and offset all lie within it.
    patch.corner = std::ceil(CanvasCardPainter::cornerRadius * zoom + patch.inset);
    const double side = 2 * (patch.inset + patch.corner) + 1;
    patch.image = QImage(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))),
        QImage::Format_ARGB32_Premultiplied);
    patch.image.setDevicePixelRatio(dpr);
    patch.image.fill(Qt::transparent);
    QPainter p(&patch.image);
    const double card = 2 * patch.corner + 1;
    paintLive(p, QRectF(patch.inset, patch.inset, card, card), zoom, emphasized);
    p.end();
    return *patches_.insert(key, std::move(patch));
}

void CanvasCardShadow::paint(QPainter& painter, const QRectF& rect, double zoom, bool emphasized, bool fillMiddle)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const Patch& p = patch(zoom, emphasized, dpr);
    const double m = p.inset;
    const double c = p.corner;
    // Cards too small for the fixed corners are drawn live (rare: tiny
    // cards are drawn by the overview instead).
    if (rect.width() < 2 * c + 1 || rect.height() < 2 * c + 1) {
        paintLive(painter, rect, zoom, emphasized);
        return;
    }
    const QRectF outer(std::round(rect.x() - m), std::round(rect.y() - m), std::round(rect.width() + 2 * m),
        std::round(rect.height() + 2 * m));
    const double fixed = m + c;
    const double side = 2 * fixed + 1;
    // Columns and rows as (target start, target length, source start, source length), in view points.
    struct Span { double at, length, from, size; };
    const Span columns[3] = { { outer.left(), fixed, 0, fixed },
        { outer.left() + fixed, outer.width() - 2 * fixed, fixed, 1 },
        { outer.right() - fixed, fixed, side - fixed, fixed } };
    const Span rows[3] = { { outer.top(), fixed, 0, fixed },
        { outer.top() + fixed, outer.height() - 2 * fixed, fixed, 1 },
        { outer.bottom() - fixed, fixed, side - fixed, fixed } };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1 && !fillMiddle)
                continue;
            const Span& x = columns[column];
            const Span& y = rows[row];
            if (x.length <= 0 || y.length <= 0)
                continue;
            painter.drawImage(QRectF(x.at, y.at, x.length, y.length), p.image,
                QRectF(x.from * dpr, y.from * dpr, x.size * dpr, y.size * dpr));
        }
    }
    painter.restore();
}

} // namespace quorvel
