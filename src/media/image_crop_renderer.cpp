/*
 * Turns encoded image bytes and an optional crop into pixels, a PNG or remapped annotations. No
 * state is kept between calls, and ImageCrop::effective decides first whether there is a crop to
 * apply. Baking goes from assetBytes through ImageSource::open and image() to the PNG writer, and
 * a failure at any step gives an empty result. image() decodes the whole picture at a size chosen
 * from the crop and cuts the crop out afterwards.
 */
#include "media/image_crop_renderer.h"

#include "values/import_limits.h"
#include "media/media_files.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace quorvel {

std::optional<QSizeF> ImageCropRenderer::orientedSize(const ImageSource& source)
{
    const QSize size = source.header().orientedSize();
    // image() divides by both sides, so an empty size must stop here.
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return QSizeF(size);
}

QImage ImageCropRenderer::image(const ImageSource& source, const std::optional<ImageCrop>& crop, std::optional<int> maxPixel,
                                std::optional<int> edgeCap)
{
    const std::optional<QSizeF> oriented = orientedSize(source);
    if (!oriented)
        return {};
    const QSizeF size = *oriented;
    const double longest = std::max(size.width(), size.height());
    const std::optional<ImageCrop> applied = ImageCrop::effective(crop);
    const QRectF region = applied ? applied->pixelRect(size) : QRectF(QPointF(0, 0), size);
    const double target = std::max(region.width(), region.height());
    const double limit = maxPixel ? double(*maxPixel) : target;
    // Decode just large enough for the crop to reach the limit: a 4000 x 3000 image with a 1000 x
    // 500 crop and maxPixel 500 gives 4000 * 500 / 1000 = 2000.
    double decodeSize = std::ceil(longest * std::min(target, limit) / target);
    if (edgeCap && *edgeCap < decodeSize)
        decodeSize = *edgeCap;
    // The lower bound matters because decodeOriented takes 0 as no limit and would decode at full
    // size.
    decodeSize = std::min(std::max(decodeSize, 1.0), longest);
    const QImage thumbnail = source.decodeOriented(int(decodeSize));
    if (thumbnail.isNull())
        return {};
    if (!applied)
        return thumbnail;
    // Measured from the decoded image, since each side was rounded on its own and the two factors
    // can differ slightly.
    const double sx = thumbnail.width() / size.width();
    const double sy = thumbnail.height() / size.height();
    // Rounds outward so that partly covered edge pixels stay in. QRect's second corner is
    // inclusive, hence the - 1: a span from 10.4 to 20.2 becomes pixels 10 to 20.
    const QRect scaled(QPoint(int(std::floor(region.x() * sx)), int(std::floor(region.y() * sy))),
                       QPoint(int(std::ceil((region.x() + region.width()) * sx)) - 1,
                              int(std::ceil((region.y() + region.height()) * sy)) - 1));
    // QImage::copy pads whatever lies outside the image with blank pixels, so the rectangle is
    // clipped first.
    const QRect inside = scaled.intersected(thumbnail.rect());
    if (inside.isEmpty())
        return {};
    const QImage sub = thumbnail.copy(inside);
    const int subLongest = std::max(sub.width(), sub.height());
    // Rounding outward can leave the cut a little over maxPixel.
    if (maxPixel && *maxPixel < subLongest) {
        const double factor = double(*maxPixel) / subLongest;
        const QSize output(std::max(1, int(std::floor(sub.width() * factor))), std::max(1, int(std::floor(sub.height() * factor))));
        return sub.scaled(output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return sub;
}

std::optional<QByteArray> ImageCropRenderer::assetBytes(const CanvasImageAsset& asset)
{
    if (asset.data)
        return asset.data;
    if (asset.fileURL && asset.fileURL->isLocalFile())
        return MediaFiles::readRegularFile(asset.fileURL->toLocalFile(), ImportLimits::kMaxImageBytes);
    return std::nullopt;
}

std::optional<std::pair<QByteArray, QSizeF>> ImageCropRenderer::bakedPNG(const CanvasImageAsset& asset)
{
    const std::optional<ImageCrop> crop = ImageCrop::effective(asset.crop);
    if (!crop)
        return std::nullopt;
    const std::optional<QByteArray> bytes = assetBytes(asset);
    if (!bytes)
        return std::nullopt;
    const std::optional<ImageSource> source = ImageSource::open(*bytes);
    if (!source)
        return std::nullopt;
    // Only the decode is capped: with a longest side of 24000, a 6000 pixel wide crop comes out
    // 3000 wide.
    const QImage cropped = image(*source, crop, std::nullopt, kBakeEdgeCap);
    if (cropped.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(cropped))
        return std::nullopt;
    return std::make_pair(png, QSizeF(cropped.size()));
}

QList<ElementAnnotation> ImageCropRenderer::annotations(const QList<ElementAnnotation>& annotations, const CanvasImageAsset& asset)
{
    const std::optional<ImageCrop> crop = ImageCrop::effective(asset.crop);
    if (!crop)
        return annotations;
    QList<ElementAnnotation> remapped;
    for (const ElementAnnotation& annotation : annotations) {
        if (annotation.anchor.target != QStringLiteral("image")) {
            remapped.append(annotation);
            continue;
        }
        if (const std::optional<AnnotationRegion> region = crop->toDisplay(annotation.anchor.region)) {
            ElementAnnotation moved = annotation;
            moved.anchor.region = *region;
            remapped.append(moved);
        }
    }
    return remapped;
}

bool ImageCropRenderer::isAnimated(const CanvasImageAsset& asset)
{
    // Bytes that cannot be read or opened count as not animated, so ImageCropSession::begin does
    // not refuse them for that.
    const std::optional<QByteArray> bytes = assetBytes(asset);
    if (!bytes)
        return false;
    const std::optional<ImageSource> source = ImageSource::open(*bytes);
    return source && source->header().frameCount > 1;
}

} // namespace quorvel
