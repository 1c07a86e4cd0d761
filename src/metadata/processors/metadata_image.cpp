/*
 * Reads image sizes and bounded thumbnails with the stored orientation taken into account. The
 * thumbnail path reads the header first, works out the smallest decode that serves the crop, then
 * decodes, cuts and finally shrinks whatever still exceeds the limit.
 */
#include "metadata/processors/metadata_image.h"
#include "platform/scaled_image_read.h"

#include "colour/output/metadata_error.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr int kAllocationLimitMegabytes = 1024;

// The 90 degree flag is also set in the 270 degree and mirrored quarter-turn values, so one test
// covers all four.
bool swapsSides(QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

} // namespace

std::optional<QSize> MetadataImage::orientedSize(const QString& path)
{
    QImageReader reader(path);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    return swapsSides(reader.transformation()) ? stored.transposed() : stored;
}

QImage MetadataImage::thumbnail(const QString& path, int maximum, const std::optional<ImageCrop>& crop)
{
    QImageReader reader(path);
    // This limit is static in QImageReader and so applies to the whole process.
    reader.setAllocationLimit(kAllocationLimitMegabytes);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        throw MetadataError::unsupported();
    const bool swapped = swapsSides(reader.transformation());
    const QSize oriented = swapped ? stored.transposed() : stored;
    const std::optional<ImageCrop> applied = ImageCrop::effective(crop);

    // Decode just large enough for the crop to reach `maximum` pixels.
    const QRectF cropInFull = applied ? applied->pixelRect(QSizeF(oriented)) : QRectF(QPointF(), QSizeF(oriented));
    const double cropLongest = std::max({cropInFull.width(), cropInFull.height(), 1.0});
    // For an 8000 by 6000 image with a 4000 by 3000 crop and a maximum of 2000, the scale is 0.5
    // and the full image is decoded 4000 wide.
    const double scale = std::min(1.0, static_cast<double>(maximum) / cropLongest);
    const double fullLongest = std::max(oriented.width(), oriented.height());
    const double decodeLongest = std::clamp(std::ceil(fullLongest * scale), 1.0, std::min<double>(kDecodeEdgeCap, fullLongest));
    const double decodeScale = decodeLongest / fullLongest;
    if (decodeScale < 1.0) {
        // Uses the stored sides because Qt scales before it rotates; the floor of 1 keeps very
        // thin images from losing a side.
        const QSize target(std::max(1, static_cast<int>(std::lround(stored.width() * decodeScale))),
                           std::max(1, static_cast<int>(std::lround(stored.height() * decodeScale))));
        requestScaledRead(reader, target);
    }
    QImage image = reader.read();
    if (image.isNull())
        throw MetadataError::unsupported();
    if (applied) {
        // The crop is worked out again on the decoded size, which may be smaller than the stored
        // one.
        const QRect rect = applied->pixelRect(QSizeF(image.size())).toRect().intersected(image.rect());
        if (rect.isEmpty())
            throw MetadataError::unsupported();
        image = image.copy(rect);
    }
    if (std::max(image.width(), image.height()) > maximum)
        image = image.scaled(maximum, maximum, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace quorvel
