/*
 * Reads an image at a target size by one of two routes. The decoder is asked to scale unless the
 * format is one-bit; in that case the whole image is read first and scaled afterwards.
 */
#include "platform/scaled_image_read.h"

#include <QImageIOHandler>
#include <QImageReader>

namespace quorvel {

bool requestScaledRead(QImageReader& reader, QSize target)
{
    const QImage::Format format = reader.imageFormat();
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        return false;
    reader.setScaledSize(target);
    return true;
}

QImage readScaled(QImageReader& reader, QSize target)
{
    const bool scaling = requestScaledRead(reader, target);
    QImage image;
    if (!reader.read(&image))
        return {};
    // The target is in the stored orientation; the reader may have turned the image.
    QSize wanted = target;
    // A quarter turn swaps the sides: a 400x300 target becomes 300x400.
    if (reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        wanted.transpose();
    // Smooth scaling blends neighbouring pixels, and blended colours need 32-bit pixels, not a
    // two-entry palette.
    if (!scaling && image.size() != wanted)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
                    .scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace quorvel
