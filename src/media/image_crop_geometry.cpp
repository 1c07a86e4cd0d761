/*
 * Computes crop frames: which part of the frame a pointer grabs, where a drag puts the frame, and
 * how a frame is fitted to an aspect ratio. The grip found by handle() is what adjusted() takes.
 * It clamps a move directly, sends a resize with a usable ratio to withRatio(), and works out
 * other resizes one axis at a time in axis(). Both resize paths let the minimum size win over the
 * bounds and rely on shiftedInside() to slide the result back. No gesture state is kept here, so
 * the caller must hold the starting frame.
 */
#include "media/image_crop_geometry.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace quorvel {

const QList<CropAspect>& CropAspect::offered()
{
    static const QList<CropAspect> aspects = {free(),         original(),     fixed(1, 1),  fixed(4, 3), fixed(3, 2),
                                              fixed(16, 9),   fixed(3, 4),    fixed(2, 3),  fixed(9, 16)};
    return aspects;
}

QString CropAspect::label() const
{
    switch (kind) {
    case Kind::Free: return QStringLiteral("Free");
    case Kind::Original: return QStringLiteral("Original");
    case Kind::Fixed: break;
    }
    return QString::number(widthPart) + u':' + QString::number(heightPart);
}

std::optional<double> CropAspect::ratio(const QSizeF& sourceSize) const
{
    switch (kind) {
    case Kind::Free: return std::nullopt;
    case Kind::Original:
        // A source without height yields no ratio, the same answer as for a free crop, instead of
        // a division by zero.
        if (sourceSize.height() > 0)
            return sourceSize.width() / sourceSize.height();
        return std::nullopt;
    case Kind::Fixed: break;
    }
    return double(widthPart) / double(heightPart);
}

