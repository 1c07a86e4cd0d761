/*
 * Follows a player for a playback display: it keeps the shown position and playing state, merges
 * rapid seeks and calls back once a paused video has been left alone for the idle delay. Player
 * changes lead to synchronizePlayback(), which runs the periodic clock only during playback and
 * arms or cancels the idle release. seek() shows its target at once and leaves the player call to
 * flushSeek(). A scrub pauses the player, and the completion of its exact final seek may resume
 * it, with seekRevision_ telling stale completions apart.
 */
#include "playback/video_playback_controller.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quorvel {

VideoPlaybackController::VideoPlaybackController(VideoPlayer& player, double duration, double idleDelay,
                                                 std::function<void()> onIdleRelease, std::shared_ptr<Clock> clock,
                                                 QObject* parent)
    : QObject(parent)
    , player_(player)
    , duration_(duration)
    , idleDelay_(idleDelay)
    , onIdleRelease_(std::move(onIdleRelease))
    , clock_(std::move(clock))
{
    isMuted_ = player_.isMuted();
    const double now = player_.position();
    if (std::isfinite(now))
        elapsed_ = clamped(now);
    observing_ = true;
    // The player reports on the main thread already, so its changes are
    // taken as they come.
    statusConnection_ = connect(&player_, &VideoPlayer::playingChanged, this, [this] {
        if (observing_)
            synchronizePlayback();
    });
    // A player that is already playing need not send playingChanged again, so the starting state
    // is read here.
    synchronizePlayback();
}

VideoPlaybackController::~VideoPlaybackController()
{
    cancelIdleRelease();
    cancelPendingSeek();
    removeClock();
    disconnect(statusConnection_);
}

// Callers rule out NaN and infinity first. duration_ must not be negative, since std::clamp needs
// ordered bounds.
double VideoPlaybackController::clamped(double seconds) const { return std::clamp(seconds, 0.0, duration_); }

void VideoPlaybackController::setElapsed(double seconds)
{
    if (elapsed_ == seconds)
        return;
    elapsed_ = seconds;
    Q_EMIT elapsedChanged(seconds);
}

double VideoPlaybackController::capturePosition() const
{
    const double now = player_.position();
    // Until a waiting seek is flushed the player has not been told of it, but elapsed_ already
    // holds the target.
    if (!seekTarget_ && std::isfinite(now))
        return clamped(now);
    return elapsed_;
}

void VideoPlaybackController::synchronizePlayback()
{
    const bool playing = player_.isPlaying();
    if (playing)
        hasPlayed_ = true;
    if (isPlaying_ != playing) {
        isPlaying_ = playing;
        Q_EMIT playingChanged(playing);
    }
    if (playing)
        startClock();
    else
        removeClock();
    updateIdleRelease();
}

void VideoPlaybackController::startClock()
{
    if (timeObserver_)
        return;
    QPointer<VideoPlaybackController> self(this);
    timeObserver_ = clock_->schedule(kPeriodicInterval, this, [self] {
        if (!self)
            return;
        // Dropped first, because startClock() returns early while a handle is set and the next
        // tick would never be armed.
        self->timeObserver_.reset();
        self->periodicUpdate();
        if (self->isPlaying_ && self->observing_)
            self->startClock();
    });
}

void VideoPlaybackController::removeClock()
{
    if (timeObserver_)
        clock_->cancel(*timeObserver_);
    timeObserver_.reset();
}

void VideoPlaybackController::periodicUpdate()
{
    // The player may still report the old place here, which would pull the shown position back.
    if (isScrubbing_ || finishingScrub_ || seekTarget_)
        return;
    const double now = player_.position();
    if (!std::isfinite(now))
        return;
    const double value = clamped(now);
    if (std::abs(value - elapsed_) >= kMinimumElapsedStep)
        setElapsed(value);
}

void VideoPlaybackController::seek(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // A new seek overrides a scrub that is still settling: the raised revision makes its
    // completion return early, so it cannot resume playback.
    if (finishingScrub_) {
        ++seekRevision_;
        finishingScrub_ = false;
        resumeAfterScrub_ = false;
    }
    cancelIdleRelease();
    const double target = clamped(seconds);
    setElapsed(target);
    seekTarget_ = target;
    // The running timer is not restarted, so a steady drag still reaches the player at intervals.
    // Calls for 3, 4 and 5 seconds within one interval are each shown, but the player is sent only
    // to 5.
    if (pendingSeek_)
        return;
    QPointer<VideoPlaybackController> self(this);
    pendingSeek_ = clock_->schedule(kCoalesceInterval, this, [self] {
        if (!self)
            return;
        self->pendingSeek_.reset();
        self->flushSeek(false);
    });
}

void VideoPlaybackController::cancelPendingSeek()
{
    if (pendingSeek_)
        clock_->cancel(*pendingSeek_);
    pendingSeek_.reset();
}

