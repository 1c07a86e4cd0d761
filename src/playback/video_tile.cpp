/*
 * Runs one video tile: a live player with its controller while playing, a decoded still as poster
 * otherwise. `play` builds source, player and controller; `stop` takes them down and, when asked,
 * saves position, mute and volume for the next `play`. Seeks go to the controller if there is one,
 * else they move the resume position and request a new still. Stills and captures finish later, so
 * each carries a generation number, and an answer whose number is out of date is dropped.
 */
#include "playback/video_tile.h"

#include "media/video_annotation_time_reporter.h"
#include "media/video_frame_capture.h"
#include "media/video_paused_frame_decoder.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "playback/video_player_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace quorvel {

VideoTileServices VideoTileServices::standard(std::shared_ptr<Clock> clock)
{
    VideoTileServices services;
    services.clock = clock ? std::move(clock) : Clock::system();
    services.makePlayer = [clock = services.clock] { return VideoPlayerLoader::make(clock); };
    services.makeSource = [](const CanvasVideoAsset& asset) -> Source {
        // A failure to make the link becomes a null source, which the callers test for, so no
        // exception passes through the tile.
        try {
            return std::make_shared<CanvasVideoPlaybackSource>(asset);
        } catch (const std::exception& error) {
            qCWarning(lcCanvas) << "No playback link for a video:" << error.what();
            return nullptr;
        }
    };
    services.readable = [](const QString& path) { return QFileInfo(path).isReadable(); };
    services.decodeStill = [](Source source, double seconds, int maximumPixels, bool exact) {
        auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
        promise->start();
        QFuture<std::optional<QImage>> future = promise->future();
        // The callback holds the source so that its link lasts until the decode has answered. A
        // QPromise can only be moved; sharing it lets the callback be copied.
        VideoPausedFrameDecoder::image(*source, seconds, maximumPixels, exact, qApp, [promise, source](QImage image) {
            promise->addResult(image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image)));
            promise->finish();
        });
        return future;
    };
    services.captureFrame = [](Source source, double seconds) {
        auto promise = std::make_shared<QPromise<std::optional<VideoTileCapture>>>();
        promise->start();
        QFuture<std::optional<VideoTileCapture>> future = promise->future();
        VideoFrameCapture::capture(*source, seconds, qApp, [promise, source](std::optional<VideoCapturedFrame> frame) {
            promise->addResult(frame ? std::optional<VideoTileCapture>(VideoTileCapture{frame->data, frame->size}) : std::nullopt);
            promise->finish();
        });
        return future;
    };
    return services;
}

VideoTile::VideoTile(const CanvasVideoAsset& asset, VideoTileServices services, QObject* parent)
    : QObject(parent)
    , asset_(asset)
    , services_(std::move(services))
{
    if (!services_.clock)
        services_.clock = Clock::system();
}

VideoTile::~VideoTile()
{
    cancelStill();
    // The controller watches the player: it goes first.
    if (controller_)
        controller_->invalidate();
    controller_.reset();
    player_.reset();
}

QString VideoTile::captureUnavailableMessage()
{
    return QStringLiteral("The video file is unavailable. No frame was captured.");
}

QString VideoTile::captureFailedMessage()
{
    return QStringLiteral("This video frame could not be captured. Try another position.");
}

QString VideoTile::centreButtonText() const
{
    // Failure outranks a saved position, so a failed tile offers a retry even when it could
    // resume.
    if (failed_)
        return QStringLiteral("Retry video");
    if (resumePosition_ > 0)
        return QStringLiteral("Resume video");
    return QStringLiteral("Play video");
}

QString VideoTile::accessibilityLabel() const { return QStringLiteral("Video: ") + asset_.filename; }

void VideoTile::setAsset(const CanvasVideoAsset& asset)
{
    // The same id means updated details of the same video, so playback goes on. Another id drops
    // position, mute, poster and failure, while the volume carries over.
    const bool other = asset.id != asset_.id;
    asset_ = asset;
    if (!other)
        return;
    stop(false);
    poster_.reset();
    setFailed(false);
    Q_EMIT changed();
}

void VideoTile::setMediaVisible(bool visible)
{
    if (mediaVisible_ == visible)
        return;
    mediaVisible_ = visible;
    if (!visible) {
        stop(true);
        poster_.reset();
        Q_EMIT changed();
    }
}