namespace ImageCropGeometry {

namespace {

bool usableRatio(double ratio)
{
    // NaN and infinity are turned away too, as they would spread into the computed coordinates.
    return std::isfinite(ratio) && ratio > 0;
}

bool onLeft(CropHandle h) { return h == CropHandle::TopLeft || h == CropHandle::Left || h == CropHandle::BottomLeft; }
bool onRight(CropHandle h) { return h == CropHandle::TopRight || h == CropHandle::Right || h == CropHandle::BottomRight; }
bool onTop(CropHandle h) { return h == CropHandle::TopLeft || h == CropHandle::Top || h == CropHandle::TopRight; }
bool onBottom(CropHandle h) { return h == CropHandle::BottomLeft || h == CropHandle::Bottom || h == CropHandle::BottomRight; }

// One axis of a free adjustment.
std::pair<double, double> axis(double low, double high, bool moveLow, bool moveHigh, double d, double lower, double upper,
                               double minLength, bool center)
{
    // When centred, the edge opposite the grip moves by the same distance the other way: 0 to 100
    // with the high edge dragged by 10 proposes -10 to 110.
    double newLow = moveLow ? low + d : low;
    if (moveHigh && center)
        newLow -= d;
    double newHigh = (moveLow && center) ? high - d : high;
    if (moveHigh)
        newHigh += d;
    if (center) {
        if (!moveLow && !moveHigh)
            return {low, high};
        const double mid = (low + high) / 2;
        // The nearer bound limits both halves, so the midpoint stays put. With bounds 0 to 105 the
        // example above gets min(55, 50, 60) = 50.
        double half = std::min({upper - mid, mid - lower, (newHigh - newLow) / 2});
        // Applied last, so the minimum length holds even where it crosses a bound.
        half = std::max(half, minLength / 2);
        return {mid - half, mid + half};
    }
    // The edge stops minLength short of the other one and cannot cross it: 10 to 100 dragged by 95
    // with a minimum of 20 ends at 80.
    if (moveLow)
        low = std::min(std::max(lower, low + d), newHigh - minLength);
    if (moveHigh)
        high = std::max(std::min(upper, high + d), low + minLength);
    return {low, high};
}

QRectF withRatio(const QRectF& f, CropHandle handle, const QSizeF& delta, const QRectF& b, double r, bool fromCenter, double mW,
                 double mH)
{
    // The signs say which way each edge grows the frame; 0 means that the grip does not pull on
    // that axis.
    const int sx = onLeft(handle) ? -1 : (onRight(handle) ? 1 : 0);
    const int sy = onTop(handle) ? -1 : (onBottom(handle) ? 1 : 0);
    // From the centre both edges move, so the size changes by twice the pointer's distance.
    const double k = fromCenter ? 2 : 1;
    double proposed = f.width() + k * sx * delta.width();
    if (sy != 0) {
        // The height change is expressed as a width, and the axis asking for the larger change
        // wins. A 200 by 100 frame at ratio 2 dragged by (10, 20) from the bottom right proposes
        // 210 and 240, so 240 is taken.
        const double vertical = (f.height() + k * sy * delta.height()) * r;
        if (sx == 0 || std::abs(vertical - f.width()) > std::abs(proposed - f.width()))
            proposed = vertical;
    }
    double ax = f.center().x();
    double ay = f.center().y();
    if (!fromCenter) {
        // The anchor is the edge opposite the grip, or the middle on an axis the grip does not
        // pull.
        ax = sx > 0 ? f.left() : (sx < 0 ? f.right() : f.center().x());
        ay = sy > 0 ? f.top() : (sy < 0 ? f.bottom() : f.center().y());
    }
    // A frame growing evenly about its anchor can use only twice the shorter distance to the
    // bounds.
    const double horizontalRoom = (fromCenter || sx == 0) ? 2 * std::min(b.right() - ax, ax - b.left())
                                                          : (sx > 0 ? b.right() - ax : ax - b.left());
    const double verticalRoom = (fromCenter || sy == 0) ? 2 * std::min(b.bottom() - ay, ay - b.top())
                                                        : (sy > 0 ? b.bottom() - ay : ay - b.top());
    // The smallest width at which both sides reach their minimum: minimums of 10 at ratio 2 give
    // 20 by 10.
    const double smallest = std::max(mW, mH * r);
    const double largest = std::max(std::min(horizontalRoom, verticalRoom * r), smallest);
    const double w = std::max(std::min(proposed, largest), smallest);
    const double h = w / r;
    if (fromCenter)
        return QRectF(ax - w / 2, ay - h / 2, w, h);
    const double x = sx == 0 ? ax - w / 2 : (sx > 0 ? ax : ax - w);
    const double y = sy == 0 ? ay - h / 2 : (sy > 0 ? ay : ay - h);
    return QRectF(x, y, w, h);
}

// A frame that the minimum size pushed past an edge slides back inside, as
// far as it fits.
QRectF shiftedInside(QRectF frame, const QRectF& bounds)
{
    // An axis longer than the bounds is left alone, as no shift could bring both of its edges
    // inside.
    if (frame.width() <= bounds.width()) {
        if (frame.right() > bounds.right())
            frame.moveRight(bounds.right());
        if (frame.left() < bounds.left())
            frame.moveLeft(bounds.left());
    }
    if (frame.height() <= bounds.height()) {
        if (frame.bottom() > bounds.bottom())
            frame.moveBottom(bounds.bottom());
        if (frame.top() < bounds.top())
            frame.moveTop(bounds.top());
    }
    return frame;
}

} // namespace

QRectF fitted(const QRectF& frame, double ratio, const QRectF& bounds, double minEdge)
{
    if (!usableRatio(ratio))
        return frame;
    // Takes the side that limits the fit: 400 by 300 at ratio 1 gives a width of 300, at ratio 2
    // the full 400 with a height of 200.
    double w = frame.height() < frame.width() / ratio ? frame.height() * ratio : frame.width();
    w = std::max(std::min(bounds.width(), w), std::min(bounds.width(), minEdge));
    double h = w / ratio;
    // Reducing the height also narrows the width, so the width limit applied above still holds.
    if (h > bounds.height()) {
        h = bounds.height();
        w = h * ratio;
    }
    double x = std::max(frame.center().x() - w / 2, bounds.left());
    x = std::min(x, bounds.right() - w);
    double y = std::max(frame.center().y() - h / 2, bounds.top());
    y = std::min(y, bounds.bottom() - h);
    return QRectF(x, y, w, h);
}

std::optional<CropHandle> handle(const QPointF& p, const QRectF& f, double s)
{
    if (p.x() < f.left() - s || p.x() > f.right() + s || p.y() < f.top() - s || p.y() > f.bottom() + s)
        return std::nullopt;
    const double dl = std::abs(p.x() - f.left());
    const double dr = std::abs(p.x() - f.right());
    const double dt = std::abs(p.y() - f.top());
    const double db = std::abs(p.y() - f.bottom());
    const bool nearLeft = dl <= s;
    const bool nearRight = dr <= s;
    const bool nearTop = dt <= s;
    const bool nearSide = std::min(dl, dr) <= s;
    // Corners are tested before edges, and the top left first, so a frame smaller than the reach
    // still gives one definite answer.
    if (nearTop && nearSide)
        return nearLeft ? CropHandle::TopLeft : CropHandle::TopRight;
    if (db <= s) {
        if (nearTop || nearSide) {
            if (nearLeft)
                return CropHandle::BottomLeft;
            if (nearRight)
                return CropHandle::BottomRight;
            // Reached when a flat frame has both its top and bottom within reach and no side: the
            // top wins.
            return CropHandle::Top;
        }
        return CropHandle::Bottom;
    }
    if (nearTop || nearSide) {
        if (nearLeft)
            return CropHandle::Left;
        if (nearRight)
            return CropHandle::Right;
        return CropHandle::Top;
    }
    if (f.contains(p))
        return CropHandle::Move;
    return std::nullopt;
}

QRectF adjusted(const QRectF& f, CropHandle h, const QSizeF& delta, const QRectF& b, std::optional<double> ratio, bool fromCenter,
                double minEdge)
{
    if (h == CropHandle::Move) {
        // A move shifts the position alone and ignores the ratio; the size stays as it was.
        double x = std::max(f.left() + delta.width(), b.left());
        x = std::min(x, b.right() - f.width());
        double y = std::max(f.top() + delta.height(), b.top());
        y = std::min(y, b.bottom() - f.height());
        return QRectF(x, y, f.width(), f.height());
    }
    // An image smaller than minEdge lowers the minimum to its own size, since otherwise no frame
    // could fit.
    const double mW = std::min(b.width(), minEdge);
    const double mH = std::min(b.height(), minEdge);
    if (ratio && usableRatio(*ratio))
        return shiftedInside(withRatio(f, h, delta, b, *ratio, fromCenter, mW, mH), b);
    const auto [left, right] = axis(f.left(), f.right(), onLeft(h), onRight(h), delta.width(), b.left(), b.right(), mW, fromCenter);
    const auto [top, bottom] = axis(f.top(), f.bottom(), onTop(h), onBottom(h), delta.height(), b.top(), b.bottom(), mH, fromCenter);
    return shiftedInside(QRectF(QPointF(left, top), QPointF(right, bottom)), b);
}

} // namespace ImageCropGeometry

} // namespace quorvel
