#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>

namespace quorvel {

struct CanvasElement;

// Which part of the unbounded canvas a window shows: the canvas point at the
// centre of the viewport and the zoom (view points per canvas point). Every
// zoom change of the system goes through these operations, which keep the
// zoom within minimumZoom...maximumZoom. Anchors are view points; viewports
// are the view's size in view points.
struct CanvasCamera {
    QPointF position { 0, 0 };
    double zoom = 1.0;

    static constexpr double minimumZoom = 0.02;
    static constexpr double maximumZoom = 4.0;
    static constexpr std::array<double, 18> zoomStops {
        0.02, 0.033, 0.05, 0.067, 0.1, 0.125, 0.18, 0.25, 0.33,
        0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4,
    };

    // Multiplies the zoom by `factor`, keeping the canvas point under `anchor`
    // in place. A factor that is not a positive finite number is ignored.
    void zoomBy(double factor, QPointF anchor, QSizeF viewport);

    // Sets the zoom (clamped to the range) about `anchor`.
    void setZoom(double target, QPointF anchor, QSizeF viewport);

    // Moves to the next zoom stop: in when `direction` > 0, out otherwise.
    void stepZoom(double direction, QPointF anchor, QSizeF viewport);

    // Centres on the elements' rectangles (rotation ignored) and picks the
    // zoom that shows them inside the viewport less `margin` on every side.
    void fit(const QList<CanvasElement>& elements, QSizeF viewport, double margin);

    // The same fit over plain rectangles, in list order.
    void fitRects(const QList<QRectF>& rects, QSizeF viewport, double margin);
};

// Union of rectangles starting from "no rectangle": an empty (zero-sized)
// rectangle still counts with its origin, unlike QRectF::united, which drops
// it. Rectangles with a negative size are normalised first.
class RectUnion {
public:
    void add(const QRectF& rect);
    // Nothing when no rectangle was added.
    std::optional<QRectF> result() const;

private:
    bool any_ = false;
    double minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
};

} // namespace quorvel
