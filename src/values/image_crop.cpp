/*
 * Works with a crop held as fractions of an image: tests it, turns it into pixels, aligns it to
 * the pixel grid and maps annotation regions into the cropped view. Reading does not validate, and
 * toDisplay divides by the sides, so a stored crop should pass through valid() or effective()
 * first.
 */
#include "values/image_crop.h"

#include "values/stored_decoding_error.h"
#include "values/unit_rect.h"
#include "platform/stored_json.h"

#include <QHashFunctions>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kEdgeTolerance = 0.000001;
constexpr double kMinimumSnappedSide = 8;

} // namespace

bool ImageCrop::valid() const
{
    for (double value : {x, y, width, height}) {
        if (!std::isfinite(value))
            return false;
    }
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= kUnitRectTolerance && y + height <= kUnitRectTolerance;
}

bool ImageCrop::isWholeImage() const
{
    // Absorbs rounding noise: a width of 0.9999995 still counts as whole, 0.99999 does not.
    return x <= kEdgeTolerance && y <= kEdgeTolerance && width >= 1 - kEdgeTolerance && height >= 1 - kEdgeTolerance;
}

std::optional<ImageCrop> ImageCrop::effective(const std::optional<ImageCrop>& crop)
{
    // Absent, invalid and whole-image crops all become nullopt, so callers have one case for "no
    // crop".
    if (crop && crop->isEffective())
        return crop;
    return std::nullopt;
}

QRectF ImageCrop::pixelRect(const QSizeF& imageSize) const
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    if (w < 1 || h < 1)
        return QRectF(0, 0, w, h);
    // Stopping at w - 1 leaves room for one pixel. With w = 100, x = 0.999 and width = 0.001, left
    // rounds to 100, is cut to 99, and right becomes 100.
    const double left = std::min(std::max(std::round(w * x), 0.0), w - 1);
    const double top = std::min(std::max(std::round(h * y), 0.0), h - 1);
    const double right = std::min(std::max(std::round(w * (x + width)), left + 1), w);
    const double bottom = std::min(std::max(std::round(h * (y + height)), top + 1), h);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

ImageCrop ImageCrop::snapped(const QSizeF& imageSize) const
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    if (w < 1 || h < 1)
        return *this;
    // Sizes come first because the position is limited by them. With w = 100, x = 0.98 and width =
    // 0.02, the width grows from 2 to 8 pixels and left moves from 98 to 92. An image narrower
    // than 8 pixels keeps its full width.
    const double newWidth = std::min(std::max(std::round(w * width), std::min(kMinimumSnappedSide, w)), w);
    const double newHeight = std::min(std::max(std::round(h * height), std::min(kMinimumSnappedSide, h)), h);
    const double left = std::min(std::max(std::round(w * x), 0.0), w - newWidth);
    const double top = std::min(std::max(std::round(h * y), 0.0), h - newHeight);
    return {left / w, top / h, newWidth / w, newHeight / h};
}

std::optional<AnnotationRegion> ImageCrop::toDisplay(const AnnotationRegion& region) const
{
    // A point has no area and would fail the strict overlap test below, so it is handled apart;
    // points on the crop's edge are kept.
    if (region.width == 0 && region.height == 0) {
        const double u = (region.x - x) / width;
        const double v = (region.y - y) / height;
        if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
            return AnnotationRegion{u, v, 0, 0};
        return std::nullopt;
    }
    // With a crop of x = 0.5, width = 0.5, a region from 0.25 to 0.75 is cut to 0.5 to 0.75 and
    // shown at 0 with width 0.5.
    const double left = std::max(region.x, x);
    const double right = std::min(x + width, region.x + region.width);
    const double top = std::max(region.y, y);
    const double bottom = std::min(y + height, region.y + region.height);
    if (!(left < right && top < bottom))
        return std::nullopt;
    return AnnotationRegion{(left - x) / width, (top - y) / height, (right - left) / width, (bottom - top) / height};
}

QJsonObject ImageCrop::toJson() const
{
    return unitRectToJson(*this);
}

ImageCrop ImageCrop::fromJson(const QJsonObject& object)
{
    return unitRectFromJson<ImageCrop>(object);
}

size_t qHash(const ImageCrop& crop, size_t seed)
{
    // -0 and 0 are equal, so they must hash alike.
    auto key = [](double value) { return value == 0.0 ? 0.0 : value; };
    return qHashMulti(seed, key(crop.x), key(crop.y), key(crop.width), key(crop.height));
}

} // namespace quorvel
