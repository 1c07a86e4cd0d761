#pragma once

#include "document/coordinate_transform.h"

#include <QList>

class QPainter;

namespace quorvel {

struct CanvasElement;

// The recognised-text boxes of one element drawn over the canvas: each a
// translucent yellow rectangle with an orange outline 2 view points wide
// centred on its edge, turned and scaled with the element. Passive: the
// canvas paints it above every layer and it takes no input.
class MetadataRegionOverlay {
public:
    MetadataRegionOverlay() = delete;

    static QColor fillColour();
    static QColor outlineColour();
    static void paint(QPainter& painter, const CanvasElement& element, const QList<QList<double>>& boxes,
                      const CoordinateTransform& transform);
};

} // namespace quorvel
