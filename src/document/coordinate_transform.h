#pragma once

#include "document/canvas_camera.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace quorvel {

// Converts between canvas space and view space for one camera and viewport.
// Both spaces have y pointing down; view space has its origin at the view's
// top-left corner, and the camera's position sits at the viewport's centre.
struct CoordinateTransform {
    CanvasCamera camera;
    QSizeF viewport;

    QPointF viewPoint(QPointF canvasPoint) const;
    QPointF canvasPoint(QPointF viewPoint) const;
    QRectF viewRect(const QRectF& canvasRect) const;
    // For a view rectangle with non-negative size; the result spans the two
    // converted corners.
    QRectF canvasRect(const QRectF& viewRect) const;
};

} // namespace quorvel
