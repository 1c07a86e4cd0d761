/*
 * Makes the Qt Multimedia player behind the plugin's factory interface, handing it the caller's
 * clock.
 */
#include "playback_module/playback_module.h"

#include "qt_playback/qt_video_player.h"

namespace quorvel {

std::unique_ptr<VideoPlayer> PlaybackModule::create(std::shared_ptr<Clock> clock)
{
    return std::make_unique<QtVideoPlayer>(std::move(clock));
}

} // namespace quorvel
