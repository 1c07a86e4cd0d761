#pragma once

#include "document/coordinate_transform.h"

#include <QList>
#include <QPolygonF>
#include <QTransform>

namespace quorvel {

struct CanvasElement;

// Where the recognised-text boxes of an element lie on screen: each box
// (x, y, width, height as fractions of the element from its top-left
// corner) in the element's layer, the layer turned by the element's
// rotation about its centre and centred on the element's view point.
class MetadataRegionGeometry {
public:
    // The layer's mapping: layer coordinates (0…W, 0…H) to view points.
    static QTransform layerTransform(const CanvasElement& element, const CoordinateTransform& transform);
    // The boxes' rectangles in layer coordinates, in list order; a box that
    // does not hold exactly four numbers is skipped.
    static QList<QRectF> layerRects(const CanvasElement& element, const QList<QList<double>>& boxes,
                                    const CoordinateTransform& transform);
    // The same as view-space polygons.
    static QList<QPolygonF> viewPolygons(const CanvasElement& element, const QList<QList<double>>& boxes,
                                         const CoordinateTransform& transform);
};

} // namespace quorvel
