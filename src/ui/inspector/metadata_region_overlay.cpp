/*
 * Has the geometry helper turn an element's boxes into layer rectangles, then fills and outlines
 * each one under that layer's transform, saving and restoring the painter around the work.
 */
#include "ui/inspector/metadata_region_overlay.h"

#include "inspector/metadata_region_geometry.h"
#include "values/canvas_element.h"

#include <QPainter>

namespace quorvel {

QColor MetadataRegionOverlay::fillColour()
{
    return QColor(255, 204, 0, 51);
}

QColor MetadataRegionOverlay::outlineColour()
{
    return QColor(255, 149, 0);
}

void MetadataRegionOverlay::paint(QPainter& painter, const CanvasElement& element, const QList<QList<double>>& boxes,
                                  const CoordinateTransform& transform)
{
    const QList<QRectF> rects = MetadataRegionGeometry::layerRects(element, boxes, transform);
    if (rects.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, element.rotation != 0);
    // The true argument combines this with the transform already on the painter instead of
    // replacing it, so whatever the caller set up still applies.
    painter.setTransform(MetadataRegionGeometry::layerTransform(element, transform), true);
    for (const QRectF& rect : rects) {
        painter.fillRect(rect, fillColour());
        painter.setPen(QPen(outlineColour(), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    }
    painter.restore();
}

} // namespace quorvel
