#pragma once

#include "canvas/engine/canvas_rect.h"
#include "document/canvas_element.h"

namespace quorvel {

// An element's rectangle: its position as origin and its size; rotation
// plays no part.
inline CanvasRect canvasRectOf(const CanvasElement& element)
{
    return {element.position.x(), element.position.y(), element.size.width(), element.size.height()};
}

// The element moved and sized to `rect`, every other field kept.
inline CanvasElement withCanvasRect(CanvasElement element, const CanvasRect& rect)
{
    element.position = QPointF(rect.x, rect.y);
    element.size = QSizeF(rect.width, rect.height);
    return element;
}

inline bool sameGeometry(const CanvasElement& a, const CanvasElement& b)
{
    return canvasRectOf(a) == canvasRectOf(b);
}

} // namespace quorvel
