// The one live embedded player of the process: who owns it, and that a
// player is stopped before its successor is published.
#include "media/youtube_player_coordinator.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quorvel;

namespace {

// Owners A and B, and the log of what ran.
struct SlotScript {
    YouTubePlayerCoordinator slot;
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    QStringList log;

    QUuid owner(char name) const { return name == 'A' ? a : b; }
    QString name(const std::optional<QUuid>& id) const
    {
        if (!id)
            return QStringLiteral("none");
        // An id other than A's reads as "B", so scripts are limited to these two owners.
        return *id == a ? QStringLiteral("A") : QStringLiteral("B");
    }

    SlotScript()
    {
        // The entry reads the id back from the slot instead of taking it from the step, so
        // "publish B" shows that the slot already named B when the signal fired.
        QObject::connect(&slot, &YouTubePlayerCoordinator::activeIDChanged, &slot,
            [this] { log.append(QStringLiteral("publish ") + name(slot.activeID())); });
    }

    // "activate A", "attach A a1", "release B".
    void run(const QString& step)
    {
        // The second word's first letter picks the owner. A step needs its third word only when it
        // attaches.
        const QStringList words = step.split(u' ');
        const QUuid id = owner(words[1].front().toLatin1());
        if (words[0] == QLatin1String("activate")) {
            slot.activate(id);
        } else if (words[0] == QLatin1String("release")) {
            slot.release(id);
        } else {
            const QString action = words[2];
            // The name is captured by value because the stop usually runs in a later step, when
            // this call's local variables are gone.
            const bool accepted = slot.attach(id, [this, action] {
                // The stop runs while the old owner is still the published one.
                log.append(QStringLiteral("unload ") + action + QStringLiteral(" while ") + name(slot.activeID()));
            });
            // Written once attach has returned, so the stop of a replaced player is logged ahead
            // of it: "unload a1 while A", then "a2 attached".
            log.append(action + (accepted ? QStringLiteral(" attached") : QStringLiteral(" refused")));
        }
    }
};

// One row: the steps to run, the complete log they must leave, the final owner's letter or "none",
// and whether a stop action is still held at the end.
struct SlotCase {
    const char* name;
    QStringList steps;
    QStringList log;
    const char* active;
    bool holdsUnload;
};

class YouTubePlayerSlotTable : public ::testing::TestWithParam<SlotCase> {};

TEST_P(YouTubePlayerSlotTable, RunsTheStepsAsTheSlotRules)
{
    const SlotCase& c = GetParam();
    SlotScript script;
    for (const QString& step : c.steps)
        script.run(step);
    // The whole log is compared, so an extra, missing or swapped entry fails the row. This is how
    // the order of stop and publish is tested.
    EXPECT_EQ(script.log, c.log);
    EXPECT_EQ(script.name(script.slot.activeID()), QString::fromLatin1(c.active));
    EXPECT_EQ(script.slot.holdsUnload(), c.holdsUnload);
}

// In the displacement row, "activate B" alone gives two entries: a1 is unloaded while A is still
// published, and only then is B published. A claim with no attached player has nothing to stop, so
// displacing or releasing it logs just the publish. A refused attach must leave the current owner
// as it was.
INSTANTIATE_TEST_SUITE_P(Slot, YouTubePlayerSlotTable,
    ::testing::Values(
        SlotCase { "ActivateFromIdle", { "activate A" }, { "publish A" }, "A", false },
        SlotCase { "AttachWhileClaimed", { "activate A", "attach A a1" }, { "publish A", "a1 attached" }, "A", true },
        SlotCase { "ActivatingTheLiveOwnerAgainChangesNothing", { "activate A", "attach A a1", "activate A" },
            { "publish A", "a1 attached" }, "A", true },
        SlotCase { "DisplacementStopsTheOldPlayerBeforePublishing",
            { "activate A", "attach A a1", "activate B", "attach B b1" },
            { "publish A", "a1 attached", "unload a1 while A", "publish B", "b1 attached" }, "B", true },
        SlotCase { "DisplacingAClaimRunsNothing", { "activate A", "activate B" }, { "publish A", "publish B" }, "B",
            false },
        SlotCase { "StaleAttachIsRefusedAndNeverRun", { "activate A", "activate B", "attach A a1" },
            { "publish A", "publish B", "a1 refused" }, "B", false },
        SlotCase { "AttachWhenIdleIsRefused", { "attach A a1" }, { "a1 refused" }, "none", false },
        SlotCase { "RecreatedViewStopsTheEarlierOne", { "activate A", "attach A a1", "attach A a2" },
            { "publish A", "a1 attached", "unload a1 while A", "a2 attached" }, "A", true },
        SlotCase { "ReleaseStopsThenClears", { "activate A", "attach A a1", "release A" },
            { "publish A", "a1 attached", "unload a1 while A", "publish none" }, "none", false },
        SlotCase { "ReleaseOfAClaim", { "activate A", "release A" }, { "publish A", "publish none" }, "none", false },
        SlotCase { "ReleaseByAnotherOwnerLeavesThePlayer", { "activate A", "attach A a1", "release B" },
            { "publish A", "a1 attached" }, "A", true },
        SlotCase { "ReleaseWhenIdleDoesNothing", { "release A" }, {}, "none", false }),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// The stop calls release for its own owner while the outer release is still under way. That inner
// call must find nothing left to run; if it ran the action again, each run would start another.
TEST(YouTubePlayerSlot, AnActionThatReleasesFromInsideItsStopDoesNotRunTwice)
{
    YouTubePlayerCoordinator slot;
    const QUuid a = QUuid::createUuid();
    int runs = 0;
    slot.activate(a);
    // A refused attach would leave no action to count, so the test ends here if that happens.
    ASSERT_TRUE(slot.attach(a, [&] {
        ++runs;
        slot.release(a);
    }));
    slot.release(a);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(slot.activeID());
}

// Compares addresses, since two separate slots could each let a player live at the same time.
TEST(YouTubePlayerSlot, TheSharedSlotIsOneObject)
{
    EXPECT_EQ(&YouTubePlayerCoordinator::shared(), &YouTubePlayerCoordinator::shared());
}

} // namespace
