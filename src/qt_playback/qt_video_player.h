#pragma once

#include "platform/clock.h"
#include "playback/video_player.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <optional>

struct SwsContext;
class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace quorvel {

// VideoPlayer over Qt Multimedia. Frames arrive through a video sink and
// are kept as the newest picture for the canvas to paint. Qt's player has
// no seek completion: a seek counts as finished at the first position
// report or frame within 0.1 s of its target, and as not finished when a
// later seek replaces it or nothing arrives within 2 s. At the end of the media
// the player stays paused on the last frame and reports the end position.
// Data that breaks off within the first second of playing is reported as
// a failure, not as an end: the media ends, or its clock runs on for a
// second, well past the last picture decoded (a file cut short after its
// header, frames that do not decode).
// Without an audio device the video plays silently. The application makes
// it through the playback module (see VideoPlayerLoader), so that Qt
// Multimedia and the audio libraries load with the first video played, not
// at start; the backend is chosen with VideoPlayerLoader::chooseBackend.
class QtVideoPlayer final : public VideoPlayer {
    Q_OBJECT
public:
    static constexpr double kSeekArrival = 0.1;
    static constexpr double kSeekTimeout = 2.0;
    // Pictures that stop before this much of a run has played...
    static constexpr double kFirstSecond = 1.0;
    // ...while the media's end lies further than this beyond them...
    static constexpr double kEndSlack = 0.5;
    // ...or its clock runs on this far without one: broken data.
    static constexpr double kPictureStall = 1.0;

    explicit QtVideoPlayer(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~QtVideoPlayer() override;

    void load(const QUrl& url) override;
    void unload() override;
    bool hasMedia() const override;
    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_; }
    void seek(double seconds, bool exact, SeekCompletion completion) override;
    double position() const override;
    bool isMuted() const override { return muted_; }
    void setMuted(bool muted) override;
    float volume() const override { return volume_; }
    void setVolume(float volume) override;
    // Converted only when asked, and straight to the painted size: frames
    // nobody paints cost nothing, and a 1080p frame shown at 400 points is
    // never made at 1080p.
    QImage currentFrame(const QSize& fit = {}) const override;
    QSize frameSize() const override;

    // Frames delivered since load, for measuring.
    quint64 framesReceived() const { return framesReceived_; }

private:
    void stateChanged();
    void statusChanged();
    void positionArrived(qint64 milliseconds);
    void frameArrived(const QVideoFrame& frame);
    void finishSeek(bool finished);
    void setPlaying(bool playing);
    void reportFailure(const QString& message);
    void showFrameAt(double seconds);
    void applySeek(double seconds);
    void endShowing();
    bool brokeOff(double seconds, double slack) const;

    std::shared_ptr<Clock> clock_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoSink* sink_ = nullptr;
    std::unique_ptr<QVideoFrame> frame_;
    mutable QImage image_;
    mutable bool imageStale_ = false;
    mutable QSize imageFit_;
    mutable ::SwsContext* scaler_ = nullptr;
    bool playing_ = false;
    bool loaded_ = false;
    bool atEnd_ = false;
    bool failureReported_ = false;
    // Where the current run of playing began, and the end of the latest
    // picture decoded since.
    double playedFrom_ = 0;
    double pictureUntil_ = 0;
    // A paused player shows the frame a seek reached only when it runs:
    // it runs silently until that frame arrives.
    std::optional<double> showing_;
    std::optional<double> deferredSeek_;
    bool muted_ = false;
    float volume_ = 1.0f;
    quint64 framesReceived_ = 0;

    struct PendingSeek {
        double target;
        SeekCompletion completion;
        Clock::TimerId timeout;
    };
    std::optional<PendingSeek> seek_;
};

} // namespace quorvel
