#include "qt_playback/qt_video_player.h"

#include "platform/logging.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace quorvel {

QtVideoPlayer::QtVideoPlayer(std::shared_ptr<Clock> clock, QObject* parent)
    : VideoPlayer(parent)
    , clock_(std::move(clock))
{
    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    player_->setVideoSink(sink_);
    // A machine with no sound device plays the picture alone.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
    }
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &QtVideoPlayer::stateChanged);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &QtVideoPlayer::statusChanged);
    connect(player_, &QMediaPlayer::positionChanged, this, &QtVideoPlayer::positionArrived);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        if (error == QMediaPlayer::NoError)
            return;
        setPlaying(false);
        reportFailure(text.isEmpty() ? QStringLiteral("media error %1").arg(int(error)) : text);
    });
    connect(sink_, &QVideoSink::videoFrameChanged, this, &QtVideoPlayer::frameArrived);
}

QtVideoPlayer::~QtVideoPlayer()
{
    sws_freeContext(scaler_);
    if (seek_)
        clock_->cancel(seek_->timeout);
    // The sink and outputs go with this object; stop the decoder first.
    disconnect(player_, nullptr, this, nullptr);
    disconnect(sink_, nullptr, this, nullptr);
    player_->stop();
}

void QtVideoPlayer::load(const QUrl& url)
{
    loaded_ = true;
    atEnd_ = false;
    failureReported_ = false;
    deferredSeek_.reset();
    frame_.reset();
    image_ = QImage();
    imageStale_ = false;
    framesReceived_ = 0;
    playedFrom_ = pictureUntil_ = 0;
    player_->setSource(url);
}

void QtVideoPlayer::unload()
{
    deferredSeek_.reset();
    finishSeek(false);
    endShowing();
    loaded_ = false;
    atEnd_ = false;
    player_->stop();
    player_->setSource(QUrl());
    setPlaying(false);
}

bool QtVideoPlayer::hasMedia() const { return loaded_; }

void QtVideoPlayer::play()
{
    if (!loaded_)
        return;
    const bool startOver = atEnd_;
    if (atEnd_) {
        // Qt stops at the end; playing again starts over, as a player
        // paused at its end would when told to play from there.
        atEnd_ = false;
        player_->setPosition(0);
    }
    endShowing();
    playedFrom_ = deferredSeek_ ? *deferredSeek_ : startOver ? 0.0 : std::max(0.0, player_->position() / 1000.0);
    pictureUntil_ = playedFrom_;
    setPlaying(true);
    // Playing before the media is open starts from the deferred place.
    if (deferredSeek_)
        return;
    player_->play();
}

void QtVideoPlayer::pause()
{
    setPlaying(false);
    endShowing();
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        player_->pause();
}

void QtVideoPlayer::setPlaying(bool playing)
{
    if (playing_ == playing)
        return;
    playing_ = playing;
    Q_EMIT playingChanged(playing);
}

void QtVideoPlayer::stateChanged()
{
    // Only the player's own stops (end, error) change the state here; the
    // calls above already reported play and pause.
    if (player_->playbackState() != QMediaPlayer::PlayingState) {
        showing_.reset();
        setPlaying(false);
    }
}

void QtVideoPlayer::statusChanged()
{
    switch (player_->mediaStatus()) {
    case QMediaPlayer::EndOfMedia:
        if (brokeOff(player_->duration() / 1000.0, kEndSlack)) {
            setPlaying(false);
            reportFailure(QStringLiteral("the media ended with pictures to %1 s of %2 s")
                              .arg(pictureUntil_)
                              .arg(player_->duration() / 1000.0));
            break;
        }
        atEnd_ = true;
        setPlaying(false);
        Q_EMIT positionChanged(position());
        break;
    case QMediaPlayer::InvalidMedia:
        setPlaying(false);
        reportFailure(player_->errorString().isEmpty() ? QStringLiteral("invalid media") : player_->errorString());
        break;
    case QMediaPlayer::LoadedMedia:
        if (deferredSeek_) {
            const double seconds = *deferredSeek_;
            deferredSeek_.reset();
            applySeek(seconds);
            if (playing_)
                player_->play();
        } else if (!playing_ && player_->playbackState() == QMediaPlayer::StoppedState) {
            // A paused player shows its first frame: ask the backend for it.
            player_->pause();
        }
        break;
    default:
        break;
    }
}

double QtVideoPlayer::position() const
{
    if (!loaded_)
        return std::nan("");
    if (atEnd_ && player_->duration() > 0)
        return player_->duration() / 1000.0;
    return player_->position() / 1000.0;
}

void QtVideoPlayer::seek(double seconds, bool /*exact*/, SeekCompletion completion)
{
    finishSeek(false);
    if (!loaded_ || !std::isfinite(seconds)) {
        if (completion)
            completion(false);
        return;
    }
    atEnd_ = false;
    if (completion) {
        const Clock::TimerId timeout = clock_->schedule(kSeekTimeout, this, [this] { finishSeek(false); });
        seek_ = PendingSeek { seconds, std::move(completion), timeout };
    }
    const auto status = player_->mediaStatus();
    if (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia) {
        // Qt drops a position set before the media is open.
        deferredSeek_ = seconds;
        return;
    }
    applySeek(seconds);
}

void QtVideoPlayer::applySeek(double seconds)
{
    // A seek starts a new run from its target.
    playedFrom_ = pictureUntil_ = std::max(0.0, seconds);
    player_->setPosition(std::llround(std::max(0.0, seconds) * 1000.0));
    if (!playing_)
        showFrameAt(seconds);
}

