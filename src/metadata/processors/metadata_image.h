#pragma once

#include "values/image_crop.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace quorvel {

// Bounded, orientation-aware decoding for the image processors.
class MetadataImage {
public:
    static constexpr int kDecodeEdgeCap = 6144;

    // The first frame upright, cut to the crop when one other than the whole
    // image is given, its longest side at most `maximum`. The decode is
    // bounded: never more than the crop needs, never above 6144 pixels on a
    // side. Throws MetadataError::unsupported() when the file cannot be read.
    static QImage thumbnail(const QString& path, int maximum, const std::optional<ImageCrop>& crop);

    // The pixel size shown upright (width and height swapped for the
    // rotated orientations); none when it cannot be read.
    static std::optional<QSize> orientedSize(const QString& path);
};

} // namespace quorvel