void VideoTile::setCommands(CanvasVideoCommands* commands)
{
    if (commands_ == commands)
        return;
    disconnect(commandConnection_);
    commands_ = commands;
    if (commands)
        commandConnection_ = connect(commands, &CanvasVideoCommands::events, this, &VideoTile::commandArrived);
}

void VideoTile::disappear()
{
    // Raising the generation makes a running capture's `finish` return early, so `capturing_` has
    // to be cleared here or no later capture could start.
    ++captureGeneration_;
    capturing_ = false;
    stop(true);
    poster_.reset();
    Q_EMIT changed();
}

void VideoTile::commandArrived(const QUuid& id, const CanvasVideoCommand& command)
{
    if (!elementID_ || *elementID_ != id || !mediaVisible_)
        return;
    // These two kinds reach a tile that is not selected; the others need the selection. Both still
    // need a matching id and visible media.
    const bool unselectedAllowed = command.kind == CanvasVideoCommand::Kind::SeekAbsolute
        || command.kind == CanvasVideoCommand::Kind::AnnotationSnapshot;
    if (!unselectedAllowed && !selected_)
        return;
    handle(command);
}

// The duration must not be negative: std::clamp is undefined when its upper bound lies below the
// lower.
double VideoTile::clampedTime(double seconds) const { return std::clamp(seconds, 0.0, asset_.duration); }

VideoAnnotationClock* VideoTile::annotationClock() const
{
    if (!elementID_ || !commands_)
        return nullptr;
    return commands_->annotationClock(*elementID_);
}

void VideoTile::setFailed(bool failed)
{
    if (failed_ == failed)
        return;
    failed_ = failed;
    Q_EMIT changed();
}

void VideoTile::play()
{
    if (!mediaVisible_ || isLive())
        return;
    if (!services_.readable(asset_.fileURL.toLocalFile())) {
        setFailed(true);
        return;
    }
    cancelStill();
    setFailed(false);
    VideoTileServices::Source source = services_.makeSource(asset_);
    if (!source) {
        setFailed(true);
        return;
    }
    playbackSource_ = source;
    player_ = services_.makePlayer();
    VideoPlayer* player = player_.get();
    player->setMuted(resumeMuted_);
    player->setVolume(resumeVolume_);
    // Connected before `load` so that no failure is missed. The handler stops without keeping the
    // position, so a retry starts from the beginning, and sets the failure last, once the player
    // is gone.
    connect(player, &VideoPlayer::failed, this, [this, player](const QString& message) {
        if (player_.get() != player)
            return;
        qCWarning(lcCanvas) << "Video playback failed:" << message;
        stop(false);
        setFailed(true);
    });
    connect(player, &VideoPlayer::frameChanged, this, &VideoTile::frameReady);
    player->load(source->url());
    controller_ = std::make_unique<VideoPlaybackController>(
        *player, asset_.duration, kIdleDelay, [this, player] { hibernate(player); }, services_.clock);
    connect(controller_.get(), &VideoPlaybackController::elapsedChanged, this, &VideoTile::changed);
    connect(controller_.get(), &VideoPlaybackController::playingChanged, this, &VideoTile::changed);
    connect(controller_.get(), &VideoPlaybackController::mutedChanged, this, &VideoTile::changed);
    if (VideoAnnotationClock* clock = annotationClock()) {
        // Annotations follow the playing position through the element's clock.
        auto* reporter = new VideoAnnotationTimeReporter(clock, controller_.get());
        connect(controller_.get(), &VideoPlaybackController::elapsedChanged, reporter,
                &VideoAnnotationTimeReporter::elapsedChanged);
    }
    // A position within `kResumeMargin` of the end starts over from 0, so a video left at its end
    // plays again in full. Otherwise `play` waits for the exact seek to finish, which keeps frames
    // from before the resume point from playing.
    if (resumePosition_ > 0 && resumePosition_ < asset_.duration - kResumeMargin) {
        QPointer<VideoTile> self(this);
        player->seek(resumePosition_, true, [self, player](bool finished) {
            // By the time the seek answers, the tile may be gone, hidden or on another player; the
            // pointer is compared with the current player before it is used.
            if (!self || !finished || self->player_.get() != player || !self->mediaVisible_)
                return;
            player->play();
        });
    } else {
        resumePosition_ = 0;
        player->play();
    }
    Q_EMIT changed();
}

