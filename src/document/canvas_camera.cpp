/*
 * Moves and zooms the view of a board, where position is the board point shown at the centre of
 * the viewport. stepZoom() picks a stop and passes it to setZoom(), which turns it into a factor
 * for zoomBy(), so these three share one anchor rule and one clamp. The two fit methods gather
 * their rectangles in a RectUnion and leave the placing to fitUnion().
 */
#include "document/canvas_camera.h"
#include "document/exact_geometry.h"

#include "values/canvas_element.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// A zoom within this distance of a stop counts as standing on it.
constexpr double kStopTolerance = 0.001;

// The argument order matters for NaN: the inner max then returns minimumZoom, so a NaN never
// reaches the camera's zoom.
double clampZoom(double zoom)
{
    return std::min(CanvasCamera::maximumZoom, std::max(CanvasCamera::minimumZoom, zoom));
}

// min/max that let a NaN through, so a broken rectangle poisons the union
// instead of silently vanishing from it.
double minPropagatingNaN(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return std::min(a, b);
}

double maxPropagatingNaN(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return std::max(a, b);
}

} // namespace

void CanvasCamera::zoomBy(double factor, QPointF anchor, QSizeF viewport)
{
    if (!positiveFinite(factor))
        return;
    // Keeps the board point under the anchor in place. With the anchor 200 to the right of the
    // centre, going from zoom 1 to 2 moves position by 200 - 100 = 100, and the point is then
    // drawn at 100 * 2 = 200 again. The offsets use the clamped zoom, so at a limit the view does
    // not drift.
    const double newZoom = clampZoom(zoom * factor);
    const double offsetX = anchor.x() - viewport.width() / 2;
    const double offsetY = anchor.y() - viewport.height() / 2;
    position.setX(position.x() + offsetX / zoom - offsetX / newZoom);
    position.setY(position.y() + offsetY / zoom - offsetY / newZoom);
    zoom = newZoom;
}

void CanvasCamera::setZoom(double target, QPointF anchor, QSizeF viewport)
{
    if (!positiveFinite(target))
        return;
    // The quotient is checked again, since dividing two usable numbers can still overflow or
    // underflow.
    const double factor = target / zoom;
    if (!positiveFinite(factor))
        return;
    zoomBy(factor, anchor, viewport);
}

void CanvasCamera::stepZoom(double direction, QPointF anchor, QSizeF viewport)
{
    double target;
    if (direction > 0) {
        // Both searches take the first hit, so zoomStops must be in ascending order. The tolerance
        // skips a stop the zoom already stands on apart from rounding; otherwise a step could end
        // where it began. A direction of 0 steps down.
        const auto next = std::find_if(zoomStops.begin(), zoomStops.end(),
            [this](double stop) { return stop > zoom + kStopTolerance; });
        target = next != zoomStops.end() ? *next : maximumZoom;
    } else {
        const auto previous = std::find_if(zoomStops.rbegin(), zoomStops.rend(),
            [this](double stop) { return stop < zoom - kStopTolerance; });
        target = previous != zoomStops.rend() ? *previous : minimumZoom;
    }
    setZoom(target, anchor, viewport);
}

namespace {

void fitUnion(CanvasCamera& camera, const RectUnion& united, QSizeF viewport, double margin)
{
    const std::optional<QRectF> bounds = united.result();
    // With nothing to show or no area to show it in, the camera returns to the origin at zoom 1.
    // The negated comparisons also catch a NaN size.
    if (!bounds || !(viewport.width() > 0) || !(viewport.height() > 0)) {
        camera.position = QPointF(0, 0);
        camera.zoom = 1;
        return;
    }
    // A NaN or infinite edge always shows up in the width or height, so this check is enough to
    // leave the camera untouched for broken bounds.
    if (!std::isfinite(bounds->width()) || !std::isfinite(bounds->height()))
        return;

    camera.position = QPointF(bounds->x() + bounds->width() / 2, bounds->y() + bounds->height() / 2);
    // The smaller zoom wins so that both axes fit: 300 x 350 in a 1000 x 800 viewport with margin
    // 50 gives min(3, 2) = 2. A side without extent asks for the maximum and leaves the choice to
    // the other. The floor of 1 keeps the zoom positive when the margins use up the viewport.
    const double zoomX = bounds->width() > 0
        ? std::max(viewport.width() - 2 * margin, 1.0) / bounds->width()
        : CanvasCamera::maximumZoom;
    const double zoomY = bounds->height() > 0
        ? std::max(viewport.height() - 2 * margin, 1.0) / bounds->height()
        : CanvasCamera::maximumZoom;
    camera.zoom = clampZoom(std::min(zoomX, zoomY));
}

} // namespace

void CanvasCamera::fit(const QList<CanvasElement>& elements, QSizeF viewport, double margin)
{
    RectUnion united;
    for (const CanvasElement& element : elements)
        united.add(element.rect());
    fitUnion(*this, united, viewport, margin);
}

void CanvasCamera::fitRects(const QList<QRectF>& rects, QSizeF viewport, double margin)
{
    RectUnion united;
    for (const QRectF& rect : rects)
        united.add(rect);
    fitUnion(*this, united, viewport, margin);
}

void RectUnion::add(const QRectF& rect)
{
    // Normalizing turns a negative width or height around, so left and top really are the minimum
    // edges. A rectangle without area still counts and widens the union.
    const QRectF r = rect.normalized();
    if (!any_) {
        minX_ = r.left();
        minY_ = r.top();
        maxX_ = r.left() + r.width();
        maxY_ = r.top() + r.height();
        any_ = true;
        return;
    }
    minX_ = minPropagatingNaN(minX_, r.left());
    minY_ = minPropagatingNaN(minY_, r.top());
    maxX_ = maxPropagatingNaN(maxX_, r.left() + r.width());
    maxY_ = maxPropagatingNaN(maxY_, r.top() + r.height());
}

std::optional<QRectF> RectUnion::result() const
{
    // Tells an empty union apart from one of zero size, which fitUnion() treats differently.
    if (!any_)
        return std::nullopt;
    return QRectF(minX_, minY_, maxX_ - minX_, maxY_ - minY_);
}

} // namespace quorvel
