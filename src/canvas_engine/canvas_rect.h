#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace quorvel {

// Points, sizes and rectangles in canvas points (y grows downward).
// Unlike QPointF/QRectF these compare exactly: layout decisions hinge on
// bit-equal coordinates, and Qt's operators are fuzzy.
struct CanvasPoint {
    double x = 0;
    double y = 0;

    bool operator==(const CanvasPoint&) const = default;
    QPointF toQPointF() const { return {x, y}; }
    static CanvasPoint from(const QPointF& p) { return {p.x(), p.y()}; }
};

struct CanvasSize {
    double width = 0;
    double height = 0;

    bool operator==(const CanvasSize&) const = default;
    QSizeF toQSizeF() const { return {width, height}; }
    static CanvasSize from(const QSizeF& s) { return {s.width(), s.height()}; }
};

// A rectangle read in standardised form: its edges are the minimum and
// maximum of origin and origin + extent, so a negative extent still
// describes the same area. Union and intersection treat edges as closed
// intervals and count rectangles of zero extent (QRectF::united ignores
// them and QRectF::intersects ignores touching edges).
struct CanvasRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    CanvasRect() = default;
    CanvasRect(double x_, double y_, double width_, double height_)
        : x(x_), y(y_), width(width_), height(height_) {}
    CanvasRect(CanvasPoint origin, CanvasSize size)
        : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

    static CanvasRect fromEdges(double minX, double minY, double maxX, double maxY)
    {
        return {minX, minY, maxX - minX, maxY - minY};
    }
    static CanvasRect from(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

    bool operator==(const CanvasRect&) const = default;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return (minX() + maxX()) * 0.5; }
    double midY() const { return (minY() + maxY()) * 0.5; }
    CanvasPoint origin() const { return {x, y}; }
    CanvasSize size() const { return {width, height}; }

    CanvasRect standardized() const { return fromEdges(minX(), minY(), maxX(), maxY()); }

    // Standardised and grown by `d` on every side (shrunk for negative d).
    CanvasRect grownBy(double d) const { return fromEdges(minX() - d, minY() - d, maxX() + d, maxY() + d); }

    CanvasRect translated(double dx, double dy) const { return {x + dx, y + dy, width, height}; }

    // The smallest standardised rectangle holding both, zero extents included.
    CanvasRect united(const CanvasRect& o) const
    {
        return fromEdges(std::min(minX(), o.minX()), std::min(minY(), o.minY()),
                         std::max(maxX(), o.maxX()), std::max(maxY(), o.maxY()));
    }

    // Closed intervals: rectangles that share only an edge or a corner meet.
    bool intersects(const CanvasRect& o) const
    {
        return minX() <= o.maxX() && maxX() >= o.minX() && minY() <= o.maxY() && maxY() >= o.minY();
    }

    // `o` lies entirely within this rectangle; edges may coincide.
    bool contains(const CanvasRect& o) const
    {
        return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
    }

    QRectF toQRectF() const { return {x, y, width, height}; }
};

// Separation of two rectangles along one axis: the gap between them,
// negative when they overlap on that axis (the depth of the overlap).
inline double horizontalSeparation(const CanvasRect& a, const CanvasRect& b)
{
    return std::max(b.minX() - a.maxX(), a.minX() - b.maxX());
}

inline double verticalSeparation(const CanvasRect& a, const CanvasRect& b)
{
    return std::max(b.minY() - a.maxY(), a.minY() - b.maxY());
}

} // namespace quorvel