// With `keepPosition` but no player, the values saved earlier stand. Without `keepPosition`,
// position and mute are reset and the volume stays.
void VideoTile::stop(bool keepPosition)
{
    cancelStill();
    if (keepPosition && player_) {
        const double now = player_->position();
        // An unknown position is NaN and must not overwrite the saved one: if 12 was saved, 12
        // remains.
        if (std::isfinite(now))
            resumePosition_ = clampedTime(now);
        resumeMuted_ = player_->isMuted();
        resumeVolume_ = player_->volume();
    } else if (!keepPosition) {
        resumePosition_ = 0;
        resumeMuted_ = false;
    }
    const bool wasLive = player_ || controller_;
    if (controller_) {
        // Cut off before the player is paused and unloaded, so that those changes do not reach the
        // controller.
        controller_->invalidate();
        // A release may come from inside the controller's own timer.
        controller_.release()->deleteLater();
    }
    if (player_) {
        // Signals raised by the pause or unload below must not come back into the tile. Deletion
        // is deferred because `stop` can run inside the player's own `failed` signal.
        disconnect(player_.get(), nullptr, this, nullptr);
        player_->pause();
        player_->unload();
        player_.release()->deleteLater();
    }
    playbackSource_.reset();
    if (wasLive)
        Q_EMIT changed();
}

void VideoTile::hibernate(VideoPlayer* player)
{
    // The player may have been replaced or started again since the release was set up; then
    // nothing is released.
    if (!player || player_.get() != player || player->isPlaying())
        return;
    // Copied first because `stop` clears `playbackSource_`. `stop` also saves the position at
    // which the still is then decoded.
    VideoTileServices::Source source = playbackSource_;
    stop(true);
    if (mediaVisible_ && source)
        startStill(source, resumePosition_, 0);
}

void VideoTile::seek(double seconds)
{
    const double target = clampedTime(seconds);
    // The annotation clock is set here in both cases, with or without a player to report the time.
    if (VideoAnnotationClock* clock = annotationClock())
        clock->setTime(target);
    if (controller_) {
        controller_->seek(target);
        return;
    }
    // The full target is saved, while the still is taken at least `kResumeMargin` before the end,
    // or at 0 if the video is shorter than that. Seeking to 12 in a video of 10 seconds saves 10,
    // and the next `play` then starts over.
    resumePosition_ = target;
    cancelStill();
    // The link is made after the wait, so rapid seeks make only one.
    startStill(nullptr, std::min(std::max(asset_.duration - kResumeMargin, 0.0), target), kStillDelay);
    Q_EMIT changed();
}

void VideoTile::cancelStill()
{
    // Cancelling the timer stops a decode that has not begun; the new generation makes
    // `applyStill` drop one already under way.
    ++stillGeneration_;
    stillRunning_ = false;
    if (stillTimer_)
        services_.clock->cancel(*stillTimer_);
    stillTimer_.reset();
}

void VideoTile::startStill(VideoTileServices::Source source, double seconds, double delay)
{
    cancelStill();
    if (!services_.decodeStill)
        return;
    // Read after `cancelStill` has raised it, so this request is the current one until the next
    // cancel.
    const quint64 generation = stillGeneration_;
    stillRunning_ = true;
    auto decode = [this, generation, source, seconds]() mutable {
        stillTimer_.reset();
        if (generation != stillGeneration_)
            return;
        // A delayed request comes without a source and makes it now, from the asset as it is at
        // this moment. If that fails, the old poster stays.
        if (!source)
            source = services_.makeSource(asset_);
        if (!source) {
            stillRunning_ = false;
            return;
        }
        continueOnMainThread(services_.decodeStill(source, seconds, kStillPixels, false), this,
                             [this, generation, source](std::optional<QImage> image) { applyStill(generation, image); });
    };
    if (delay <= 0) {
        decode();
        return;
    }
    stillTimer_ = services_.clock->schedule(delay, this, std::move(decode));
}