void QtVideoPlayer::showFrameAt(double seconds)
{
    // Qt 6.4's FFmpeg backend decodes nothing after a seek while paused, so
    // the picture would keep the old place: run muted to the first frame.
    const bool already = showing_.has_value();
    showing_ = seconds;
    if (already)
        return;
    if (audio_)
        audio_->setMuted(true);
    player_->play();
}

void QtVideoPlayer::endShowing()
{
    if (!showing_)
        return;
    showing_.reset();
    if (player_->playbackState() == QMediaPlayer::PlayingState && !playing_)
        player_->pause();
    if (audio_)
        audio_->setMuted(muted_);
}

bool QtVideoPlayer::brokeOff(double seconds, double slack) const
{
    // Pictures stopped within the first second of the run, and the media
    // went on (or ended) well past the last of them.
    return std::isfinite(seconds) && pictureUntil_ - playedFrom_ < kFirstSecond && seconds - pictureUntil_ > slack;
}

void QtVideoPlayer::positionArrived(qint64 milliseconds)
{
    const double seconds = milliseconds / 1000.0;
    if (playing_ && !showing_ && brokeOff(seconds, kPictureStall)) {
        // The clock runs on while nothing decodes: damaged frames, which
        // the backend skips without a word.
        setPlaying(false);
        player_->pause();
        reportFailure(QStringLiteral("no picture decoded from %1 s to %2 s").arg(pictureUntil_).arg(seconds));
        return;
    }
    if (seek_ && std::abs(seconds - seek_->target) <= kSeekArrival)
        finishSeek(true);
    Q_EMIT positionChanged(seconds);
}

void QtVideoPlayer::finishSeek(bool finished)
{
    if (!seek_)
        return;
    PendingSeek done = std::move(*seek_);
    seek_.reset();
    clock_->cancel(done.timeout);
    done.completion(finished);
}

void QtVideoPlayer::frameArrived(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return; // keep the last picture on stop and at the end
    frame_ = std::make_unique<QVideoFrame>(frame);
    imageStale_ = true;
    ++framesReceived_;
    // A frame at the target also counts as the seek's arrival: a paused
    // player may show it without reporting a position.
    const double shown = frame.startTime() >= 0 ? frame.startTime() / 1e6 : std::nan("");
    const double until = frame.endTime() >= 0 ? frame.endTime() / 1e6 : shown;
    if (std::isfinite(until))
        pictureUntil_ = std::max(pictureUntil_, until);
    if (seek_ && std::abs(shown - seek_->target) <= kSeekArrival)
        finishSeek(true);
    if (showing_ && shown >= *showing_ - kSeekArrival)
        endShowing();
    Q_EMIT frameChanged();
}

void QtVideoPlayer::reportFailure(const QString& message)
{
    // Qt reports an unreadable file from inside setSource(); a listener that
    // drops the media at once would re-enter it. One report per load.
    if (failureReported_)
        return;
    failureReported_ = true;
    QMetaObject::invokeMethod(this, [this, message] { Q_EMIT failed(message); }, Qt::QueuedConnection);
}

void QtVideoPlayer::setMuted(bool muted)
{
    muted_ = muted;
    if (audio_)
        audio_->setMuted(muted || showing_.has_value());
}

void QtVideoPlayer::setVolume(float volume)
{
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (audio_)
        audio_->setVolume(volume_);
}

} // namespace quorvel

namespace quorvel {

namespace {

AVPixelFormat qtVideoPlayerAvFormat(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P: return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P: return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_NV12: return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_YUV420P10: return AV_PIX_FMT_YUV420P10LE;
    case QVideoFrameFormat::Format_P010: return AV_PIX_FMT_P010LE;
    default: return AV_PIX_FMT_NONE;
    }
}

} // namespace

QSize QtVideoPlayer::frameSize() const { return frame_ ? frame_->size() : QSize(); }

QImage QtVideoPlayer::currentFrame(const QSize& fit) const
{
    if (!frame_)
        return image_;
    const QSize target = fit.isEmpty() ? frame_->size() : fit.boundedTo(frame_->size());
    if (!imageStale_ && imageFit_ == target && !image_.isNull())
        return image_;
    imageStale_ = false;
    imageFit_ = target;
    QVideoFrame frame = *frame_;
    const AVPixelFormat source = qtVideoPlayerAvFormat(frame.pixelFormat());
    if (source != AV_PIX_FMT_NONE && frame.map(QVideoFrame::ReadOnly)) {
        scaler_ = sws_getCachedContext(scaler_, frame.width(), frame.height(), source, target.width(), target.height(),
                                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_) {
            QImage image(target, QImage::Format_RGB32);
            const uint8_t* planes[4] = {};
            int strides[4] = {};
            for (int plane = 0; plane < frame.planeCount() && plane < 4; ++plane) {
                planes[plane] = frame.bits(plane);
                strides[plane] = frame.bytesPerLine(plane);
            }
            uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
            const int destinationStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
            sws_scale(scaler_, planes, strides, 0, frame.height(), destination, destinationStrides);
            frame.unmap();
            image_ = std::move(image);
            return image_;
        }
        frame.unmap();
    }
    // Formats without a direct path go through Qt's own conversion.
    QImage image = frame.toImage();
    if (!image.isNull())
        image_ = image.size() == target ? std::move(image) : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image_;
}

} // namespace quorvel
