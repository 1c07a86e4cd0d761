// A playing video tile against the decoding floor, and the coalescing of a
// minute's scrub.
//
// Decode: a 1080p30 H.264 clip played in real time through the tile's
// player, each new frame converted and drawn scaled into a 1280 × 720
// canvas picture at 60 Hz as the canvas does, against `ffmpeg -benchmark
// -i clip -f null -` decoding the same file as fast as it can. Both report
// CPU seconds (user + system, every thread) per second of video; the goal
// is a ratio ≤ 2 with ≥ 95 % of the source frames painted.
//
// Scrub: a slider dragged for one minute of the injected clock (a move every
// 1/120 s), then a minute of playback: player seeks per second and elapsed
// updates per second.
#include "platform/clock.h"
#include "qt_playback/qt_video_player.h"
#include "playback/video_player_loader.h"
#include "playback/video_playback_controller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cmath>
#include <fstream>

using namespace quorvel;

namespace {

constexpr double kClipSeconds = 6;
constexpr int kClipRate = 30;

double playbackBenchCpu(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double playbackBenchLoad()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

QString playbackBenchClip(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("clip-1080p30.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kClipRate).arg(kClipSeconds),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(kClipSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    ffmpeg.waitForFinished(300000);
    return path;
}

// CPU seconds per second of video of the ffmpeg decoder alone.
double playbackBenchFloor(const QString& clip)
{
    const double before = playbackBenchCpu(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-benchmark"), QStringLiteral("-i"),
                                            clip, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(300000);
    return (playbackBenchCpu(RUSAGE_CHILDREN) - before) / kClipSeconds;
}

struct PlaybackBenchTile {
    double cpuPerSecond = 0;
    double paintedShare = 0;
};

PlaybackBenchTile playbackBenchTile(const QString& clip)
{
    QtVideoPlayer player;
    QImage canvas(1280, 720, QImage::Format_ARGB32_Premultiplied);
    bool fresh = false;
    int painted = 0;
    QObject::connect(&player, &VideoPlayer::frameChanged, [&] { fresh = true; });
    const double before = playbackBenchCpu(RUSAGE_SELF);
    player.load(QUrl::fromLocalFile(clip));
    player.play();
    // The frame clock: at each display refresh, paint only when a new frame came.
    QEventLoop loop;
    QTimer refresh;
    refresh.setTimerType(Qt::PreciseTimer);
    bool started = false;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (player.isPlaying())
            started = true;
        else if (started)
            loop.quit(); // the end
        if (!fresh)
            return;
        fresh = false;
        const QImage frame = player.currentFrame(canvas.size());
        QPainter painter(&canvas);
        painter.drawImage(QRectF(0, 0, 1280, 720), frame);
        ++painted;
    });
    refresh.start(1000 / 60);
    QTimer::singleShot(int((kClipSeconds + 10) * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    PlaybackBenchTile result;
    result.cpuPerSecond = (playbackBenchCpu(RUSAGE_SELF) - before) / kClipSeconds;
    result.paintedShare = painted / (kClipSeconds * kClipRate);
    return result;
}

void BM_PlayingTileBesideFfmpegDecode(benchmark::State& state)
{
    VideoPlayerLoader::chooseBackend();
    QTemporaryDir folder;
    const QString clip = playbackBenchClip(folder);
    for (auto _ : state) {
        const double floor = playbackBenchFloor(clip);
        const PlaybackBenchTile tile = playbackBenchTile(clip);
        state.counters["tile_cpu_per_video_s"] = tile.cpuPerSecond;
        state.counters["ffmpeg_cpu_per_video_s"] = floor;
        state.counters["ratio"] = tile.cpuPerSecond / std::max(1e-6, floor);
        state.counters["frames_painted_share"] = tile.paintedShare;
    }
    state.counters["load_average"] = playbackBenchLoad();
}
BENCHMARK(BM_PlayingTileBesideFfmpegDecode)->Iterations(1)->Unit(benchmark::kSecond);

// A player that answers at once.
class PlaybackBenchPlayer final : public VideoPlayer {
public:
    void load(const QUrl&) override {}
    void unload() override {}
    bool hasMedia() const override { return true; }
    void play() override { setPlaying(true); }
    void pause() override { setPlaying(false); }
    bool isPlaying() const override { return playing; }
    void seek(double seconds, bool, SeekCompletion completion) override
    {
        ++seeks;
        now = seconds;
        if (completion)
            completion(true);
    }
    double position() const override { return now; }
    bool isMuted() const override { return false; }
    void setMuted(bool) override {}
    float volume() const override { return 1; }
    void setVolume(float) override {}
    void setPlaying(bool value)
    {
        if (playing != value) {
            playing = value;
            Q_EMIT playingChanged(value);
        }
    }
    bool playing = false;
    double now = 0;
    int seeks = 0;
};

void BM_ScrubForOneMinute(benchmark::State& state)
{
    for (auto _ : state) {
        auto clock = std::make_shared<ManualClock>();
        PlaybackBenchPlayer player;
        VideoPlaybackController controller(player, 600, 2, {}, clock);
        controller.togglePlayback();
        controller.setScrubbing(true);
        const int moves = 60 * 120;
        for (int i = 0; i < moves; ++i) {
            controller.seek(300 + 200 * std::sin(i / 500.0));
            clock->advance(1.0 / 120);
        }
        controller.setScrubbing(false);
        const int scrubSeeks = player.seeks;

        int elapsedChanges = 0;
        QObject::connect(&controller, &VideoPlaybackController::elapsedChanged, [&] { ++elapsedChanges; });
        if (!player.playing)
            controller.togglePlayback();
        for (int i = 0; i < 60 * 120; ++i) {
            player.now += 1.0 / 120;
            clock->advance(1.0 / 120);
        }
        state.counters["scrub_seeks_per_s"] = scrubSeeks / 60.0;
        state.counters["playing_elapsed_per_s"] = elapsedChanges / 60.0;
    }
}
BENCHMARK(BM_ScrubForOneMinute)->Iterations(1);

} // namespace
