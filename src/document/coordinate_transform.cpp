/*
 * Shifts by the camera position, scales by its zoom and re-centres on the viewport; canvasPoint()
 * undoes this by dividing, so zoom must not be zero.
 */
#include "document/coordinate_transform.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

QPointF CoordinateTransform::viewPoint(QPointF point) const
{
    // With the camera at (100, 50), zoom 2 and an 800 x 600 viewport, canvas (110, 50) becomes
    // view (420, 300), and canvasPoint() leads back.
    return QPointF((point.x() - camera.position.x()) * camera.zoom + viewport.width() / 2,
        (point.y() - camera.position.y()) * camera.zoom + viewport.height() / 2);
}

QPointF CoordinateTransform::canvasPoint(QPointF point) const
{
    return QPointF(camera.position.x() + (point.x() - viewport.width() / 2) / camera.zoom,
        camera.position.y() + (point.y() - viewport.height() / 2) / camera.zoom);
}

QRectF CoordinateTransform::viewRect(const QRectF& rect) const
{
    const QPointF origin = viewPoint(rect.topLeft());
    return QRectF(origin.x(), origin.y(), rect.width() * camera.zoom, rect.height() * camera.zoom);
}

QRectF CoordinateTransform::canvasRect(const QRectF& rect) const
{
    const QPointF a = canvasPoint(rect.topLeft());
    const QPointF b = canvasPoint(QPointF(rect.x() + rect.width(), rect.y() + rect.height()));
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()),
        std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

} // namespace quorvel
