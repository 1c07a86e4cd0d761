// The annotation clock follows playback in steps of at least a tenth.
#include "media/canvas_video_playback.h"
#include "media/video_annotation_time_reporter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvel;

// Each report is compared with the clock's last written time, not with the previous report: from
// 2.0, 2.04 and 2.08 change nothing, then 2.1 is written. The comparison needs a little slack for
// rounding, as 5.0 - 4.9 comes out just under 0.1 in doubles and must still count.
TEST(VideoAnnotationTime, ClockMovesOnlyByATenthOrMore)
{
    struct Step {
        double elapsed;
        double clockAfter;
    };
    struct Case {
        const char* name;
        double start;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"small seek stays, larger one moves", 10.0, {{10.05, 10.0}, {10.12, 10.12}}},
        {"playing follows every quarter", 0.0, {{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1.0, 1.0}}},
        {"a slow scrub accumulates", 2.0, {{2.04, 2.0}, {2.08, 2.0}, {2.1, 2.1}, {2.15, 2.1}, {2.2, 2.2}}},
        {"backwards counts as well", 5.0, {{4.95, 5.0}, {4.9, 4.9}}},
        {"not a number is ignored", 3.0, {{std::numeric_limits<double>::quiet_NaN(), 3.0}}},
    };
    for (const Case& c : cases) {
        VideoAnnotationClock clock;
        // The start time is set before the reporter exists, so the first step is measured from it.
        clock.setTime(c.start);
        VideoAnnotationTimeReporter reporter(&clock);
        for (const Step& step : c.steps) {
            reporter.elapsedChanged(step.elapsed);
            EXPECT_DOUBLE_EQ(clock.time(), step.clockAfter) << c.name << " at " << step.elapsed;
        }
    }
}

TEST(VideoAnnotationTime, NothingIsWrittenUntilTheFirstChange)
{
    VideoAnnotationClock clock;
    clock.setTime(7);
    // Attached after setTime(7), so that write is not counted. Creating the reporter must add
    // none, and the report of 0 lies 7 seconds away and adds one.
    QSignalSpy writes(&clock, &VideoAnnotationClock::timeChanged);
    VideoAnnotationTimeReporter reporter(&clock);
    EXPECT_EQ(writes.count(), 0);
    reporter.elapsedChanged(0);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_DOUBLE_EQ(clock.time(), 0);
}

TEST(VideoAnnotationTime, AReporterOutlivingItsClockDoesNothing)
{
    auto* clock = new VideoAnnotationClock;
    VideoAnnotationTimeReporter reporter(clock);
    // The reporter must notice the deletion by itself, since nothing here tells it that the clock
    // is gone.
    delete clock;
    reporter.elapsedChanged(4);
    EXPECT_EQ(reporter.clock(), nullptr);
}
