#pragma once

#include "platform/clock.h"
#include "playback/video_player.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The one truth of what a playing tile's controls show (elapsed time,
// playing, muted) over its player. Seeks that come faster than a player
// can serve are coalesced to one every 0.1 s; a scrub pauses and resumes
// after an exact final seek; the elapsed time follows the player four
// times a second without fighting the user's seeks; and a player paused
// for `idleDelay` seconds after it played is handed back through
// `onIdleRelease`. Main thread only; timers run on the given clock.
class VideoPlaybackController : public QObject {
    Q_OBJECT
public:
    static constexpr double kCoalesceInterval = 0.1;
    static constexpr double kPeriodicInterval = 0.25;
    static constexpr double kMinimumElapsedStep = 0.01;
    static constexpr double kRestartMargin = 0.05;

    VideoPlaybackController(VideoPlayer& player, double duration, double idleDelay, std::function<void()> onIdleRelease,
                            std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~VideoPlaybackController() override;

    VideoPlayer& player() const { return player_; }
    double duration() const { return duration_; }
    double elapsed() const { return elapsed_; }
    bool isPlaying() const { return isPlaying_; }
    bool isMuted() const { return isMuted_; }
    bool isScrubbing() const { return isScrubbing_; }
    // A seek the user asked for is still on its way: waiting to be sent, or
    // a scrub's final exact seek the player has not answered yet. Either
    // holds the idle countdown, which starts only once the player is there.
    bool hasPendingSeek() const { return seekTarget_.has_value() || finishingScrub_; }
    QString elapsedLabel() const { return timeLabel(elapsed_); }
    // The position a frame capture should use.
    double capturePosition() const;

    void togglePlayback();
    void toggleMute();
    void pause();
    void seek(double seconds);
    void setScrubbing(bool scrubbing);
    void flushSeek(bool exact);
    void synchronizePlayback();
    // Cuts every tie to later events: no seek, release or status change
    // reaches this controller afterwards. The player is left as it is.
    void invalidate();

    // Whole seconds as "m:ss" below an hour, "h:mm:ss" from one hour on.
    static QString timeLabel(double seconds);

Q_SIGNALS:
    void elapsedChanged(double seconds);
    void playingChanged(bool playing);
    void mutedChanged(bool muted);

private:
    void setElapsed(double seconds);
    double clamped(double seconds) const;
    void periodicUpdate();
    void startClock();
    void removeClock();
    void updateIdleRelease();
    void cancelIdleRelease();
    void cancelPendingSeek();
    bool idle() const;

    VideoPlayer& player_;
    const double duration_;
    const double idleDelay_;
    std::function<void()> onIdleRelease_;
    std::shared_ptr<Clock> clock_;

    double elapsed_ = 0;
    bool isPlaying_ = false;
    bool isMuted_ = false;
    bool observing_ = false;
    std::optional<Clock::TimerId> timeObserver_;
    std::optional<Clock::TimerId> pendingSeek_;
    std::optional<double> seekTarget_;
    bool hasPlayed_ = false;
    bool isScrubbing_ = false;
    bool finishingScrub_ = false;
    bool resumeAfterScrub_ = false;
    int seekRevision_ = 0;
    std::optional<Clock::TimerId> idleRelease_;
    QMetaObject::Connection statusConnection_;
};

} // namespace quorvel
