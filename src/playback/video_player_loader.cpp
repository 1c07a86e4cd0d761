#include "playback/video_player_loader.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPluginLoader>

#include <cmath>

namespace quorvel {

namespace {

// `tried` with a null `factory` means a failed attempt: later calls return null without loading or
// logging again until `setDirectory` clears the flag.
struct VideoPlayerModule {
    QString directory;
    bool tried = false;
    VideoPlayerFactory* factory = nullptr;
};

VideoPlayerModule& videoPlayerModule()
{
    static VideoPlayerModule module;
    return module;
}

// Stands in for the module's player when the module cannot be loaded: the
// tile shows its failure state instead of a player that never starts.
class UnavailableVideoPlayer final : public VideoPlayer {
public:
    void load(const QUrl&) override
    {
        loaded_ = true;
        // Queued so that the signal comes after `load` has returned. `VideoTile::play` builds its
        // controller on the player right after `load`, and its failure handler tears the player
        // down, which must not happen in between.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT failed(QStringLiteral("The video playback module is not available")); },
            Qt::QueuedConnection);
    }
    void unload() override { loaded_ = false; }
    bool hasMedia() const override { return loaded_; }
    void play() override { }
    void pause() override { }
    bool isPlaying() const override { return false; }
    void seek(double, bool, SeekCompletion completion) override
    {
        if (completion)
            QMetaObject::invokeMethod(this, [completion] { completion(false); }, Qt::QueuedConnection);
    }
    // NaN makes `VideoTile::stop` keep the resume position it already has.
    double position() const override { return std::nan(""); }
    bool isMuted() const override { return muted_; }
    void setMuted(bool muted) override { muted_ = muted; }
    float volume() const override { return volume_; }
    void setVolume(float volume) override { volume_ = volume; }

private:
    bool loaded_ = false;
    bool muted_ = false;
    float volume_ = 1.0f;
};

} // namespace

void VideoPlayerLoader::setDirectory(const QString& directory)
{
    VideoPlayerModule& module = videoPlayerModule();
    module.directory = directory;
    // A module not found is looked for again in the new place.
    if (!module.factory)
        module.tried = false;
}

QString VideoPlayerLoader::modulePath()
{
    const QString& directory = videoPlayerModule().directory;
    return QDir(directory.isEmpty() ? QCoreApplication::applicationDirPath() : directory)
        .filePath(QStringLiteral("libquorvel_playback_module.so"));
}

bool VideoPlayerLoader::loaded()
{
    return videoPlayerModule().factory != nullptr;
}

VideoPlayerFactory* VideoPlayerLoader::factory()
{
    VideoPlayerModule& module = videoPlayerModule();
    if (module.tried)
        return module.factory;
    module.tried = true;
    // The loader is never deleted: the module stays for the process's life.
    auto* loader = new QPluginLoader(modulePath());
    // The cast gives null both when the library does not load and when its root object lacks the
    // factory interface.
    module.factory = qobject_cast<VideoPlayerFactory*>(loader->instance());
    if (!module.factory)
        qCWarning(lcCanvas, "The video playback module could not be loaded: %s", qUtf8Printable(loader->errorString()));
    return module.factory;
}

std::unique_ptr<VideoPlayer> VideoPlayerLoader::make(std::shared_ptr<Clock> clock)
{
    if (VideoPlayerFactory* made = factory())
        return made->create(std::move(clock));
    return std::make_unique<UnavailableVideoPlayer>();
}

void VideoPlayerLoader::chooseBackend()
{
    // An empty variable counts as unset here, just as `backendName` reports it as "default".
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qCInfo(lcCanvas) << "Video playback backend:" << backendName();
}

QString VideoPlayerLoader::backendName()
{
    const QByteArray chosen = qgetenv("QT_MEDIA_BACKEND");
    return chosen.isEmpty() ? QStringLiteral("default") : QString::fromLatin1(chosen);
}

} // namespace quorvel
