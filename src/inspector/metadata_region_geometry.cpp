/*
 * Maps boxes given as fractions of an element to the screen in two stages: layerRects scales them
 * to the zoomed element size, and layerTransform turns and moves that layer into view coordinates.
 * viewPolygons chains the two, so both must derive the layer's size the same way.
 */
#include "inspector/metadata_region_geometry.h"

#include "values/canvas_element.h"

namespace quorvel {

QTransform MetadataRegionGeometry::layerTransform(const CanvasElement& element, const CoordinateTransform& transform)
{
    const double z = transform.camera.zoom;
    const double w = element.size.width() * z;
    const double h = element.size.height() * z;
    const QPointF centre = transform.viewPoint(element.position + QPointF(element.size.width() / 2, element.size.height() / 2));
    QTransform layer;
    // QTransform applies the last call first: a point is shifted so the layer's centre is the
    // origin, turned, then moved to the view centre. Unrotated, a 200×100 layer centred on (300,
    // 200) puts its corner at (200, 150).
    layer.translate(centre.x(), centre.y());
    layer.rotate(element.rotation);
    layer.translate(-w / 2, -h / 2);
    return layer;
}

QList<QRectF> MetadataRegionGeometry::layerRects(const CanvasElement& element, const QList<QList<double>>& boxes,
                                                 const CoordinateTransform& transform)
{
    const double w = element.size.width() * transform.camera.zoom;
    const double h = element.size.height() * transform.camera.zoom;
    QList<QRectF> rects;
    for (const QList<double>& box : boxes) {
        if (box.size() != 4)
            continue;
        rects.push_back(QRectF(box[0] * w, box[1] * h, box[2] * w, box[3] * h));
    }
    return rects;
}

QList<QPolygonF> MetadataRegionGeometry::viewPolygons(const CanvasElement& element, const QList<QList<double>>& boxes,
                                                      const CoordinateTransform& transform)
{
    const QTransform layer = layerTransform(element, transform);
    QList<QPolygonF> polygons;
    for (const QRectF& rect : layerRects(element, boxes, transform))
        polygons.push_back(layer.map(QPolygonF(rect)));
    return polygons;
}

} // namespace quorvel
