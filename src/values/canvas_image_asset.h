#pragma once

#include "values/image_crop.h"

#include <QByteArray>
#include <QSizeF>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace quorvel {

struct CanvasImageAsset {
    QUuid id;                        // the image asset, neither element id nor hash
    std::optional<QByteArray> data;  // encoded image while held in memory
    std::optional<QUrl> fileURL;     // the stored image file
    QSizeF pixelSize;
    std::optional<ImageCrop> crop;

    // Same image with another crop; none, or a crop covering the whole
    // image, gives no crop. No validation here.
    CanvasImageAsset cropped(const std::optional<ImageCrop>& newCrop) const;

    // Only id and crop take part: moving the bytes to a file keeps the value.
    friend bool operator==(const CanvasImageAsset& a, const CanvasImageAsset& b)
    {
        return a.id == b.id && a.crop == b.crop;
    }
};

} // namespace quorvel
