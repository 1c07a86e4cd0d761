/*
 * Drives VideoPlaybackController with a fake player and a manual clock, so time passes only when a
 * test advances it and no media is needed. A test makes a request of the controller, moves the
 * clock, and then looks at the seeks the player recorded, answering them by hand where the outcome
 * matters. Covered are the gathering of quick seeks, scrubbing, the shown position, the release of
 * an idle player, the time label and muting.
 */
#include "fake_video_player.h"
#include "playback/video_playback_controller.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;
using quorvel::testing::FakeVideoPlayer;

namespace {

// Holds a controller with all it depends on: a duration in seconds, a release delay of two
// seconds, and a callback that counts releases.
struct ControllerRig {
    explicit ControllerRig(double duration = 5, double start = 0)
    {
        // Set before the controller is built, so that it starts out from this position.
        player.now = start;
        controller = std::make_unique<VideoPlaybackController>(player, duration, 2.0, [this] { ++releases; }, clock);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeVideoPlayer player;
    int releases = 0;
    // Declared last and so destroyed first, while the player and the clock it works with still
    // exist.
    std::unique_ptr<VideoPlaybackController> controller;
};

} // namespace

// Quick requests are gathered and only the last reaches the player. The shown position does not
// wait for that; it follows each request.
TEST(VideoPlaybackControllerSeeks, FiftySeeksWithinATenthOfASecondSubmitOneSeekToTheLast)
{
    ControllerRig rig(60);
    for (int i = 1; i <= 50; ++i) {
        rig.controller->seek(i * 0.5);
        EXPECT_DOUBLE_EQ(rig.controller->elapsed(), i * 0.5) << "elapsed follows each request at once";
        // Fifty steps of 1.9 ms make 95 ms, after which nothing has been submitted yet. The
        // further 0.1 seconds below let the one seek through, to 50 * 0.5 = 25.
        rig.clock->advance(0.0019);
    }
    EXPECT_TRUE(rig.player.seeks.empty());
    rig.clock->advance(0.1);
    ASSERT_EQ(rig.player.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.player.seeks[0].target, 25.0);
    EXPECT_FALSE(rig.player.seeks[0].exact);
}

TEST(VideoPlaybackControllerSeeks, NonFiniteAndOutOfRangeTargets)
{
    struct Case {
        double target;
        std::optional<double> submitted;
    };
    // NaN and infinity are dropped without a seek. Finite targets are brought into the clip's
    // range: -3 becomes 0, 9 becomes the duration 5, and 2.5 stays.
    const Case cases[] = {{std::nan(""), std::nullopt}, {INFINITY, std::nullopt}, {-3, 0.0}, {9, 5.0}, {2.5, 2.5}};
    for (const Case& c : cases) {
        ControllerRig rig(5);
        rig.controller->seek(c.target);
        rig.clock->advance(0.2);
        if (!c.submitted) {
            EXPECT_TRUE(rig.player.seeks.empty()) << c.target;
            continue;
        }
        ASSERT_EQ(rig.player.seeks.size(), 1u) << c.target;
        EXPECT_DOUBLE_EQ(rig.player.seeks[0].target, *c.submitted);
    }
}

TEST(VideoPlaybackControllerPlay, PlayNearTheEndRestartsFromTheBeginning)
{
    struct Case {
        double at;
        bool restarts;
    };
    // With a duration of 5, play at 4.97 starts over and play at 4.9 goes on, so the limit lies
    // between 0.03 and 0.1 seconds before the end.
    for (const Case c : {Case{4.97, true}, Case{4.9, false}, Case{5.0, true}, Case{0, false}}) {
        ControllerRig rig(5, c.at);
        rig.controller->togglePlayback();
        EXPECT_TRUE(rig.player.playing);
        EXPECT_TRUE(rig.controller->isPlaying());
        if (c.restarts) {
            // The clock has not moved, so this seek went out at once and was not held back like
            // those of the seek test above.
            ASSERT_EQ(rig.player.seeks.size(), 1u) << c.at;
            EXPECT_DOUBLE_EQ(rig.player.seeks[0].target, 0);
            EXPECT_DOUBLE_EQ(rig.controller->elapsed(), 0);
        } else {
            EXPECT_TRUE(rig.player.seeks.empty()) << c.at;
            EXPECT_DOUBLE_EQ(rig.controller->elapsed(), c.at);
        }
    }
}

TEST(VideoPlaybackControllerScrub, PressPausesReleaseSeeksExactlyAndResumesAfterCompletion)
{
    // The video resumes when the final seek finished and exactly one of playingBefore and
    // toggledDuringScrub is true.
    struct Case {
        bool playingBefore;
        bool toggledDuringScrub;
        bool finished;
        bool resumes;
    };
    const Case cases[] = {
        {true, false, true, true},   // a playing video resumes
        {false, false, true, false}, // a paused one stays paused
        {true, true, true, false},   // play/pause during the scrub inverts the choice
        {false, true, true, true},
        {true, false, false, false}, // an interrupted seek leaves it paused
    };
    for (const Case& c : cases) {
        ControllerRig rig(10);
        if (c.playingBefore)
            rig.controller->togglePlayback();
        rig.controller->setScrubbing(true);
        EXPECT_FALSE(rig.player.playing);
        rig.controller->seek(3);
        rig.controller->seek(4);
        // A toggle during the scrub only changes what happens afterwards; the player stays paused,
        // as the next check shows.
        if (c.toggledDuringScrub)
            rig.controller->togglePlayback();
        EXPECT_FALSE(rig.player.playing);
        // Releasing sends the last target, 4, as an exact seek without waiting for the clock.
        rig.controller->setScrubbing(false);
        ASSERT_FALSE(rig.player.seeks.empty());
        EXPECT_TRUE(rig.player.seeks.back().exact);
        EXPECT_DOUBLE_EQ(rig.player.seeks.back().target, 4);
        EXPECT_FALSE(rig.player.playing) << "nothing resumes before the exact seek completes";
        rig.player.completeSeek(c.finished);
        EXPECT_EQ(rig.player.playing, c.resumes);
        EXPECT_EQ(rig.controller->isPlaying(), c.resumes);
    }
}

TEST(VideoPlaybackControllerScrub, SupersededCompletionIsIgnored)
{
    ControllerRig rig(10);
    rig.controller->togglePlayback();
    rig.controller->setScrubbing(true);
    rig.controller->seek(4);
    rig.controller->setScrubbing(false);
    // The index is kept because the next request adds a seek of its own, and the older one has to
    // be answered by its place.
    const std::size_t finalSeek = rig.player.seeks.size() - 1;
    // A seek while the final scrub seek runs abandons the resume.
    rig.controller->seek(6);
    // Reporting success here would resume playback if the controller still listened to this seek.
    rig.player.completeSeekAt(finalSeek, true);
    EXPECT_FALSE(rig.player.playing);
    rig.clock->advance(0.1);
    EXPECT_DOUBLE_EQ(rig.player.seeks.back().target, 6);
    EXPECT_FALSE(rig.player.playing);
}

TEST(VideoPlaybackControllerElapsed, PeriodicUpdatesMoveOnlyBySteadySteps)
{
    ControllerRig rig(10);
    rig.controller->togglePlayback();
    std::vector<double> published;
    QObject::connect(rig.controller.get(), &VideoPlaybackController::elapsedChanged,
                     [&](double s) { published.push_back(s); });
    struct Step {
        double playerTime;
        std::optional<double> expected;
    };
    // A reading is published once it is far enough from the last published one: 0.255 is only
    // 0.005 past 0.25 and 0.509 only 0.009 past 0.5, while 0.52 is 0.02 past and goes out. NaN is
    // skipped, and 11 is cut to the duration 10.
    const Step steps[] = {{0.25, 0.25}, {0.255, std::nullopt}, {0.5, 0.5}, {std::nan(""), std::nullopt}, {0.509, std::nullopt},
                          {0.52, 0.52}, {11, 10.0}};
    for (const Step& s : steps) {
        const std::size_t before = published.size();
        rig.player.now = s.playerTime;
        // Each step advances the clock by the same 0.25 seconds, which must bring one published
        // value at most.
        rig.clock->advance(0.25);
        if (s.expected) {
            ASSERT_EQ(published.size(), before + 1) << s.playerTime;
            EXPECT_DOUBLE_EQ(published.back(), *s.expected);
        } else {
            EXPECT_EQ(published.size(), before) << s.playerTime;
        }
    }
}

// While a seek waits or a scrub is on, elapsed() shows the requested place and not the player's,
// which would make the display jump back.
TEST(VideoPlaybackControllerElapsed, PendingSeekAndScrubHoldTheShownPosition)
{
    ControllerRig rig(10);
    rig.controller->togglePlayback();
    rig.controller->seek(7);
    rig.player.now = 1; // the player still reports the old place
    rig.clock->advance(0.05);
    EXPECT_DOUBLE_EQ(rig.controller->elapsed(), 7);
    rig.controller->setScrubbing(true);
    rig.controller->seek(8);
    rig.player.now = 1;
    rig.clock->advance(1);
    EXPECT_DOUBLE_EQ(rig.controller->elapsed(), 8);
}

// The release countdown needs a player that has played and is now paused, without a break, for two
// seconds. Each block uses a fresh rig, so that no countdown carries over.
TEST(VideoPlaybackControllerIdle, ReleasedOnceAfterTwoSecondsPausedOnlyAfterPlaying)
{
    {
        ControllerRig rig(10);
        rig.clock->advance(10);
        EXPECT_EQ(rig.releases, 0) << "a player that never played is kept";
    }
    {
        ControllerRig rig(10);
        rig.controller->togglePlayback();
        rig.clock->advance(5);
        EXPECT_EQ(rig.releases, 0) << "playing";
        rig.controller->togglePlayback();
        rig.clock->advance(1.9);
        EXPECT_EQ(rig.releases, 0);
        // Now 2.1 seconds have passed since the pause, just over the delay. The ten seconds that
        // follow must not bring a second release.
        rig.clock->advance(0.2);
        EXPECT_EQ(rig.releases, 1);
        rig.clock->advance(10);
        EXPECT_EQ(rig.releases, 1);
    }
    {
        ControllerRig rig(10);
        rig.controller->togglePlayback();
        rig.controller->pause();
        rig.clock->advance(1.5);
        rig.controller->togglePlayback(); // resumed within the delay
        rig.clock->advance(1);
        rig.controller->pause();
        // The two pauses add up to three seconds, but neither lasts two: playing in between
        // started the count afresh.
        rig.clock->advance(1.5);
        rig.controller->setScrubbing(true); // a scrub cancels the countdown
        rig.clock->advance(5);
        EXPECT_EQ(rig.releases, 0);
    }
    {
        ControllerRig rig(10);
        rig.controller->togglePlayback();
        rig.controller->pause();
        rig.clock->advance(1.5);
        rig.controller->seek(3); // cancelled, scheduled again once submitted
        // 1.5 + 1.95 seconds of pause without a release show that the seek cancelled the first
        // countdown. The new one starts when the seek is submitted, a little after the request,
        // and so ends within the next 0.2 seconds.
        rig.clock->advance(1.95);
        EXPECT_EQ(rig.releases, 0);
        rig.clock->advance(0.2);
        EXPECT_EQ(rig.releases, 1);
    }
}

// A scrub's final seek is pending until the player answers it, even once
// the player reports the target: the countdown to the release starts only
// then, so a caller that waits for no pending seek sees the release two
// seconds later.
TEST(VideoPlaybackControllerIdle, AScrubHoldsTheCountdownUntilThePlayerAnswersItsSeek)
{
    // A finished and an interrupted seek both count as an answer and start the countdown.
    for (const bool finished : {true, false}) {
        ControllerRig rig(10);
        rig.controller->togglePlayback();
        rig.controller->pause();
        rig.controller->setScrubbing(true);
        rig.controller->seek(4);
        rig.controller->setScrubbing(false);
        EXPECT_DOUBLE_EQ(rig.player.position(), 4) << "the player already reports the target";
        EXPECT_TRUE(rig.controller->hasPendingSeek()) << finished;
        // Longer than the release delay, so only the unanswered seek can be holding the release
        // back.
        rig.clock->advance(2.1);
        EXPECT_EQ(rig.releases, 0) << finished;
        EXPECT_TRUE(rig.controller->hasPendingSeek()) << finished;
        rig.player.completeSeek(finished);
        EXPECT_FALSE(rig.controller->hasPendingSeek()) << finished;
        rig.clock->advance(1.9);
        EXPECT_EQ(rig.releases, 0) << finished;
        rig.clock->advance(0.2);
        EXPECT_EQ(rig.releases, 1) << finished;
    }
}

// Both the seek still waiting to be submitted and the player's signals are cut off. Stopping the
// player would otherwise start the countdown, and ten seconds are enough for the seek and for the
// release.
TEST(VideoPlaybackControllerIdle, InvalidatedControllerHearsNothing)
{
    ControllerRig rig(10);
    rig.controller->togglePlayback();
    rig.controller->seek(3);
    rig.controller->invalidate();
    rig.player.setPlaying(false);
    rig.clock->advance(10);
    EXPECT_TRUE(rig.player.seeks.empty());
    EXPECT_EQ(rig.releases, 0);
    EXPECT_TRUE(rig.controller->isPlaying()) << "status changes no longer reach it";
}

TEST(VideoPlaybackControllerText, ElapsedLabel)
{
    // Seconds are cut off and not rounded, so 59.9 gives 0:59. Hours appear from 3600 on, and the
    // minutes then take two digits: 3723 is one hour, two minutes and three seconds.
    const std::pair<double, const char*> cases[] = {{59.9, "0:59"}, {3600, "1:00:00"}, {0, "0:00"}, {7, "0:07"},
                                                    {750, "12:30"}, {3723, "1:02:03"}};
    for (const auto& [seconds, text] : cases) {
        // The duration of 10000 lies above all the listed positions, so none of them is cut to the
        // end of the clip.
        ControllerRig rig(10000, seconds);
        EXPECT_EQ(rig.controller->elapsedLabel(), QString::fromLatin1(text)) << seconds;
    }
}

TEST(VideoPlaybackControllerMute, ToggleMirrorsThePlayer)
{
    ControllerRig rig(10);
    rig.player.muted = true;
    // Built after the player was muted, so it has to take up a state it did not set itself.
    // toggleMute() must then change the player as well as the controller's own answer.
    VideoPlaybackController controller(rig.player, 10, 2, {}, rig.clock);
    EXPECT_TRUE(controller.isMuted());
    controller.toggleMute();
    EXPECT_FALSE(controller.isMuted());
    EXPECT_FALSE(rig.player.muted);
}
