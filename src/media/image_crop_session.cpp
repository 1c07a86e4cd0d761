/*
 * Holds one crop from begin() to commit() or end(), with elementID_ set for as long as it runs.
 * begin() loads the source size and the starting frame; reset, setAspect and nudge then pass the
 * frame through ImageCropGeometry with the whole image as its bounds. The document is written only
 * by commit(), which takes the frame as fractions from draftCrop(). Listeners hear of new state
 * through changed(), emitted after the fields are set.
 */
#include "media/image_crop_session.h"

#include "document/canvas_document.h"
#include "values/canvas_element.h"
#include "media/image_crop_renderer.h"

#include <cmath>

namespace quorvel {

ImageCropSession::ImageCropSession(QObject* parent)
    : QObject(parent)
{
}

QString ImageCropSession::animatedRefusalMessage()
{
    return QStringLiteral("Animated images can\u2019t be cropped yet. The original is unchanged.");
}

bool ImageCropSession::begin(const CanvasElement& element)
{
    const CanvasImageAsset* asset = element.kind.imageAsset();
    if (!asset)
        return false;
    const QSizeF size = asset->pixelSize;
    // Written as negated comparisons so that a NaN side is refused too.
    if (!(size.width() >= 1) || !(size.height() >= 1))
        return false;
    // Comes before the crop fields are written, so a refusal leaves a crop already in progress as
    // it was.
    if (ImageCropRenderer::isAnimated(*asset)) {
        notice_ = animatedRefusalMessage();
        Q_EMIT changed();
        return false;
    }
    sourceSize_ = size;
    // wholeImage() reads sourceSize_, which therefore has to be set first.
    QRectF frame = wholeImage();
    baseCrop_ = std::nullopt;
    if (asset->crop && !asset->crop->isWholeImage() && asset->crop->valid()) {
        baseCrop_ = asset->crop;
        frame = asset->crop->pixelRect(size);
    }
    // commit() compares the two to tell whether the frame changed.
    initialRect_ = frame;
    rect_ = frame;
    aspect_ = CropAspect::free();
    dragging_ = false;
    notice_ = std::nullopt;
    elementID_ = element.id;
    Q_EMIT changed();
    return true;
}

void ImageCropSession::end()
{
    elementID_ = std::nullopt;
    dragging_ = false;
    notice_ = std::nullopt;
    Q_EMIT changed();
}

void ImageCropSession::reset()
{
    // The chosen aspect stays in force, and initialRect_ is kept, so resetting an element that had
    // a crop still counts as a change in commit().
    rect_ = wholeImage();
    if (const std::optional<double> ratio = aspect_.ratio(sourceSize_))
        rect_ = ImageCropGeometry::fitted(wholeImage(), *ratio, wholeImage(), kMinEdge);
    Q_EMIT changed();
}

void ImageCropSession::setAspect(const CropAspect& aspect)
{
    aspect_ = aspect;
    // An aspect without a ratio leaves the frame as it is.
    if (const std::optional<double> ratio = aspect_.ratio(sourceSize_))
        rect_ = ImageCropGeometry::fitted(rect_, *ratio, wholeImage(), kMinEdge);
    Q_EMIT changed();
}

void ImageCropSession::nudge(double dx, double dy, bool resize)
{
    const CropHandle handle = resize ? CropHandle::BottomRight : CropHandle::Move;
    const std::optional<double> ratio = resize ? aspect_.ratio(sourceSize_) : std::nullopt;
    rect_ = ImageCropGeometry::adjusted(rect_, handle, QSizeF(dx, dy), wholeImage(), ratio, false, kMinEdge);
    Q_EMIT changed();
}

void ImageCropSession::setRect(const QRectF& rect)
{
    // Stored without clamping or fitting to the aspect; the caller supplies a frame that already
    // obeys both.
    rect_ = rect;
    Q_EMIT changed();
}

void ImageCropSession::setDragging(bool dragging)
{
    if (dragging_ == dragging)
        return;
    dragging_ = dragging;
    Q_EMIT changed();
}

void ImageCropSession::clearNotice()
{
    notice_ = std::nullopt;
    Q_EMIT changed();
}

std::optional<ImageCrop> ImageCropSession::draftCrop() const
{
    const double w = sourceSize_.width();
    const double h = sourceSize_.height();
    // Before the first begin() the size is QSizeF's default of -1 x -1, which ends here.
    if (!(w > 0 && h > 0))
        return std::nullopt;
    // In a 4000 x 3000 image, a frame at x 1000 with width 2000 gives x 0.25 and width 0.5.
    return ImageCrop{rect_.x() / w, rect_.y() / h, rect_.width() / w, rect_.height() / h};
}

bool ImageCropSession::commit(ImageCropSession& session, CanvasDocument& document)
{
    // With no crop in progress there is nothing to apply, which counts as ended.
    if (!session.elementID_)
        return true;
    const std::optional<ImageCrop> draft = session.draftCrop();
    if (session.rect_ != session.initialRect_ && draft) {
        // The document answers false both for a crop it refuses (not valid)
        // and for one that changes nothing: only the refusal keeps crop mode.
        if (!document.setImageCrop(*session.elementID_, draft) && !draft->valid())
            return false;
    }
    session.end();
    return true;
}

} // namespace quorvel
