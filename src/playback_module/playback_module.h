#pragma once

#include "playback/video_player_loader.h"

#include <QObject>

namespace quorvel {

// The entry of the playback module that the application loads on its first
// video played.
class PlaybackModule final : public QObject, public VideoPlayerFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuorvelVideoPlayerFactory_iid)
    Q_INTERFACES(quorvel::VideoPlayerFactory)
public:
    std::unique_ptr<VideoPlayer> create(std::shared_ptr<Clock> clock) override;
};

} // namespace quorvel
