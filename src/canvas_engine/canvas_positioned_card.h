#pragma once

#include "canvas_engine/canvas_rect.h"

namespace quorvel {

// Where a card with canvas rectangle `rect` lies in the view: framed to its
// size times the zoom and centred on its centre's view point, with the
// camera (the canvas point at the viewport's centre) and zoom given.
// Rotation, stacking and decorations belong to the card's painter.
struct CanvasPositionedCard {
    static CanvasRect viewFrame(const CanvasRect& rect, CanvasPoint camera, double zoom, CanvasSize viewport)
    {
        const double w = rect.width * zoom;
        const double h = rect.height * zoom;
        const double cx = viewport.width * 0.5 + zoom * (rect.midX() - camera.x);
        const double cy = viewport.height * 0.5 + zoom * (rect.midY() - camera.y);
        return {cx - w * 0.5, cy - h * 0.5, w, h};
    }
};

} // namespace quorvel