void VideoTile::applyStill(quint64 generation, const std::optional<QImage>& image)
{
    // An outdated answer leaves `stillRunning_` alone, since the flag may already belong to a
    // newer request.
    if (generation != stillGeneration_)
        return;
    stillRunning_ = false;
    // A live player shows its own frames, so a still that arrives late is dropped. A failed decode
    // keeps the poster already shown.
    if (player_ || !mediaVisible_ || !image || image->isNull())
        return;
    poster_ = *image;
    Q_EMIT changed();
}

void VideoTile::captureFrame()
{
    if (capturing_ || !mediaVisible_)
        return;
    // Read before the flush and pause below, so the capture is of the position held when the
    // command came.
    const double position = controller_ ? controller_->capturePosition() : resumePosition_;
    // Held at least `kCaptureMargin` before the end; the inner maximum gives 0 for a video shorter
    // than the margin.
    const double time = std::min(std::max(asset_.duration - kCaptureMargin, 0.0), position);
    if (controller_) {
        controller_->flushSeek(true);
        controller_->pause();
    }
    VideoTileServices::Source source = playbackSource_ ? playbackSource_ : services_.makeSource(asset_);
    if (!source) {
        Q_EMIT errorRaised(captureUnavailableMessage());
        return;
    }
    capturing_ = true;
    const quint64 generation = ++captureGeneration_;
    Q_EMIT changed();
    auto finish = [this, generation](std::optional<VideoTileCapture> frame) {
        if (generation != captureGeneration_)
            return; // cancelled: the tile left the screen
        // Cleared before the signals go out, so a receiver can start the next capture at once.
        capturing_ = false;
        Q_EMIT changed();
        if (frame && !frame->data.isEmpty())
            Q_EMIT frameCaptured(frame->data, frame->size);
        else
            Q_EMIT errorRaised(captureFailedMessage());
    };
    if (!services_.captureFrame) {
        finish(std::nullopt);
        return;
    }
    // The source rides along so its link outlives a stop meanwhile.
    continueOnMainThread(services_.captureFrame(source, time), this,
                         [finish, source](std::optional<VideoTileCapture> frame) mutable { finish(std::move(frame)); });
}

void VideoTile::handle(const CanvasVideoCommand& command)
{
    using Kind = CanvasVideoCommand::Kind;
    switch (command.kind) {
    case Kind::SeekBy:
        // The sum may leave the video's range because `seek` clamps it: -10 at 4 seconds goes to
        // 0.
        seek((controller_ ? controller_->elapsed() : resumePosition_) + command.value);
        break;
    case Kind::SeekToEnd:
        // The value acts as a flag: 0 goes to the start, anything else to the end.
        seek(command.value != 0 ? asset_.duration : 0);
        break;
    case Kind::ChangeVolume: {
        const float current = player_ ? player_->volume() : resumeVolume_;
        // Saved even while a player is live, since a stop without `keepPosition` does not read the
        // player's volume. A step of 0.5 from 0.75 ends at 1.
        resumeVolume_ = std::clamp(current + static_cast<float>(command.value), 0.0f, 1.0f);
        if (player_)
            player_->setVolume(resumeVolume_);
        break;
    }
    case Kind::SeekAbsolute:
        // Paused first, so that playback does not run on from the requested position.
        if (controller_)
            controller_->pause();
        seek(command.value);
        break;
    case Kind::TogglePlayback:
        if (controller_)
            controller_->togglePlayback();
        else
            play();
        break;
    case Kind::Pause:
        if (controller_)
            controller_->pause();
        break;
    case Kind::ToggleMute:
        // With no player the flag itself is flipped, and the next `play` passes it to the new
        // player.
        if (controller_)
            controller_->toggleMute();
        else
            resumeMuted_ = !resumeMuted_;
        break;
    case Kind::CaptureFrame:
        captureFrame();
        break;
    case Kind::AnnotationSnapshot: {
        if (controller_)
            controller_->pause();
        // Asks the player itself rather than the controller's elapsed time, which is updated in
        // steps. An unknown position falls back to the saved one, and a negative one is reported
        // as 0.
        const double seconds = player_ ? player_->position() : resumePosition_;
        if (elementID_ && commands_)
            commands_->report(*elementID_, std::isfinite(seconds) ? std::max(seconds, 0.0) : resumePosition_);
        break;
    }
    case Kind::Ignore:
        break;
    }
}

} // namespace quorvel
