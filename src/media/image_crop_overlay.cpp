/*
 * Drives crop mode on the canvas: turns pointer and key input into session changes and paints the
 * image, frame and command bar from the session's state. The session keeps the crop in image
 * pixels; scale(), imageRect() and localToView() carry it to the screen, and toImagePixels()
 * carries pointer positions back. A gesture runs through press, move and release, with drag_
 * holding its start. Session changes return through its changed signal, which the overlay passes
 * on. The image itself is a poster loaded asynchronously, requested again when the element, zoom
 * or screen scale calls for another pixel limit.
 */
#include "media/image_crop_overlay.h"

#include "document/canvas_document.h"
#include "media/canvas_image_decoder.h"
#include "media/image_crop_session.h"
#include "platform/main_thread.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kBarHeight = 28;
constexpr double kBarSpacing = 10;
constexpr double kBarSidePadding = 12;
// Measured in view points, since move() compares it before dividing by the scale.
constexpr double kFreshDragDistance = 4;

QFont barFont(double pixels, QFont::Weight weight = QFont::Medium)
{
    QFont font;
    font.setPixelSize(int(pixels));
    font.setWeight(weight);
    return font;
}

QString pixelsText(double value)
{
    // Cuts the fraction instead of rounding, so 99.9 reads as 99 and a partly covered pixel is not
    // counted.
    return QString::number(qint64(std::trunc(value)));
}

QString barText(ImageCropOverlay::BarItem item, const ImageCropSession& session, const QString& size)
{
    switch (item) {
    case ImageCropOverlay::BarItem::Aspect: return session.aspect().label();
    case ImageCropOverlay::BarItem::Size: return size;
    case ImageCropOverlay::BarItem::Reset: return QStringLiteral("Reset");
    case ImageCropOverlay::BarItem::Cancel: return QStringLiteral("Cancel");
    case ImageCropOverlay::BarItem::Done: return QStringLiteral("Done");
    }
    return {};
}

const QList<ImageCropOverlay::BarItem>& barItems()
{
    using Item = ImageCropOverlay::BarItem;
    // The order is the layout from left to right. paint() takes the bar's extent from Aspect and
    // Done, so these two must stay first and last.
    static const QList<Item> items = {Item::Aspect, Item::Size, Item::Reset, Item::Cancel, Item::Done};
    return items;
}

void strokeWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, double shadowAlpha)
{
    QPen shadow = pen;
    shadow.setColor(QColor(0, 0, 0, int(255 * shadowAlpha)));
    // Two wider than the line itself and drawn first, so one unit of shadow shows on either side.
    shadow.setWidthF(pen.widthF() + 2);
    painter.strokePath(path, shadow);
    painter.strokePath(path, pen);
}

} // namespace

ImageCropOverlay::ImageCropOverlay(ImageCropSession& session, CanvasDocument& document, QObject* parent)
    : ImageCropOverlay(session, document, CanvasImageDecoder::shared(), parent)
{
}

ImageCropOverlay::ImageCropOverlay(ImageCropSession& session, CanvasDocument& document, CanvasImageDecoder& decoder, QObject* parent)
    : QObject(parent)
    , session_(session)
    , document_(document)
    , decoder_(decoder)
{
    // The notice is looked at on each session change, because its timer has to start when the text
    // first appears.
    connect(&session_, &ImageCropSession::changed, this, [this] {
        noticeShown();
        Q_EMIT changed();
    });
}

ImageCropOverlay::~ImageCropOverlay()
{
    // Tells a load still under way that its result is no longer wanted.
    if (posterCancel_)
        posterCancel_->cancel();
}

bool ImageCropOverlay::active() const
{
    // Both halves are needed: the session knows what is being cropped, the canvas rectangle where
    // it lies. Either may be missing for a while as crop mode starts or ends.
    return session_.elementID().has_value() && canvasRect_.has_value();
}

void ImageCropOverlay::setElement(const QRectF& canvasRect, double rotation, const CanvasImageAsset& asset)
{
    // Moving or rotating the same image keeps the pixel limit, so it does not trigger a fresh load
    // by itself; another image starts again from zero.
    const bool newImage = !canvasRect_ || asset.id != asset_.id;
    canvasRect_ = canvasRect;
    rotation_ = rotation;
    asset_ = asset;
    if (newImage)
        pixelLimit_ = 0;
    // Does nothing until the session has an element. If the session starts later, the load waits
    // for the next call that changes the element, transform or screen scale.
    requestPoster();
    Q_EMIT changed();
}

