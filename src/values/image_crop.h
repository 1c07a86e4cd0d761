#pragma once

#include "values/annotation_anchor.h"

#include <QJsonObject>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace quorvel {

// Non-destructive crop: a rectangle normalised to the oriented image.
struct ImageCrop {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    bool valid() const;
    bool isWholeImage() const;
    // Valid and not the whole image: the only crops that are applied or stored.
    bool isEffective() const { return valid() && !isWholeImage(); }
    static std::optional<ImageCrop> effective(const std::optional<ImageCrop>& crop);

    QRectF pixelRect(const QSizeF& imageSize) const;
    ImageCrop snapped(const QSizeF& imageSize) const;
    std::optional<AnnotationRegion> toDisplay(const AnnotationRegion& region) const;

    // "x", "y", "width", "height"; all required when read, not validated.
    QJsonObject toJson() const;                          // throws JsonEncodingError
    static ImageCrop fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const ImageCrop& a, const ImageCrop& b) = default;
};
size_t qHash(const ImageCrop& crop, size_t seed = 0);

} // namespace quorvel
