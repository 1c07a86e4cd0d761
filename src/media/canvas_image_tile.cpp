/*
 * Draws an image card from a still poster, decoded at a pixel limit that follows the card's size
 * on screen, and plays animated GIFs over it within a memory budget. Size and asset changes lead
 * to startDecode(), while visibility, pause and motion changes lead to policyChanged(). Both do
 * nothing until appear() puts the tile on screen, and disappear() cancels their work. Results come
 * back on the main thread, where a cancel flag discards outdated ones, and changed() announces
 * that the card should be drawn again.
 */
#include "media/canvas_image_tile.h"

#include "media/canvas_image_decode_gate.h"
#include "media/ordered_gate.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"

#include <QBuffer>
#include <QFont>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace quorvel {

namespace {

// Centres the image in the card at its own proportions. For a 300 by 200 card, a 100 by 67 image
// is within a pixel of the card's shape (66.7) and fills it; a 100 by 50 image becomes 300 by 150,
// starting 25 below the top.
QRectF fitted(const QSizeF& image, const QRectF& into)
{
    // An empty size would lead to a division by zero below.
    if (image.isEmpty() || into.isEmpty())
        return into;
    // A poster scaled down has its sides rounded to whole pixels: when the
    // card's shape is within a pixel of it, the poster fills the card rather
    // than leaving a hairline of the background at two edges.
    if (std::abs(into.height() * image.width() / into.width() - image.height()) <= 1)
        return into;
    const QSizeF size = image.scaled(into.size(), Qt::KeepAspectRatio);
    return QRectF(into.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

} // namespace

CanvasImageTile::CanvasImageTile(const CanvasImageAsset& asset, QObject* parent)
    : CanvasImageTile(asset, CanvasImageDecoder::shared(), CanvasImageDecodeGate::shared(), CanvasGIFBudget::shared(), parent)
{
}

// Playback work takes plain pointers to the gate and the budget and can outlast the tile, so both
// must outlive that work, not just the tile.
CanvasImageTile::CanvasImageTile(const CanvasImageAsset& asset, CanvasImageDecoder& decoder, OrderedGate& gate,
                                 CanvasGIFBudget& budget, QObject* parent)
    : QObject(parent)
    , decoder_(decoder)
    , gate_(gate)
    , budget_(budget)
    , asset_(asset)
{
}

// Cancelling tells pending loads that their results are no longer wanted.
CanvasImageTile::~CanvasImageTile()
{
    if (decodeCancel_)
        decodeCancel_->cancel();
    if (playbackCancel_)
        playbackCancel_->cancel();
}

// The card's longer side in device pixels: 300 by 200 at zoom 1.5 and backing scale 2 asks for
// 900.
double CanvasImageTile::requestedPixels() const
{
    return std::max(displaySize_.width(), displaySize_.height()) * zoom_ * backingScale_;
}

void CanvasImageTile::setBackingScale(double scale)
{
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(scale > 0) || scale == backingScale_)
        return;
    const double before = requestedPixels();
    backingScale_ = scale;
    if (requestedPixels() != before)
        followRequest();
}

// Caps the request at the picture's own size, since decoding beyond it adds no detail. A
// fullPixelSize_ of 0 means the size is not known yet, and the request then stands uncapped.
double CanvasImageTile::neededPixels() const
{
    const double requested = requestedPixels();
    return fullPixelSize_ > 0 ? std::min(requested, double(fullPixelSize_)) : requested;
}

void CanvasImageTile::followRequest()
{
    // A limit past the picture's own size holds the same pixels as that size.
    const int held = fullPixelSize_ > 0 ? std::min(pixelLimit_, fullPixelSize_) : pixelLimit_;
    // With a full size of 640 and a limit of 1024, held is 640. Any next limit of 640 or more then
    // returns below, because a new decode would give the same pixels.
    const int next = CanvasImageDecodeKey::nextPixelLimit(held, neededPixels());
    if (next == held || (fullPixelSize_ > 0 && next >= fullPixelSize_ && pixelLimit_ >= fullPixelSize_))
        return;
    pixelLimit_ = next;
    startDecode();
}

void CanvasImageTile::appear()
{
    // Must be set first, as startDecode() and policyChanged() both return early while the tile is
    // off screen.
    onScreen_ = true;
    pixelLimit_ = CanvasImageDecodeKey::initialPixelLimit(neededPixels());
    // disappear() may have cancelled a decode whose key is still recorded. Without this reset,
    // startDecode() would take that key as already handled.
    decodeKey_.reset();
    startDecode();
    policyChanged();
}

// The poster is kept, so a tile that appears again has something to draw at once. Visibility is
// cleared too, so playback waits for setVisible(true) after the next appear().
void CanvasImageTile::disappear()
{
    onScreen_ = false;
    visible_ = false;
    if (decodeCancel_)
        decodeCancel_->cancel();
    if (playbackCancel_)
        playbackCancel_->cancel();
    runningPolicy_.reset();
    dropPlayback();
    Q_EMIT changed();
}

void CanvasImageTile::setAsset(const CanvasImageAsset& asset)
{
    // The old size would wrongly cap requests for a different picture or crop. The old poster
    // stays in place until the new load finishes.
    if (asset.id != asset_.id || asset.crop != asset_.crop)
        fullPixelSize_ = 0;
    asset_ = asset;
    startDecode();
}

void CanvasImageTile::setZoom(double zoom, const QSizeF& displaySize)
{
    const double before = requestedPixels();
    zoom_ = zoom;
    displaySize_ = displaySize;
    // Zoom and size can cancel out: a side of 300 at zoom 1 and one of 150 at zoom 2 both ask for
    // the same pixels.
    if (requestedPixels() != before)
        followRequest();
}

void CanvasImageTile::setMediaVisible(bool mediaVisible)
{
    mediaVisible_ = mediaVisible;
    policyChanged();
}

void CanvasImageTile::setReduceMotion(bool reduceMotion)
{
    reduceMotion_ = reduceMotion;
    policyChanged();
}

void CanvasImageTile::setVisible(bool visible)
{
    visible_ = visible;
    policyChanged();
}

void CanvasImageTile::startDecode()
{
    if (!onScreen_)
        return;
    const CanvasImageDecodeKey key(asset_, pixelLimit_);
    if (decodeKey_ == key)
        return;
    // Recorded before the load finishes, so further calls with the same key do not restart it.
    decodeKey_ = key;
    if (decodeCancel_)
        decodeCancel_->cancel();
    // A picture decoded ahead (a paste's, or one seen at another size) is
    // drawn in the frame that shows the card, not one frame later.
    if (!poster_) {
        // A cached poster only fills the gap: the load below still runs, and its completion emits
        // changed() and reviews the playback policy.
        if (std::optional<CanvasImagePoster> ready = decoder_.cachedPoster(key)) {
            failed_ = false;
            fullPixelSize_ = ready->fullPixelSize;
            poster_ = std::move(ready);
        }
    }
    auto cancel = CancelFlag::make();
    decodeCancel_ = cancel;
    continueOnMainThread(decoder_.load(asset_, key, cancel), this, [this, cancel](std::optional<CanvasImagePoster> poster) {
        // A newer decode or disappear() cancels this flag, so a late result cannot replace a newer
        // poster.
        if (cancel->isCancelled())
            return;
        // The previous poster stays until the new one is there.
        failed_ = !poster;
        if (poster)
            fullPixelSize_ = poster->fullPixelSize;
        // On failure this clears the old poster as well, which lets paint() reach its failure
        // text.
        poster_ = std::move(poster);
        Q_EMIT changed();
        // Only now is it known whether the picture is an animated GIF and what its animation
        // costs.
        policyChanged();
    });
}

// Gathers everything playback depends on into one value that policyChanged() can compare with the
// last. The cost is 0 until an animated GIF's poster has arrived.
CanvasGIFPlaybackPolicy CanvasImageTile::playbackPolicy() const
{
    const qint64 cost = (poster_ && poster_->isAnimatedGIF) ? poster_->animationCost : 0;
    return {asset_.id, visible_, mediaVisible_, paused_, reduceMotion_, cost, playAttempt_};
}

bool CanvasImageTile::playing() const
{
    return playbackPolicy().allowsPlaying() && playback_.has_value();
}

bool CanvasImageTile::overLimit() const
{
    return poster_ && poster_->animationCost > budget_.byteLimit();
}

// Brings playback in line with the current state: it pauses or resumes a loaded animation, drops
// one that may no longer play, or queues a load. An unchanged policy returns early and leaves a
// running load alone.
void CanvasImageTile::policyChanged()
{
    if (!onScreen_)
        return;
    const CanvasGIFPlaybackPolicy policy = playbackPolicy();
    if (runningPolicy_ == policy)
        return;
    runningPolicy_ = policy;
    if (playbackCancel_)
        playbackCancel_->cancel();
    playbackCancel_.reset();
    // Paused while it could play: the loaded animation stands still.
    if (policy.visible && policy.mediaVisible && policy.paused && !policy.reduceMotion) {
        // A load still under way was cancelled just above, so nothing may be loaded here; pressing
        // play then goes on to the load below.
        updateMovie();
        return;
    }
    if (policy.allowsPlaying() && playback_) {
        updateMovie();
        return;
    }
    // Playback that still exists at this point is not allowed to play under the new policy.
    dropPlayback();
    if (!policy.allowsPlaying() || !poster_)
        return;
    auto cancel = CancelFlag::make();
    playbackCancel_ = cancel;
    // The worker gets copies, because the tile's members may change or be gone while it runs.
    const CanvasImageAsset asset = asset_;
    const qint64 cost = policy.animationCost;
    CanvasGIFBudget* budget = &budget_;
    OrderedGate* gate = &gate_;
    QPointer<CanvasImageTile> self(this);
    gate_.acquire(
        [=](bool granted) {
            if (!granted)
                return;
            ProcessPools::background()->start([=] {
                std::optional<CanvasGIFPlayback> loaded = CanvasGIFPlayback::load(asset, cost, cancel, *budget);
                // The gate is held for the load alone and is given back whether or not the load
                // succeeded.
                gate->release();
                // `self` is read on the main thread only: the tile may be
                // deleted there while this worker runs.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [=]() mutable {
                        if (!self || cancel->isCancelled())
                            return;
                        if (self->playbackPolicy().allowsPlaying()) {
                            if (loaded)
                                qCDebug(lcCanvas).noquote() << "GIF playback loaded" << uuidText(self->asset_.id);
                            // An empty result leaves playback_ empty, so playing() stays false and
                            // the button keeps offering play.
                            self->playback_ = std::move(loaded);
                            self->updateMovie();
                            Q_EMIT self->changed();
                        }
                    },
                    Qt::QueuedConnection);
            });
        },
        cancel);
}