void ImageCropOverlay::clearElement()
{
    canvasRect_.reset();
    poster_ = QImage();
    // Zero makes the next element pick an initial limit instead of continuing from this one's.
    pixelLimit_ = 0;
    if (posterCancel_)
        posterCancel_->cancel();
    drag_.reset();
    Q_EMIT changed();
}

void ImageCropOverlay::setBackingScale(double scale)
{
    // Written as a negation so that NaN is rejected along with zero and negative values.
    if (!(scale > 0) || scale == backingScale_)
        return;
    backingScale_ = scale;
    requestPoster();
}

void ImageCropOverlay::setTransform(const CoordinateTransform& transform)
{
    transform_ = transform;
    // A different zoom changes the size on screen and may call for a poster of another resolution.
    requestPoster();
    Q_EMIT changed();
}

double ImageCropOverlay::scale() const
{
    // The crop as it was at the start is what fills the element's rectangle. Using the live crop
    // would change the scale in the middle of a drag.
    const QRectF initial = session_.initialRect();
    if (!canvasRect_ || !(initial.width() > 0))
        return 1;
    // View points per image pixel: at zoom 2, an element 300 wide showing a crop of 600 pixels
    // gives 1.
    return transform_.camera.zoom * canvasRect_->width() / initial.width();
}

QSizeF ImageCropOverlay::boxSize() const
{
    if (!canvasRect_)
        return {};
    return canvasRect_->size() * transform_.camera.zoom;
}

QRectF ImageCropOverlay::imageRect() const
{
    const double s = scale();
    const QRectF initial = session_.initialRect();
    // Local coordinates start at the top left of the element's box, where the initial crop begins.
    // With that crop at (100, 50) and a scale of 0.5, the whole image starts at (-50, -25).
    return QRectF(-initial.x() * s, -initial.y() * s, session_.sourceSize().width() * s, session_.sourceSize().height() * s);
}

QRectF ImageCropOverlay::frameRect() const
{
    const double s = scale();
    const QRectF initial = session_.initialRect();
    const QRectF rect = session_.rect();
    // While the crop is unchanged the frame starts at (0, 0); it gets negative coordinates when it
    // grows to the left or upwards.
    return QRectF((rect.x() - initial.x()) * s, (rect.y() - initial.y()) * s, rect.width() * s, rect.height() * s);
}

QTransform ImageCropOverlay::localToView() const
{
    if (!canvasRect_)
        return {};
    const QPointF centre = transform_.viewPoint(canvasRect_->center());
    const QSizeF box = boxSize();
    QTransform t;
    // Qt applies the last call to a point first: the box is centred on the origin, rotated there,
    // and then moved to its place in the view. Another order would not turn it about its own
    // centre.
    t.translate(centre.x(), centre.y());
    t.rotate(rotation_);
    t.translate(-box.width() / 2, -box.height() / 2);
    return t;
}

QPointF ImageCropOverlay::toLocal(QPointF viewPoint) const
{
    // The transform holds just a rotation and translations, so it has an inverse.
    return localToView().inverted().map(viewPoint);
}

QPointF ImageCropOverlay::toImagePixels(QPointF viewPoint) const
{
    const QPointF local = toLocal(viewPoint);
    const QRectF image = imageRect();
    const double s = scale();
    // Undoes imageRect(): the image's local origin is taken off before the scale is divided out.
    return QPointF((local.x() - image.x()) / s, (local.y() - image.y()) / s);
}

void ImageCropOverlay::requestPoster()
{
    if (!active())
        return;
    // The screen's own pixels: the view points times its pixel ratio.
    const double requested = backingScale_ * std::max(imageRect().width(), imageRect().height());
    // The request is the longer side in device pixels: an image 800 by 600 in the view at a
    // backing scale of 2 asks for 1600.
    const int limit = pixelLimit_ == 0 ? CanvasImageDecodeKey::initialPixelLimit(requested)
                                       : CanvasImageDecodeKey::nextPixelLimit(pixelLimit_, requested);
    if (limit == pixelLimit_)
        return;
    // Stored before the load finishes, so that further calls at the same limit return above
    // instead of starting it again.
    pixelLimit_ = limit;
    if (posterCancel_)
        posterCancel_->cancel();
    auto cancel = CancelFlag::make();
    posterCancel_ = cancel;
    // The whole image, never the element's crop, so the frame can grow past it.
    const CanvasImageAsset whole = asset_.cropped(std::nullopt);
    continueOnMainThread(decoder_.load(whole, CanvasImageDecodeKey(whole, limit), cancel), this,
                         [this, cancel](std::optional<CanvasImagePoster> poster) {
        // The lambda holds the flag of its own request, not the current posterCancel_, so a late
        // result from a replaced request is dropped. A load that fails leaves the earlier poster
        // in place.
        if (cancel->isCancelled() || !poster)
            return;
        poster_ = poster->image;
        Q_EMIT changed();
    });
}

