#pragma once

#include "platform/clock.h"
#include "playback/video_player.h"

#include <QString>
#include <QtPlugin>

#include <memory>

namespace quorvel {

// What the playback module offers: players over Qt Multimedia.
class VideoPlayerFactory {
public:
    virtual ~VideoPlayerFactory() = default;
    virtual std::unique_ptr<VideoPlayer> create(std::shared_ptr<Clock> clock) = 0;
};

// Loads the playback module (libquorvel_playback_module.so, beside the
// executable) when the first player is asked for. Qt Multimedia brings the
// audio stack and a dozen codec libraries with it; a start that plays no
// video never maps them. The module stays loaded for the process's life.
class VideoPlayerLoader {
public:
    // Where the module is looked for (tests and benchmarks, whose programs
    // lie elsewhere); empty for beside the executable. A module that was
    // not found is looked for again there.
    static void setDirectory(const QString& directory);
    static QString modulePath();
    static bool loaded();
    // The module's factory, loading it on the first call; null when it
    // cannot be loaded (logged once).
    static VideoPlayerFactory* factory();
    // A player from the module; without the module, one that reports on
    // every load that it cannot play.
    static std::unique_ptr<VideoPlayer> make(std::shared_ptr<Clock> clock);

    // Sets QT_MEDIA_BACKEND to "ffmpeg" unless the user chose one, and logs
    // the choice; call before the first player exists.
    static void chooseBackend();
    static QString backendName();
};

} // namespace quorvel

#define QuorvelVideoPlayerFactory_iid "com.quorvel.canvas.VideoPlayerFactory/1"
Q_DECLARE_INTERFACE(quorvel::VideoPlayerFactory, QuorvelVideoPlayerFactory_iid)
