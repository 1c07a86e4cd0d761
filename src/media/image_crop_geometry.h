#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace quorvel {

// What a pointer grabs on the crop frame.
enum class CropHandle { TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, Move };

// The frame's aspect ratio.
struct CropAspect {
    enum class Kind { Free, Original, Fixed };
    Kind kind = Kind::Free;
    int widthPart = 0;
    int heightPart = 0;

    static CropAspect free() { return {}; }
    static CropAspect original() { return {Kind::Original, 0, 0}; }
    static CropAspect fixed(int width, int height) { return {Kind::Fixed, width, height}; }
    // Free, Original, 1:1, 4:3, 3:2, 16:9, 3:4, 2:3, 9:16.
    static const QList<CropAspect>& offered();

    QString label() const;
    // Width over height, for the image size of the session; none for free.
    std::optional<double> ratio(const QSizeF& sourceSize) const;

    friend bool operator==(const CropAspect& a, const CropAspect& b) = default;
};

// Rectangle arithmetic of crop mode, in oriented image pixels. Pure.
namespace ImageCropGeometry {

// The largest frame of `ratio` inside `frame`, centred on it, within
// `bounds`; `frame` unchanged for a ratio that is not positive and finite.
QRectF fitted(const QRectF& frame, double ratio, const QRectF& bounds, double minEdge);

// The handle at `point` with reach `slop` around the frame's edges.
std::optional<CropHandle> handle(const QPointF& point, const QRectF& frame, double slop);

// `frame` (as at the start of the gesture) moved or resized by the whole
// `delta` so far, kept inside `bounds` and at least `minEdge` on each side.
// Where the minimum size pushes an edge past the bounds, the frame is
// shifted back inside so that it stays a valid crop.
QRectF adjusted(const QRectF& frame, CropHandle handle, const QSizeF& delta, const QRectF& bounds, std::optional<double> ratio,
                bool fromCenter, double minEdge);

} // namespace ImageCropGeometry

} // namespace quorvel
