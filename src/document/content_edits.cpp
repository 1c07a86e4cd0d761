/*
 * Computes new note styles and cropped image elements from the values passed in, without touching
 * a document. A crop is snapped to whole pixels, compared with the region shown now, and turned
 * into a new size and centre at the current scale. Input that cannot apply gives no element, so
 * callers must check the result.
 */
#include "document/content_edits.h"

#include <QRectF>
#include <cmath>

namespace quorvel {

namespace {

// QRectF's operator== is fuzzy; whole pixel rectangles compare exactly.
bool samePixels(const QRectF& a, const QRectF& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

bool countsAsNoCrop(const std::optional<ImageCrop>& crop)
{
    return !crop || !crop->valid() || crop->isWholeImage();
}

bool usableSide(double side)
{
    // Rejects NaN and infinity as well as zero, negative and oversized sides.
    return std::isfinite(side) && side > 0 && side <= ContentEdits::largestCroppedSide;
}

} // namespace

NoteStyle ContentEdits::editedNoteStyle(const NoteStyle& current, const NoteStyle& given)
{
    NoteStyle result = given;
    // With the wrap width unchanged at 200 and the font going from 16 to 24, the new width is 200
    // * 24 / 16 = 300. A wrap width changed in the same call is kept as given.
    if (given.fontSize != current.fontSize && given.wrapWidth && current.wrapWidth
        && *given.wrapWidth == *current.wrapWidth) {
        result.wrapWidth = *current.wrapWidth * given.fontSize / current.fontSize;
    }
    return result;
}

std::optional<CanvasElement> ContentEdits::cropped(const CanvasElement& element, const std::optional<ImageCrop>& crop)
{
    const CanvasImageAsset* asset = element.kind.imageAsset();
    if (!asset) {
        return std::nullopt;
    }
    const QSizeF pixels = asset->pixelSize;
    if (!(pixels.width() >= 1 && pixels.height() >= 1)) {
        return std::nullopt;
    }

    std::optional<ImageCrop> requested;
    if (crop) {
        if (!crop->valid()) {
            return std::nullopt;
        }
        const ImageCrop snapped = crop->snapped(pixels);
        if (!snapped.isWholeImage()) {
            requested = snapped;
        }
    }

    const QRectF wholeImage(0, 0, pixels.width(), pixels.height());
    const QRectF oldPixels = countsAsNoCrop(asset->crop) ? wholeImage : asset->crop->pixelRect(pixels);
    const QRectF newPixels = requested ? requested->pixelRect(pixels) : wholeImage;

    if (samePixels(oldPixels, newPixels)) {
        // The regions can match while the stored crops differ; only a matching crop counts as
        // already applied.
        const bool bothNone = !requested && countsAsNoCrop(asset->crop);
        const bool bothSame = requested && asset->crop && *requested == *asset->crop;
        if (bothNone || bothSame) {
            return element;
        }
        return std::nullopt;
    }

    // Points per pixel as the element is shown now.
    const double scale = element.size.width() / oldPixels.width();
    const QSizeF newSize(newPixels.width() * scale, newPixels.height() * scale);
    if (!usableSide(newSize.width()) || !usableSide(newSize.height())) {
        return std::nullopt;
    }

    const QPointF centre = element.position + QPointF(element.size.width() / 2, element.size.height() / 2);
    // Offset between the old and new centres before rotation. An uncropped 800 by 600 image shown
    // at 400 by 300 has scale 0.5; keeping its left half gives width 200 and dx = 0 + 100 - 200 =
    // -100.
    const double dx = scale * (newPixels.x() - oldPixels.x()) + newSize.width() / 2 - element.size.width() / 2;
    const double dy = scale * (newPixels.y() - oldPixels.y()) + newSize.height() / 2 - element.size.height() / 2;
    const double theta = element.rotation * M_PI / 180;
    // The offset is turned with the element, so the region stays in place on screen. At 90
    // degrees, (-100, 0) becomes (0, -100).
    const QPointF newCentre(centre.x() + dx * std::cos(theta) - dy * std::sin(theta),
                            centre.y() + dx * std::sin(theta) + dy * std::cos(theta));

    CanvasElement result = element;
    result.position = newCentre - QPointF(newSize.width() / 2, newSize.height() / 2);
    result.size = newSize;
    result.kind = CanvasElementKind::image(asset->cropped(requested));
    return result;
}

} // namespace quorvel
