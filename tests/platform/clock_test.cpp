/*
 * Checks the timer contract of Clock, mostly on ManualClock, where time moves only through
 * advance() and the results are therefore exact. Callbacks record a label, and often the time they
 * saw, in the fixture's list, which the tests compare after advancing. The last test runs
 * SystemClock, whose timers need a running event loop.
 */
#include "platform/clock.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

class ManualClockTest : public ::testing::Test {
protected:
    // Records the label and the clock's time when a timer fires.
    void at(double seconds, const QString& label)
    {
        // The label is captured by value because the callback runs long after this call has
        // returned.
        clock.schedule(seconds, &context, [this, label] { fired.push_back({label, clock.monotonicSeconds()}); });
    }
    QStringList labels() const
    {
        QStringList result;
        for (const auto& [label, time] : fired)
            result.append(label);
        return result;
    }

    // Members are destroyed in reverse order, so the context goes while the clock it has timers on
    // still exists.
    ManualClock clock;
    QObject context;
    std::vector<std::pair<QString, double>> fired;
};

TEST_F(ManualClockTest, AdvanceFiresDueTimersInDueOrder)
{
    at(3, QStringLiteral("c"));
    at(1, QStringLiteral("a"));
    at(2, QStringLiteral("b1"));
    at(2, QStringLiteral("b2")); // same due time: scheduling order
    at(9, QStringLiteral("late"));
    clock.advance(5);
    EXPECT_EQ(labels(), (QStringList{"a", "b1", "b2", "c"}));
    // Each callback sees the clock at its own due time.
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_DOUBLE_EQ(fired[0].second, 1);
    EXPECT_DOUBLE_EQ(fired[3].second, 3);
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), 5);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(ManualClockTest, TimerFiresExactlyAtItsDueTimeNeverEarlier)
{
    at(2, QStringLiteral("due"));
    clock.advance(1.999);
    EXPECT_TRUE(fired.empty());
    clock.advance(0.001);
    EXPECT_EQ(labels(), QStringList{"due"});
}

TEST_F(ManualClockTest, CancelledTimerNeverFires)
{
    at(1, QStringLiteral("kept"));
    // Due at the same moment as "kept", so that one firing proves the cancelled timer's time was
    // reached.
    const Clock::TimerId cancelled = clock.schedule(1, &context, [this] { fired.push_back({QStringLiteral("cancelled"), 0}); });
    clock.cancel(cancelled);
    clock.cancel(cancelled); // twice is harmless
    clock.advance(2);
    EXPECT_EQ(labels(), QStringList{"kept"});
}

TEST_F(ManualClockTest, TimersScheduledByCallbacksFireInTheSameAdvanceWhenDue)
{
    // A debounce that re-arms itself, as a retry loop would.
    clock.schedule(1, &context, [this] {
        fired.push_back({QStringLiteral("first"), clock.monotonicSeconds()});
        // Delays count from the callback's own time, 1, not from the end of the advance, 3.
        // "retry" is due at 2, "immediate" at 1 and "too late" at 11, so "immediate" fires before
        // "retry" although it was scheduled after it, and one timer stays pending.
        at(1, QStringLiteral("retry"));
        at(0, QStringLiteral("immediate"));
        at(10, QStringLiteral("too late"));
    });
    clock.advance(3);
    EXPECT_EQ(labels(), (QStringList{"first", "immediate", "retry"}));
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_DOUBLE_EQ(fired[2].second, 2);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(ManualClockTest, TimerDiesWithItsContext)
{
    auto owner = std::make_unique<QObject>();
    // The callback itself never touches the owner, so only the context's destruction can keep it
    // from firing.
    clock.schedule(1, owner.get(), [this] { fired.push_back({QStringLiteral("orphan"), 0}); });
    owner.reset();
    clock.advance(2);
    EXPECT_TRUE(fired.empty());
}

TEST_F(ManualClockTest, WallClockMovesWithTheMonotonicClock)
{
    const QDateTime start = clock.now();
    EXPECT_EQ(start.timeSpec(), Qt::UTC);
    clock.advance(2.5);
    EXPECT_EQ(start.msecsTo(clock.now()), 2500);
}

TEST(SystemClockTest, ScheduledCallbackRunsAndCancelledOneDoesNot)
{
    SystemClock clock;
    QObject context;
    QStringList fired;
    const Clock::TimerId cancelled = clock.schedule(0, &context, [&] { fired.append(QStringLiteral("cancelled")); });
    clock.cancel(cancelled);
    clock.schedule(0, &context, [&] { fired.append(QStringLiteral("kept")); });
    // The cancelled timer was scheduled first with the same zero delay. Had it survived and fired
    // first, its label would be in the list when the wait ends.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fired.isEmpty(); }));
    EXPECT_EQ(fired, QStringList{"kept"});
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
}

} // namespace
} // namespace quorvel