void ImageCropOverlay::noticeShown()
{
    // While an element is being cropped the notice counts as absent, which matches what paint()
    // shows.
    const std::optional<QString> notice = session_.elementID() ? std::nullopt : session_.notice();
    // The session signals many changes during one notice; without this test each would start
    // another timer.
    if (notice == shownNotice_)
        return;
    shownNotice_ = notice;
    if (!notice)
        return;
    QTimer::singleShot(int(kNoticeSeconds * 1000), this, [this, text = *notice] {
        // The text is compared again because a different notice may have replaced this one, and
        // that has a timer of its own.
        if (!session_.elementID() && session_.notice() == text)
            session_.clearNotice();
    });
}

QString ImageCropOverlay::sizeText() const
{
    const QRectF rect = session_.rect();
    return pixelsText(rect.width()) + QStringLiteral(" \u00d7 ") + pixelsText(rect.height()) + QStringLiteral(" px");
}

QString ImageCropOverlay::frameAccessibilityValue() const
{
    const QRectF rect = session_.rect();
    return pixelsText(rect.width()) + QStringLiteral(" by ") + pixelsText(rect.height()) + QStringLiteral(" pixels");
}

QString ImageCropOverlay::aspectAccessibilityLabel() const
{
    return QStringLiteral("Aspect ratio: ") + session_.aspect().label();
}

QString ImageCropOverlay::barItemTooltip(BarItem item) const
{
    switch (item) {
    case BarItem::Aspect: return QStringLiteral("Aspect ratio. Hold Shift while dragging to keep the current ratio.");
    case BarItem::Size: return {};
    case BarItem::Reset: return QStringLiteral("Show the whole image");
    case BarItem::Cancel: return QStringLiteral("Discard changes");
    case BarItem::Done: return QStringLiteral("Apply the crop. The original image is kept, so it can be changed or reset later.");
    }
    return {};
}

std::optional<QString> ImageCropOverlay::barItemShortcut(BarItem item)
{
    switch (item) {
    case BarItem::Cancel: return QStringLiteral(u"⎋");
    case BarItem::Done: return QStringLiteral(u"↩");
    default: return std::nullopt;
    }
}

bool ImageCropOverlay::resetEnabled() const
{
    // Used by press() as well as paint(), so the button's look and its effect agree.
    return session_.rect() != session_.wholeImage();
}

QRectF ImageCropOverlay::barItemRect(BarItem item) const
{
    const QFontMetricsF metrics(barFont(12));
    QList<double> widths;
    for (BarItem each : barItems()) {
        // Measured afresh from the current texts, so drawing and hit testing share one layout even
        // as the size text changes during a drag.
        double width = metrics.horizontalAdvance(barText(each, session_, sizeText()));
        if (each == BarItem::Aspect)
            width += 22; // the aspect glyph
        else if (each != BarItem::Size)
            width += 20; // button padding
        widths.append(width);
    }
    // Five items give 2 * 12 + 4 * 10 = 64 points of padding and gaps, to which their widths are
    // added.
    double total = 2 * kBarSidePadding + kBarSpacing * (widths.size() - 1);
    for (double width : widths)
        total += width;
    // Centres the whole bar: with a total of 400 in a viewport of 1000 the first item starts at
    // 500 - 200 + 12 = 312.
    double x = transform_.viewport.width() / 2 - total / 2 + kBarSidePadding;
    for (qsizetype i = 0; i < barItems().size(); ++i) {
        if (barItems()[i] == item)
            return QRectF(x, kBarCentreY - kBarHeight / 2 + 4, widths[i], kBarHeight - 8);
        x += widths[i] + kBarSpacing;
    }
    return {};
}

std::optional<ImageCropOverlay::BarItem> ImageCropOverlay::barItemAt(QPointF point) const
{
    if (!active())
        return std::nullopt;
    for (BarItem item : barItems()) {
        // Half the spacing on either side closes the gaps between neighbours, and 8 above and
        // below extends the 20 point item to the bar's painted height of 36.
        if (barItemRect(item).adjusted(-kBarSpacing / 2, -8, kBarSpacing / 2, 8).contains(point))
            return item;
    }
    return std::nullopt;
}