// The movie reads from its buffer, so it is stopped and deleted first. Clearing both pointers lets
// updateMovie() build a new pair later.
void CanvasImageTile::dropPlayback()
{
    if (movie_) {
        movie_->stop();
        delete movie_;
        movie_ = nullptr;
        delete movieBuffer_;
        movieBuffer_ = nullptr;
    }
    if (playback_) {
        qCDebug(lcCanvas).noquote() << "GIF playback released" << uuidText(asset_.id);
        playback_.reset();
        Q_EMIT changed();
    }
}

// Creates the movie on first use, then matches its state to playing(). Repeated calls are
// harmless, since each step checks the current state.
void CanvasImageTile::updateMovie()
{
    if (!playback_)
        return;
    if (!movie_) {
        movieBuffer_ = new QBuffer(this);
        movieBuffer_->setData(playback_->data);
        movieBuffer_->open(QIODevice::ReadOnly);
        movie_ = new QMovie(movieBuffer_, QByteArray(), this);
        movie_->setCacheMode(QMovie::CacheNone);
        connect(movie_, &QMovie::frameChanged, this, [this] { Q_EMIT changed(); });
    }
    // Frames are decoded only while the animation plays.
    if (playing()) {
        // A movie whose loops have run out is also NotRunning and starts again from the beginning,
        // whereas a paused one resumes where it stood.
        if (movie_->state() == QMovie::NotRunning)
            movie_->start();
        else if (movie_->state() == QMovie::Paused)
            movie_->setPaused(false);
    } else if (movie_->state() == QMovie::Running) {
        movie_->setPaused(true);
    }
}

