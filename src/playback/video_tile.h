#pragma once

#include "media/canvas_video_playback.h"
#include "platform/clock.h"
#include "playback/video_playback_controller.h"
#include "playback/video_player.h"
#include "values/canvas_video_asset.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// A captured frame: PNG bytes and the picture's size in pixels.
struct VideoTileCapture {
    QByteArray data;
    QSize size;
};

// What a tile uses from outside; tests hand in fakes, the canvas the real
// player and decoders.
struct VideoTileServices {
    using Source = std::shared_ptr<CanvasVideoPlaybackSource>;

    std::function<std::unique_ptr<VideoPlayer>()> makePlayer;
    // A still at `seconds` no wider or higher than `maximumPixels`; none
    // when it cannot be decoded.
    std::function<QFuture<std::optional<QImage>>(Source source, double seconds, int maximumPixels, bool exact)> decodeStill;
    // The exact frame at `seconds` as PNG; none when it cannot be had.
    std::function<QFuture<std::optional<VideoTileCapture>>(Source source, double seconds)> captureFrame;
    // A playback link for the asset; null when it cannot be made.
    std::function<Source(const CanvasVideoAsset& asset)> makeSource;
    std::function<bool(const QString& path)> readable;
    std::shared_ptr<Clock> clock;

    // Qt Multimedia (through the playback module), real playback links, the file system and the shared
    // paused-frame decoder and frame capture.
    static VideoTileServices standard(std::shared_ptr<Clock> clock = nullptr);
};

// One video element on the canvas: the poster while idle, a live player
// with its controller between a play request and the next stop, the
// still at the remembered position after a pause has lasted two seconds,
// and the canvas's video commands for this element. The canvas owns one
// per video element, feeds its inputs and lifecycle events in, paints it
// and routes the clicks of its buttons; `changed` asks for a repaint and
// `frameReady` for the next frame.
class VideoTile : public QObject {
    Q_OBJECT
public:
    static constexpr double kIdleDelay = 2.0;
    static constexpr double kStillDelay = 0.15;
    static constexpr int kStillPixels = 640;
    static constexpr double kResumeMargin = 0.05;
    static constexpr double kCaptureMargin = 0.001;

    VideoTile(const CanvasVideoAsset& asset, VideoTileServices services, QObject* parent = nullptr);
    ~VideoTile() override;

    // Inputs from the card.
    void setAsset(const CanvasVideoAsset& asset);
    void setMediaVisible(bool visible);
    void setSelected(bool selected) { selected_ = selected; }
    void setElementID(const std::optional<QUuid>& id) { elementID_ = id; }
    void setCommands(CanvasVideoCommands* commands);
    // The tile leaves the screen (the canvas no longer shows it).
    void disappear();
    // The application resigned active, the system sleeps or the window was
    // minimised: the player goes, the position stays.
    void releasePlayback() { stop(true); }

    // Operations.
    void play();
    void stop(bool keepPosition);
    void hibernate(VideoPlayer* player);
    void seek(double seconds);
    void captureFrame();
    void handle(const CanvasVideoCommand& command);

    // State, for painting and tests.
    const CanvasVideoAsset& asset() const { return asset_; }
    bool isLive() const { return player_ && controller_; }
    VideoPlaybackController* controller() const { return controller_.get(); }
    VideoPlayer* player() const { return player_.get(); }
    bool hasPlaybackSource() const { return static_cast<bool>(playbackSource_); }
    const std::optional<QImage>& poster() const { return poster_; }
    bool failed() const { return failed_; }
    bool capturing() const { return capturing_; }
    bool mediaVisible() const { return mediaVisible_; }
    bool selected() const { return selected_; }
    double resumePosition() const { return resumePosition_; }
    bool resumeMuted() const { return resumeMuted_; }
    float resumeVolume() const { return resumeVolume_; }
    bool stillPending() const { return stillGeneration_ != 0 && stillRunning_; }

    // Texts of the centre button (tooltip and accessibility label alike).
    QString centreButtonText() const;
    QString accessibilityLabel() const;

    static QString unavailableText() { return QStringLiteral("Video unavailable"); }
    static QString captureUnavailableMessage();
    static QString captureFailedMessage();

Q_SIGNALS:
    void changed();
    void frameReady();
    void frameCaptured(const QByteArray& png, const QSize& size);
    void errorRaised(const QString& message);

private:
    void commandArrived(const QUuid& id, const CanvasVideoCommand& command);
    void cancelStill();
    void startStill(VideoTileServices::Source source, double seconds, double delay);
    void applyStill(quint64 generation, const std::optional<QImage>& image);
    void setFailed(bool failed);
    double clampedTime(double seconds) const;
    VideoAnnotationClock* annotationClock() const;

    CanvasVideoAsset asset_;
    VideoTileServices services_;
    bool mediaVisible_ = false;
    bool selected_ = false;
    std::optional<QUuid> elementID_;
    QPointer<CanvasVideoCommands> commands_;
    QMetaObject::Connection commandConnection_;

    std::unique_ptr<VideoPlaybackController> controller_;
    std::unique_ptr<VideoPlayer> player_;
    VideoTileServices::Source playbackSource_;
    std::optional<QImage> poster_;
    bool failed_ = false;
    double resumePosition_ = 0;
    bool resumeMuted_ = false;
    float resumeVolume_ = 1.0f;

    quint64 stillGeneration_ = 0;
    bool stillRunning_ = false;
    std::optional<Clock::TimerId> stillTimer_;
    quint64 captureGeneration_ = 0;
    bool capturing_ = false;
};

} // namespace quorvel