void ImageCropOverlay::commit()
{
    ImageCropSession::commit(session_, document_);
}

bool ImageCropOverlay::press(QPointF point, Qt::KeyboardModifiers)
{
    // While active, each press is reported as handled, including one that lands outside the image.
    if (!active())
        return false;
    drag_.reset();
    dragIgnored_ = false;
    // The bar is tested before the image because it is painted on top and may cover part of it.
    if (const std::optional<BarItem> item = barItemAt(point)) {
        switch (*item) {
        case BarItem::Aspect: Q_EMIT aspectMenuRequested(barItemRect(BarItem::Aspect).bottomLeft()); break;
        case BarItem::Size: break;
        case BarItem::Reset:
            if (resetEnabled())
                session_.reset();
            break;
        case BarItem::Cancel: session_.end(); break;
        case BarItem::Done: commit(); break;
        }
        // The rest of this gesture must not touch the frame, so move() returns until release()
        // clears the flag.
        dragIgnored_ = true;
        return true;
    }
    const QRectF catchArea = imageRect().adjusted(-kPad, -kPad, kPad, kPad);
    // Tested in local coordinates, so the area turns with a rotated element.
    if (!catchArea.contains(toLocal(point))) {
        // The click catcher: a click outside the image applies the crop.
        commit();
        dragIgnored_ = true;
        return true;
    }
    // A placeholder: the grip is decided on the first move, so a press without movement leaves the
    // crop as it was.
    drag_ = Drag{CropHandle::Move, {}, false, std::nullopt, point, false};
    return true;
}

void ImageCropOverlay::move(QPointF point, Qt::KeyboardModifiers modifiers)
{
    if (!active() || !drag_ || dragIgnored_)
        return;
    const double s = scale();
    if (!drag_->decided) {
        const QPointF start = toImagePixels(drag_->start);
        const std::optional<double> aspectRatio = session_.aspect().ratio(session_.sourceSize());
        // Tests where the press happened, as the pointer may already have left the grip. Dividing
        // by the scale keeps the reach constant on screen: at 0.5 it spans twice as many image
        // pixels.
        const std::optional<CropHandle> hit = ImageCropGeometry::handle(start, session_.rect(), kGrab / s);
        if (!hit) {
            // Inside the image but off the frame, a new frame is drawn from the press point;
            // beyond the image there is nothing to draw, and the gesture is dropped.
            if (!session_.wholeImage().contains(start)) {
                dragIgnored_ = true;
                return;
            }
            *drag_ = Drag{CropHandle::BottomRight, QRectF(start, QSizeF(0, 0)), true, aspectRatio, drag_->start, true};
        } else {
            std::optional<double> ratio = aspectRatio;
            const QRectF rect = session_.rect();
            // Shift locks the current proportions of a free crop. It is read just once per
            // gesture, so releasing it midway keeps the lock. The height test avoids a division by
            // zero.
            if (!ratio && (modifiers & Qt::ShiftModifier) && *hit != CropHandle::Move && rect.height() > 0)
                ratio = rect.width() / rect.height();
            *drag_ = Drag{*hit, rect, false, ratio, drag_->start, true};
        }
    }
    // The translation in the image's own axes, whatever the element's rotation.
    const QPointF translation = toLocal(point) - toLocal(drag_->start);
    // Keeps a slightly shaky click from replacing the crop: (3, 2) is about 3.6 and ignored, (3,
    // 3) about 4.2 and used.
    if (drag_->fresh && std::hypot(translation.x(), translation.y()) < kFreshDragDistance)
        return;
    session_.setDragging(true);
    // Unlike Shift, Alt is read on each move, so resizing from the centre can be switched during
    // the drag.
    const bool fromCenter = (modifiers & Qt::AltModifier) && drag_->handle != CropHandle::Move;
    // The whole translation is applied to the frame saved at the start, not to the current one.
    // Clamping therefore does not add up, and the frame returns when the pointer does.
    session_.setRect(ImageCropGeometry::adjusted(drag_->rect, drag_->handle, QSizeF(translation.x() / s, translation.y() / s),
                                                 session_.wholeImage(), drag_->ratio, fromCenter, ImageCropSession::kMinEdge));
}