void CanvasImageTile::setDrawsPlayButton(bool draws)
{
    if (drawsPlayButton_ == draws)
        return;
    drawsPlayButton_ = draws;
    Q_EMIT changed();
}

bool CanvasImageTile::showsPlayButton() const
{
    return poster_ && poster_->isAnimatedGIF;
}

// The button has a fixed size and is anchored to the bottom right corner; it does not shrink with
// the card.
QRectF CanvasImageTile::playButtonRect(const QRectF& rect) const
{
    const QSizeF size(58, 24);
    return QRectF(rect.right() - kPlayButtonInset - size.width(), rect.bottom() - kPlayButtonInset - size.height(), size.width(),
                  size.height());
}

bool CanvasImageTile::playButtonEnabled() const
{
    return !reduceMotion_ && !overLimit();
}

// Pressing while a load is pending or has failed counts as play, not pause, because playing()
// needs loaded playback. The raised attempt number marks the press as a new try.
void CanvasImageTile::pressPlayButton()
{
    if (!showsPlayButton() || !playButtonEnabled())
        return;
    if (playing()) {
        paused_ = true;
    } else {
        paused_ = false;
        ++playAttempt_;
    }
    policyChanged();
    // policyChanged() can finish without emitting anything, so the button's new state is announced
    // here.
    Q_EMIT changed();
}