void VideoPlaybackController::flushSeek(bool exact)
{
    cancelPendingSeek();
    if (!seekTarget_)
        return;
    const double target = *seekTarget_;
    seekTarget_.reset();
    // If releasing a scrub takes revision 6 and a new drag raises it to 7, the completion carrying
    // 6 is ignored and cannot start playback under the user's hand.
    const int revision = ++seekRevision_;
    const bool wasFinishing = finishingScrub_;
    QPointer<VideoPlaybackController> self(this);
    player_.seek(target, exact, [self, revision, wasFinishing](bool finished) {
        if (!self || !self->observing_ || !wasFinishing || self->seekRevision_ != revision)
            return;
        self->finishingScrub_ = false;
        const bool resume = self->resumeAfterScrub_;
        self->resumeAfterScrub_ = false;
        if (finished && resume)
            self->player_.play();
        self->synchronizePlayback();
    });
    updateIdleRelease();
}

void VideoPlaybackController::setScrubbing(bool scrubbing)
{
    if (scrubbing) {
        if (isScrubbing_)
            return;
        // Read before pause(). The old value is kept because a scrub begun while the last one
        // settles finds the player already paused.
        resumeAfterScrub_ = resumeAfterScrub_ || player_.isPlaying();
        ++seekRevision_;
        finishingScrub_ = false;
        // Set before pause(), whose playingChanged may run synchronizePlayback() at once; idle()
        // must be false by then.
        isScrubbing_ = true;
        player_.pause();
        synchronizePlayback();
        return;
    }
    const bool was = isScrubbing_;
    isScrubbing_ = false;
    if (was)
        finishingScrub_ = true;
    // Releasing without a waiting target still needs a seek, since its completion is what clears
    // finishingScrub_.
    if (!seekTarget_)
        seekTarget_ = elapsed_;
    flushSeek(true);
}

void VideoPlaybackController::togglePlayback()
{
    if (isScrubbing_ || finishingScrub_) {
        // The player stays paused during a scrub, so only the choice to resume afterwards is
        // flipped.
        resumeAfterScrub_ = !resumeAfterScrub_;
        return;
    }
    if (player_.isPlaying()) {
        pause();
        return;
    }
    if (elapsed_ >= duration_ - kRestartMargin) {
        player_.seek(0, false, {});
        setElapsed(0);
    }
    player_.play();
    synchronizePlayback();
}

void VideoPlaybackController::pause()
{
    resumeAfterScrub_ = false;
    // Lets the idle release be armed even if the player never played under this controller.
    hasPlayed_ = true;
    player_.pause();
    synchronizePlayback();
}

void VideoPlaybackController::toggleMute()
{
    isMuted_ = !isMuted_;
    player_.setMuted(isMuted_);
    Q_EMIT mutedChanged(isMuted_);
}

bool VideoPlaybackController::idle() const
{
    return player_.hasMedia() && !player_.isPlaying() && !isScrubbing_ && !finishingScrub_ && !seekTarget_;
}

void VideoPlaybackController::cancelIdleRelease()
{
    if (idleRelease_)
        clock_->cancel(*idleRelease_);
    idleRelease_.reset();
}

void VideoPlaybackController::updateIdleRelease()
{
    if (!(hasPlayed_ && onIdleRelease_ && idle())) {
        cancelIdleRelease();
        return;
    }
    // A countdown already running is left alone, so repeated updates do not postpone the release.
    if (idleRelease_)
        return;
    QPointer<VideoPlaybackController> self(this);
    idleRelease_ = clock_->schedule(idleDelay_, this, [self] {
        if (!self)
            return;
        self->idleRelease_.reset();
        // Checked again because a change in hasMedia() does not by itself cancel the countdown.
        if (!self->idle() || !self->onIdleRelease_)
            return;
        // The tile may drop this controller inside the call.
        auto release = self->onIdleRelease_;
        release();
    });
}

// Ends observation for good without pausing the player: timers are cancelled and completions still
// in flight return early.
void VideoPlaybackController::invalidate()
{
    ++seekRevision_;
    resumeAfterScrub_ = false;
    finishingScrub_ = false;
    cancelIdleRelease();
    onIdleRelease_ = nullptr;
    cancelPendingSeek();
    seekTarget_.reset();
    observing_ = false;
    disconnect(statusConnection_);
    removeClock();
}

QString VideoPlaybackController::timeLabel(double seconds)
{
    // Fractions are cut off: 75.9 gives 1:15 and 3661 gives 1:01:01, while negative or non-finite
    // input gives 0:00.
    const long long whole = std::isfinite(seconds) ? static_cast<long long>(std::max(0.0, seconds)) : 0;
    if (whole < 3600)
        return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

} // namespace quorvel