void ImageCropOverlay::release(QPointF)
{
    drag_.reset();
    dragIgnored_ = false;
    // A press that never changed the frame did not set this, so a plain click causes no extra
    // session update.
    if (session_.dragging())
        session_.setDragging(false);
}

Qt::CursorShape ImageCropOverlay::cursor(QPointF point) const
{
    // Follows the order of tests in press() and move(), so that the cursor announces what a press
    // would do.
    if (!active() || barItemAt(point))
        return Qt::ArrowCursor;
    if (!imageRect().adjusted(-kPad, -kPad, kPad, kPad).contains(toLocal(point)))
        return Qt::ArrowCursor;
    const QPointF q = toImagePixels(point);
    // The lower limit keeps the reach finite if the scale is zero.
    const std::optional<CropHandle> hit = ImageCropGeometry::handle(q, session_.rect(), kGrab / std::max(scale(), 0.0001));
    if (!hit)
        return session_.wholeImage().contains(q) ? Qt::CrossCursor : Qt::ArrowCursor;
    switch (*hit) {
    case CropHandle::Top:
    case CropHandle::Bottom: return Qt::SizeVerCursor;
    case CropHandle::Left:
    case CropHandle::Right: return Qt::SizeHorCursor;
    case CropHandle::Move: return Qt::OpenHandCursor;
    default: return Qt::CrossCursor;
    }
}