QString CanvasImageTile::playButtonAccessibilityLabel() const
{
    // The memory limit is tested before Reduce Motion, so it is the reason given when both apply.
    if (overLimit())
        return QStringLiteral("GIF displayed as a still image because animation exceeds the memory limit");
    if (reduceMotion_)
        return QStringLiteral("GIF paused for Reduce Motion");
    if (playing())
        return QStringLiteral("Pause GIF");
    return QStringLiteral("Play GIF");
}

QString CanvasImageTile::playButtonTooltip() const
{
    if (overLimit())
        return QStringLiteral("This animation exceeds the memory limit. The original GIF is preserved.");
    if (reduceMotion_)
        return QStringLiteral("Animation paused by Reduce Motion");
    if (playing())
        return QStringLiteral("Pause animation");
    return QStringLiteral("Play animation when memory is available");
}

QString CanvasImageTile::accessibilityLabel() const
{
    return showsPlayButton() ? QStringLiteral("Animated GIF") : QStringLiteral("Image");
}

// Draws the best picture at hand: the movie's current frame, else the poster, else the failure
// text or a progress mark. The play button goes on top.
void CanvasImageTile::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect, Qt::white);
    QImage picture;
    if (movie_ && playback_)
        picture = movie_->currentImage();
    // The movie has no image before its first frame, and the poster covers that moment.
    if (picture.isNull() && poster_)
        picture = poster_->image;
    if (!picture.isNull()) {
        painter.drawImage(fitted(picture.size(), rect), picture);
    } else if (failed_) {
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(QColor(0, 0, 0, 128));
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("Image unavailable"));
    } else {
        // A small indeterminate progress mark.
        const QRectF spinner(rect.center() - QPointF(8, 8), QSizeF(16, 16));
        painter.setPen(QPen(QColor(0, 0, 0, 110), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree: the arc starts at twelve o'clock and runs
        // three quarters of a turn counterclockwise.
        painter.drawArc(spinner, 90 * 16, 270 * 16);
    }
    if (showsPlayButton() && drawsPlayButton_) {
        const QRectF button = playButtonRect(rect);
        // The opacity also fades the glyph and label drawn below, until restore() undoes it.
        painter.setOpacity(playButtonEnabled() ? 1.0 : 0.45);
        QPainterPath capsule;
        capsule.addRoundedRect(button, button.height() / 2, button.height() / 2);
        painter.fillPath(capsule, QColor(255, 255, 255, 235));
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawPath(capsule);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 30));
        // With the button's left edge at 100, the glyph centres on 115, the pause bars span 111 to
        // 114 and 116 to 119, and the label starts at 124.
        const QPointF glyph(button.left() + 15, button.center().y());
        if (playing()) {
            painter.drawRect(QRectF(glyph.x() - 4, glyph.y() - 5, 3, 10));
            painter.drawRect(QRectF(glyph.x() + 1, glyph.y() - 5, 3, 10));
        } else {
            QPolygonF triangle({glyph + QPointF(-4, -5), glyph + QPointF(-4, 5), glyph + QPointF(5, 0)});
            painter.drawPolygon(triangle);
        }
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(button.adjusted(24, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("GIF"));
    }
    painter.restore();
}

} // namespace quorvel
