#include "canvas_engine/canvas_frame_clock.h"
#include "engine_test_support.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

using namespace quorvel;
using quorvel::enginetest::ScriptedTicks;

namespace {

void deliverQueued()
{
    QCoreApplication::sendPostedEvents();
}

struct ClockFixture : ::testing::Test {
    ScriptedTicks* ticks = new ScriptedTicks;
    CanvasFrameClock clock{std::unique_ptr<CanvasFrameTickSource>(ticks)};
    std::vector<double> steps;
    CanvasFrameClock::Callback record = [this](double dt) { steps.push_back(dt); };
};

TEST_F(ClockFixture, FirstTickCarriesASixtiethThenTheOutputTimeDifference)
{
    clock.start(record);
    ticks->refresh(10.0);
    deliverQueued();
    ticks->refresh(10.25);
    deliverQueued();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], 1.0 / 60.0);
    EXPECT_EQ(steps[1], 0.25);
}

TEST_F(ClockFixture, StartWhileRunningOnlyReplacesTheCallback)
{
    clock.start(record);
    ticks->refresh(1.0);
    deliverQueued();
    std::vector<double> other;
    clock.start([&](double dt) { other.push_back(dt); });
    EXPECT_EQ(ticks->starts, 1);
    ticks->refresh(1.5);
    deliverQueued();
    EXPECT_EQ(steps.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_DOUBLE_EQ(other[0], 0.5);
}

TEST_F(ClockFixture, AtMostOneTickIsPending)
{
    clock.start(record);
    ticks->refresh(1.0);
    ticks->refresh(1.1); // dropped: the first is still queued
    EXPECT_TRUE(clock.tickPending());
    deliverQueued();
    ASSERT_EQ(steps.size(), 1u);
    ticks->refresh(1.2);
    deliverQueued();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_DOUBLE_EQ(steps[1], 0.2); // spans the skipped refresh
}

TEST_F(ClockFixture, TicksQueuedBeforeAStopAreDiscardedAfterARestart)
{
    clock.start(record);
    ticks->refresh(1.0);
    clock.stop();
    clock.start(record);
    deliverQueued(); // the stale tick
    EXPECT_TRUE(steps.empty());
    ticks->refresh(2.0);
    deliverQueued();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], 1.0 / 60.0); // the stale tick set no previous time
}

TEST(CanvasFrameClock, StopAfterAFailedStartDropsTheCallback)
{
    CanvasFrameClock clock(std::make_unique<ScriptedTicks>(false));
    clock.start([](double) {});
    EXPECT_FALSE(clock.isRunning());
    EXPECT_TRUE(clock.hasCallback());
    const quint64 before = clock.generation();
    clock.stop();
    EXPECT_FALSE(clock.hasCallback());
    EXPECT_EQ(clock.generation(), before + 1);
}

TEST(CanvasFrameClock, ATickQueuedForADestroyedClockDoesNothing)
{
    int calls = 0;
    auto* ticks = new ScriptedTicks;
    auto clock = std::make_unique<CanvasFrameClock>(std::unique_ptr<CanvasFrameTickSource>(ticks));
    clock->start([&](double) { ++calls; });
    ticks->refresh(1.0);
    clock.reset();
    deliverQueued();
    EXPECT_EQ(calls, 0);
}

// The refresh source on a manual clock: ticks fall on the refresh grid and
// carry the time of the frame about to be shown.
TEST(ClockFrameTickSource, TicksOnTheRefreshGridFromTheInjectedClock)
{
    auto time = std::make_shared<ManualClock>();
    CanvasFrameClock clock(std::make_unique<ClockFrameTickSource>(time, 50));
    std::vector<double> steps;
    clock.start([&](double dt) { steps.push_back(dt); });
    for (int i = 0; i < 3; ++i) {
        time->advance(0.02);
        deliverQueued();
    }
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], 1.0 / 60.0);
    EXPECT_NEAR(steps[1], 0.02, 1e-12);
    EXPECT_NEAR(steps[2], 0.02, 1e-12);

    // A main thread that falls behind: refreshes pile up on the clock but
    // only one tick is delivered, spanning them all.
    time->advance(0.1);
    deliverQueued();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_NEAR(steps[3], 0.02, 1e-12); // only the first refresh got through...
    time->advance(0.02);
    deliverQueued();
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_NEAR(steps[4], 0.1, 1e-12); // ...and the next spans the skipped ones

    clock.stop();
    EXPECT_EQ(time->pendingTimers(), 0u) << steps.size();
    time->advance(1);
    deliverQueued();
    EXPECT_EQ(steps.size(), 5u);
}

} // namespace
