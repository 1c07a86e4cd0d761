#include "media/video_annotation_time_reporter.h"

#include "media/canvas_video_playback.h"

#include <cmath>

namespace quorvel {

VideoAnnotationTimeReporter::VideoAnnotationTimeReporter(VideoAnnotationClock* clock, QObject* parent)
    : QObject(parent)
    , clock_(clock)
{
}

bool VideoAnnotationTimeReporter::moves(double clockTime, double elapsed)
{
    if (!std::isfinite(elapsed))
        return false;
    // Positions arrive as sums of binary fractions: 10.0 → 10.1 must count
    // as a tenth, not as 0.09999….
    return std::abs(elapsed - clockTime) >= kThreshold - 1e-9;
}

void VideoAnnotationTimeReporter::elapsedChanged(double elapsed)
{
    if (clock_ && moves(clock_->time(), elapsed))
        clock_->setTime(elapsed);
}

} // namespace quorvel
