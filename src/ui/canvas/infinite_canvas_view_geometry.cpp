/*
 * Converts a camera, an unfinished pan and a viewport into canvas rectangles, picks the elements
 * that can shrink to flat blocks, and works out the camera after a pan or wheel event. View
 * lengths become canvas lengths through division by the zoom, which must therefore be nonzero.
 * Nothing is stored here: callers keep the returned camera.
 */
#include "ui/canvas/infinite_canvas_view_geometry.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

QPointF CanvasViewFrame::shownCentre() const
{
    const double z = camera.zoom;
    // Same formula as `panned`, so folding the finished drag into the camera causes no jump. At
    // zoom 0.5, dragging 50 points right moves the centre 100 canvas points left.
    return { camera.position.x() - panPreview.width() / z, camera.position.y() - panPreview.height() / z };
}

CoordinateTransform CanvasViewFrame::transform() const
{
    CanvasCamera shown = camera;
    shown.position = shownCentre();
    return { shown, viewport };
}

QRectF CanvasViewFrame::visibleRect() const
{
    const double z = camera.zoom;
    const QPointF c = shownCentre();
    return { c.x() - viewport.width() / 2 / z, c.y() - viewport.height() / 2 / z, viewport.width() / z,
        viewport.height() / z };
}

QRectF CanvasViewFrame::cullingRect() const
{
    const double z = camera.zoom;
    const QPointF c = shownCentre();
    const double m = cullingMargin;
    // The margin is divided by the zoom too: an 800-point-wide view at zoom 0.5 culls to 2240
    // canvas points.
    return { c.x() + (-m - viewport.width() / 2) / z, c.y() + (-m - viewport.height() / 2) / z,
        (viewport.width() + 2 * m) / z, (viewport.height() + 2 * m) / z };
}

bool CanvasOverviewRule::active(bool allowsOverview, int visibleCount, double zoom, bool screenReaderActive)
{
    return allowsOverview && visibleCount > elementThreshold && zoom < zoomThreshold && !screenReaderActive;
}

bool CanvasOverviewRule::compact(const CanvasElement& element, double zoom)
{
    // Negated so that a NaN rotation also counts as rotated.
    if (!(std::abs(element.rotation) < rotationLimit))
        return false;
    const double w = element.size.width() * zoom;
    const double h = element.size.height() * zoom;
    // Orientation doesn't matter, but both limits must hold: 90 by 90 on screen fails the shorter
    // one.
    return std::max(w, h) < longSideLimit && std::min(w, h) < shortSideLimit;
}

CanvasCamera CanvasCameraMoves::panned(CanvasCamera camera, QSizeF translation)
{
    if (translation.width() == 0 && translation.height() == 0)
        return camera;
    const double z = camera.zoom;
    camera.position = { camera.position.x() - translation.width() / z, camera.position.y() - translation.height() / z };
    return camera;
}

CanvasCamera CanvasCameraMoves::scrolled(CanvasCamera camera, QPointF at, QSizeF delta, bool zoomModifier,
    QSizeF viewport)
{
    if (zoomModifier) {
        // The exponential makes opposite deltas cancel: 100 gives about 1.82, -100 about 0.55.
        camera.zoomBy(std::exp(delta.height() * wheelZoomRate), at, viewport);
        return camera;
    }
    const double z = camera.zoom;
    camera.position = { camera.position.x() - delta.width() / z, camera.position.y() - delta.height() / z };
    return camera;
}

} // namespace quorvel