bool ImageCropOverlay::keyPress(int key, Qt::KeyboardModifiers modifiers)
{
    // Needs just the session's element, not its canvas rectangle, so the keys work even before
    // setElement().
    if (!session_.elementID())
        return false;
    // Steps are in image pixels: one, or ten with Shift. Alt makes the arrow keys resize instead
    // of move.
    const double step = (modifiers & Qt::ShiftModifier) ? 10 : 1;
    const bool resize = modifiers & Qt::AltModifier;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: commit(); return true;
    case Qt::Key_Escape: session_.end(); return true;
    case Qt::Key_Left: session_.nudge(-step, 0, resize); return true;
    case Qt::Key_Right: session_.nudge(step, 0, resize); return true;
    case Qt::Key_Down: session_.nudge(0, step, resize); return true;
    case Qt::Key_Up: session_.nudge(0, -step, resize); return true;
    default: break;
    }
    // Plain keys do nothing in crop mode; shortcuts reach the application.
    return !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void ImageCropOverlay::paint(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (active()) {
        const QRectF image = imageRect();
        const QRectF frame = frameRect();
        painter.save();
        // Combined with the painter's own transform, so what follows can be drawn in unrotated
        // local coordinates.
        painter.setTransform(localToView(), true);
        if (!poster_.isNull())
            painter.drawImage(image, poster_);
        else
            painter.fillRect(image, QColor(128, 128, 128, 64));
        QPainterPath dimming;
        // With the odd-even rule the area covered by both rectangles stays unfilled, so the
        // dimming surrounds the frame and leaves the crop clear.
        dimming.setFillRule(Qt::OddEvenFill);
        dimming.addRect(image);
        dimming.addRect(frame);
        painter.fillPath(dimming, QColor(0, 0, 0, 153));

        QPainterPath border;
        border.addRect(frame);
        strokeWithShadow(painter, border, QPen(Qt::white, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin), 0.35);
        if (session_.dragging()) {
            painter.setPen(QPen(QColor(255, 255, 255, 166), 0.75));
            for (double third : {1.0 / 3, 2.0 / 3}) {
                painter.drawLine(QPointF(frame.left() + frame.width() * third, frame.top()),
                                 QPointF(frame.left() + frame.width() * third, frame.bottom()));
                painter.drawLine(QPointF(frame.left(), frame.top() + frame.height() * third),
                                 QPointF(frame.right(), frame.top() + frame.height() * third));
            }
        }
        // At most a third of the shorter side, so the arms of two corners never meet: a side of 30
        // gets arms of 10.
        const double arm = std::min({frame.width() / 3, 20.0, frame.height() / 3});
        QPainterPath handles;
        const QPointF corners[] = {frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()};
        // Paired by index with the corners above; each direction points into the frame, along
        // which the two arms run.
        const QPointF dirs[] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 4; ++i) {
            handles.moveTo(corners[i] + QPointF(dirs[i].x() * arm, 0));
            handles.lineTo(corners[i]);
            handles.lineTo(corners[i] + QPointF(0, dirs[i].y() * arm));
        }
        // At 90 points, two arms of 20 and the middle bar of 20 leave gaps of 15; shorter edges
        // would look crowded.
        if (frame.width() > 90) {
            for (double y : {frame.top(), frame.bottom()}) {
                handles.moveTo(frame.center().x() - 10, y);
                handles.lineTo(frame.center().x() + 10, y);
            }
        }
        if (frame.height() > 90) {
            for (double x : {frame.left(), frame.right()}) {
                handles.moveTo(x, frame.center().y() - 10);
                handles.lineTo(x, frame.center().y() + 10);
            }
        }
        strokeWithShadow(painter, handles, QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin), 0.4);

        if (session_.dragging()) {
            const QString text = pixelsText(session_.rect().width()) + QStringLiteral(" \u00d7 ") + pixelsText(session_.rect().height());
            const QFont font = barFont(11, QFont::DemiBold);
            const QFontMetricsF metrics(font);
            const QSizeF size(metrics.horizontalAdvance(text) + 16, metrics.height() + 6);
            // Sits 18 below the frame, but its centre stays at least 12 above the image's bottom
            // edge, so it moves inside a frame that reaches that far down.
            const QPointF centre(frame.center().x(), std::min(image.bottom() - 12, frame.bottom() + 18));
            const QRectF label(centre - QPointF(size.width() / 2, size.height() / 2), size);
            QPainterPath capsule;
            capsule.addRoundedRect(label, label.height() / 2, label.height() / 2);
            painter.fillPath(capsule, QColor(0, 0, 0, 178));
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(label, Qt::AlignCenter, text);
        }
        // Ends the element's rotation; the command bar is laid out in view coordinates and stays
        // upright.
        painter.restore();

        // The command bar.
        const QRectF first = barItemRect(BarItem::Aspect);
        const QRectF last = barItemRect(BarItem::Done);
        const QRectF bar(first.left() - kBarSidePadding, kBarCentreY - kBarHeight / 2 - 4, last.right() - first.left() + 2 * kBarSidePadding,
                         kBarHeight + 8);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
        painter.fillPath(capsule, QColor(246, 246, 246, 240));
        painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
        painter.drawPath(capsule);
        painter.setFont(barFont(12));
        for (BarItem item : barItems()) {
            const QRectF rect = barItemRect(item);
            const QString text = barText(item, session_, sizeText());
            if (item == BarItem::Aspect) {
                painter.setPen(QPen(QColor(40, 40, 40), 1.2));
                painter.drawRoundedRect(QRectF(rect.left() + 2, rect.center().y() - 5, 14, 10), 2, 2);
                // The 22 matches the extra width reserved in barItemRect(): the glyph ends at 16,
                // which leaves a gap of 6.
                painter.drawText(rect.adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
                continue;
            }
            if (item == BarItem::Size) {
                painter.setPen(QColor(0, 0, 0, 140));
                painter.drawText(rect, Qt::AlignCenter, text);
                continue;
            }
            const bool primary = item == BarItem::Done;
            const bool enabled = item != BarItem::Reset || resetEnabled();
            QPainterPath button;
            button.addRoundedRect(rect, 6, 6);
            if (primary)
                painter.fillPath(button, QColor(10, 100, 230));
            else if (item == BarItem::Cancel)
                painter.fillPath(button, QColor(0, 0, 0, 18));
            painter.setPen(primary ? QColor(Qt::white) : QColor(30, 30, 30, enabled ? 255 : 90));
            painter.drawText(rect, Qt::AlignCenter, text);
        }
    } else if (const std::optional<QString> notice = session_.notice(); notice && !session_.elementID()) {
        const QFont font = barFont(13, QFont::Normal);
        const QFontMetricsF metrics(font);
        // The 40 added to the text's width are used below as 30 on the left, where the small
        // square takes 12 to 22, and 10 on the right.
        const QSizeF size(metrics.horizontalAdvance(*notice) + 20 + 20, metrics.height() + 20);
        const QRectF label(QPointF(transform_.viewport.width() / 2 - size.width() / 2, kBarCentreY - size.height() / 2), size);
        QPainterPath capsule;
        capsule.addRoundedRect(label, label.height() / 2, label.height() / 2);
        painter.fillPath(capsule, QColor(246, 246, 246, 240));
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(label.adjusted(30, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, *notice);
        painter.setPen(QPen(QColor(30, 30, 30), 1.2));
        painter.drawRect(QRectF(label.left() + 12, label.center().y() - 5, 10, 10));
    }
    painter.restore();
}

} // namespace quorvel
