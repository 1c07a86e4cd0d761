#pragma once

#include "values/element_annotation.h"
#include "values/canvas_image_asset.h"
#include "values/image_crop.h"
#include "media/image_source.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <optional>
#include <utility>

namespace quorvel {

// The one place that turns an image and a crop into pixels. Pure; any thread.
class ImageCropRenderer {
public:
    // Pixel size of the first image after its orientation.
    static std::optional<QSizeF> orientedSize(const ImageSource& source);

    // Oriented, cropped (when the crop is effective) and downsampled so the
    // longest side is at most `maxPixel`; the whole image is decoded at no
    // more than `edgeCap` pixels on its longest side, and no larger than
    // the crop needs. Null on failure.
    static QImage image(const ImageSource& source, const std::optional<ImageCrop>& crop, std::optional<int> maxPixel,
                        std::optional<int> edgeCap);

    // PNG of the cropped part at the image's own resolution (decode edge at
    // most 12000); nothing without an effective crop.
    static std::optional<std::pair<QByteArray, QSizeF>> bakedPNG(const CanvasImageAsset& asset);

    // The annotations anchored to the image remapped into its crop (those
    // outside dropped); others unchanged. The list itself without a crop.
    static QList<ElementAnnotation> annotations(const QList<ElementAnnotation>& annotations, const CanvasImageAsset& asset);

    // More than one image in the asset's bytes.
    static bool isAnimated(const CanvasImageAsset& asset);

    // The asset's encoded bytes: in memory, else its file (a regular file of
    // at most 100 MiB, read rather than mapped).
    static std::optional<QByteArray> assetBytes(const CanvasImageAsset& asset);

    static constexpr int kDisplayEdgeCap = 6144;
    static constexpr int kBakeEdgeCap = 12000;
};

} // namespace quorvel
