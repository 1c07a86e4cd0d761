#pragma once

#include "document/canvas_camera.h"
#include "values/canvas_element.h"
#include "document/coordinate_transform.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace quorvel {

// What one paint or gesture of the canvas sees: the stored camera, the pan
// being dragged (not yet in the camera) and the viewport. Every overlay and
// card maps through `transform()`, so a pan preview shifts all of them alike.
struct CanvasViewFrame {
    CanvasCamera camera;
    QSizeF viewport;
    QSizeF panPreview { 0, 0 };

    // Cards reach this far beyond every edge of the view, in view points, so
    // cards entering during a pan already exist.
    static constexpr double cullingMargin = 160;

    QPointF shownCentre() const;
    CoordinateTransform transform() const;
    // The part of the board on screen, in canvas points.
    QRectF visibleRect() const;
    // The view grown by the culling margin, in canvas points.
    QRectF cullingRect() const;
};

// The low-zoom overview draws small elements as flat blocks instead of cards.
struct CanvasOverviewRule {
    static constexpr int elementThreshold = 200;
    static constexpr double zoomThreshold = 0.5;
    static constexpr double longSideLimit = 160;
    static constexpr double shortSideLimit = 80;
    static constexpr double rotationLimit = 0.0001;

    // More than 200 visible elements below zoom 0.5, and no screen reader.
    static bool active(bool allowsOverview, int visibleCount, double zoom, bool screenReaderActive);
    // An unrotated element whose sides on screen stay under 160 and 80 points.
    static bool compact(const CanvasElement& element, double zoom);
};

// Pan, zoom and fit moves of the camera, as the gestures and buttons use them.
struct CanvasCameraMoves {
    // Folds a pan's translation (view points) into the camera position.
    static CanvasCamera panned(CanvasCamera camera, QSizeF translation);
    // One wheel event: with Ctrl a zoom about the pointer by e^(dy * 0.006),
    // otherwise a scroll of the position by the delta over the zoom.
    static CanvasCamera scrolled(CanvasCamera camera, QPointF at, QSizeF delta, bool zoomModifier, QSizeF viewport);

    static constexpr double wheelZoomRate = 0.006;
    // One line-based wheel notch, in view points.
    static constexpr double wheelLineStep = 24;
    static constexpr double fitMargin = 72;
};

} // namespace quorvel
