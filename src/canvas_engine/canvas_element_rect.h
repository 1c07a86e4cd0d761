#pragma once

#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QList>
#include <vector>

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

// The rectangles of `elements`, in order.
inline std::vector<CanvasRect> canvasRectsOf(const QList<CanvasElement>& elements)
{
    std::vector<CanvasRect> rects;
    rects.reserve(static_cast<std::size_t>(elements.size()));
    for (const CanvasElement& e : elements)
        rects.push_back(canvasRectOf(e));
    return rects;
}

inline bool sameGeometry(const CanvasElement& a, const CanvasElement& b)
{
    return canvasRectOf(a) == canvasRectOf(b);
}

} // namespace quorvel
