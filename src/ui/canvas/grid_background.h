#pragma once

#include "ui/controls/quorvel_style.h"
#include "document/canvas_camera.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPainter;

namespace quorvel {

// Where the grid's dots fall for one drawing, in device pixels. The dot
// spacing is the 16-point canvas grid times a power of two chosen from the
// zoom, so dots stay 11 to 23 points apart on screen, aligned to the canvas
// origin and snapped to whole pixels.
struct GridGeometry {
    double scale = 1;          // pixels per point, never below 1
    std::int64_t step = 3;     // pixels between neighbouring dots, at least 3
    std::int64_t originX = 0;  // first dot column, in 0 ..< step
    std::int64_t originY = 0;  // first dot row, in 0 ..< step
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;

    // Nothing when a value does not fit a 64-bit integer: a camera, zoom or
    // viewport that is not finite or lies astronomically far from the canvas
    // origin (the camera comes back from user settings). The grid then
    // draws the paper alone.
    static std::optional<GridGeometry> make(const CanvasCamera& camera, QSizeF viewport, double displayScale);

    bool operator==(const GridGeometry&) const = default;
};

// Identifies one drawing of the grid: a new drawing whenever the camera,
// the display scale or the appearance changes, and only then. Equal when the
// doubles are numerically equal (so -0 equals 0).
struct GridRenderIdentity {
    double x = 0;
    double y = 0;
    double zoom = 1;
    double displayScale = 1;
    bool dark = false;

    bool operator==(const GridRenderIdentity& other) const
    {
        return x == other.x && y == other.y && zoom == other.zoom && displayScale == other.displayScale
            && dark == other.dark;
    }
};

size_t qHash(const GridRenderIdentity& identity, size_t seed = 0);

// The bottom layer of a canvas: paper with a regular grid of small dots that
// moves exactly with the camera it is given, and a faint grain laid over it.
// It keeps no state beyond that camera; the canvas places it under
// everything else.
class GridBackground : public QWidget {
    Q_OBJECT

public:
    explicit GridBackground(QWidget* parent = nullptr);

    void setCamera(const CanvasCamera& camera);
    const CanvasCamera& camera() const { return camera_; }
    GridRenderIdentity identity() const;

    // Draws paper and dots into `area` (points, origin at the view's
    // top-left) for `camera` at `displayScale`; used by the widget and by
    // anything that renders a board offscreen.
    static void paintGrid(QPainter& painter, QSizeF area, const CanvasCamera& camera, double displayScale,
        Appearance appearance);

    // The faint grain laid over the grid, centred and tiled.
    static void paintGrain(QPainter& painter, QSizeF area);
    // Whether that grain, at its opacity, changes any 8-bit pixel at all.
    static bool grainChangesPixels();

    // The dot images (10 × 10 pixels at scale 2).
    static const QImage& dotImage(Appearance appearance);
    static constexpr StyleColour kLightDot { 0.34, 0.34, 0.63, 0.29 };
    static constexpr StyleColour kDarkDot { 0.78, 0.78, 0.98, 0.36 };
    static constexpr double kDotDiameter = 2.25; // points
    static constexpr double kGrainOpacity = 0.04;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CanvasCamera camera_;
};

} // namespace quorvel
