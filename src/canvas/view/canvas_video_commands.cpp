/*
 * Creates one clock per video on first request, owned by the commands object, and signals
 * listeners only when a time really changes.
 */
#include "canvas/view/canvas_video_commands.h"

namespace quorvel {

void VideoAnnotationClock::setTime(double time)
{
    if (time == time_)
        return;
    time_ = time;
    Q_EMIT timeChanged();
}

VideoAnnotationClock* CanvasVideoCommands::annotationClock(const QUuid& id)
{
    VideoAnnotationClock*& clock = clocks_[id];
    if (!clock)
        clock = new VideoAnnotationClock(this);
    return clock;
}

} // namespace quorvel
