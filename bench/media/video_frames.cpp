// Video stills, captures and posters, each beside the standard command-line
// tool doing the same work in one run (load average reported with them):
//  - a 640-pixel still after a seek (loose) against `ffmpeg -ss T -i f
//    -frames:v 1` scaled to 640 into raw pixels;
//  - an exact capture of a 3840 x 2160 frame encoded as PNG against
//    `ffmpeg -ss T -i f -frames:v 1 out.png`;
//  - 200 posters scrolled into view through the poster decoder (its gate of
//    2, its cache cleared by a fresh decoder) against `vipsthumbnail -s 640`
//    over the same 200 files.
#include "../support/beside_floor.h"
#include "media/ordered_gate.h"
#include "media/video_frame_capture.h"
#include "media/video_paused_frame_decoder.h"
#include "media/video_poster_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace quorvel;

namespace {

// Measures a video still, an exact frame capture and a batch of posters, each beside a
// command-line tool doing comparable work. The helpers make the clips with ffmpeg and the posters
// with QImage, keep them in one temporary directory and reuse them on later calls. Each benchmark
// prepares its input first, then gives bench::besideFloor two lambdas, the in-process code and the
// tool run as a child process, and adds the load average at the end.
QTemporaryDir& videoFramesScratch()
{
    static QTemporaryDir dir;
    return dir;
}

bool videoFramesRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // The tool's error output goes straight to the console, so a failed ffmpeg or vipsthumbnail
    // run shows its reason there.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // The wait gives up after five minutes and also fails if the program could not start. The exit
    // status is checked before the exit code, because the code means nothing after a crash.
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A clip of the test pattern with a key frame every two seconds, so a seek
// to 1.5 s decodes 45 frames forward from its key frame.
QString videoFramesClip(const QString& size)
{
    const QString path = videoFramesScratch().filePath(QStringLiteral("clip-%1.mp4").arg(size));
    // The size is part of the file name, so the 1920x1080 and 3840x2160 clips are each encoded
    // once and then found here.
    if (QFile::exists(path))
        return path;
    const bool made = videoFramesRun(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=%1:rate=30:duration=3").arg(size), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), path});
    // An empty path reports the failure; both clip benchmarks test for it and skip.
    return made ? path : QString();
}

void videoFramesLoad(benchmark::State& state)
{
    double load[1] = {0};
    // getloadavg returns how many samples it filled in, or -1, so the counter is left out when
    // there is no figure.
    if (getloadavg(load, 1) == 1)
        state.counters["load_avg_1m"] = load[0];
}

// Shared by the still and the capture. At 30 frames per second it is frame 45, well past the key
// frame at 0, so neither can be answered by the key frame alone.
constexpr double kSeekTime = 1.5;

void BM_StillAfterSeek640(benchmark::State& state)
{
    const QString clip = videoFramesClip(QStringLiteral("1920x1080"));
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // QString::number writes a dot in every locale, giving the "1.5" that ffmpeg can parse.
    const QString seek = QString::number(kSeekTime);
    bench::besideFloor(
        state,
        [&] {
            const QImage still = VideoPausedFrameDecoder::decode(clip, kSeekTime, 640, false);
            benchmark::DoNotOptimize(still.constBits());
        },
        [&] {
            // With -ss before -i, ffmpeg seeks in the input rather than decoding everything from
            // the start. The -2 keeps the aspect ratio with an even height, so 1920 x 1080 becomes
            // 640 x 360, and /dev/null keeps disk writes out of the run.
            videoFramesRun(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), seek, QStringLiteral("-i"), clip,
                            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"), QStringLiteral("scale=640:-2"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("rgba"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                            QStringLiteral("-y"), QStringLiteral("/dev/null")});
        });
    videoFramesLoad(state);
}
// Real time is needed because the CPU time of a child process is not counted as this process's
// own.
BENCHMARK(BM_StillAfterSeek640)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ExactCapturePng(benchmark::State& state)
{
    const QString clip = videoFramesClip(QStringLiteral("3840x2160"));
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const QString seek = QString::number(kSeekTime);
    const QString out = videoFramesScratch().filePath(QStringLiteral("ffmpeg-frame.png"));
    bench::besideFloor(
        state,
        [&] {
            // Decoding and PNG encoding share one lambda, since the single ffmpeg command also
            // does both.
            const QImage frame = VideoPausedFrameDecoder::decode(clip, kSeekTime, VideoFrameCapture::kCapturePixels, true);
            const std::optional<VideoCapturedFrame> png = VideoFrameCapture::encode(frame);
            benchmark::DoNotOptimize(png);
        },
        [&] {
            videoFramesRun(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), seek,
                                                      QStringLiteral("-i"), clip, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                      QStringLiteral("-y"), out});
        });
    videoFramesLoad(state);
}
BENCHMARK(BM_ExactCapturePng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 200 distinct 1280 x 720 JPEG posters.
QStringList videoFramesPosters()
{
    static QStringList files;
    if (!files.isEmpty())
        return files;
    const QString folder = videoFramesScratch().filePath(QStringLiteral("posters"));
    QDir().mkpath(folder);
    for (int i = 0; i < 200; ++i) {
        QImage image(1280, 720, QImage::Format_RGB32);
        // 37 and 360 have no common factor, so the 200 hues all differ; poster 10, for example,
        // gets 370 % 360 = 10.
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, 6));
        for (int k = 0; k < 12; ++k)
            painter.drawLine(0, k * 60 + i % 60, 1280, 720 - k * 60);
        // The painter must let go of the image before it is saved.
        painter.end();
        const QString file = QDir(folder).filePath(QStringLiteral("poster-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        image.save(file, "JPEG", 85);
        files << file;
    }
    return files;
}

void BM_PostersScrolledIntoView(benchmark::State& state)
{
    const QStringList posters = videoFramesPosters();
    const QString thumbs = videoFramesScratch().filePath(QStringLiteral("thumbs"));
    QDir().mkpath(thumbs);
    bench::besideFloor(
        state,
        [&] {
            // A new gate and decoder on each run start with no posters from the run before. The
            // gate is declared first so that it outlives the decoder using it.
            OrderedGate gate(2);
            VideoPosterDecoder decoder(gate);
            int answered = 0;
            for (const QString& file : posters)
                decoder.image(QUuid::createUuid(), std::nullopt, QUrl::fromLocalFile(file), QCoreApplication::instance(),
                              [&answered](QImage) { ++answered; });
            // The callbacks write to the local counter by reference, so the lambda must not return
            // before all 200 have answered. Processing events here lets answers delivered through
            // the event loop arrive, and waiting for more avoids spinning.
            while (answered < posters.size())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        },
        [&] {
            // One process handles all 200 files, so its start-up is paid once. vipsthumbnail
            // replaces %s with each input's base name, which keeps the outputs apart.
            videoFramesRun(QStringLiteral("vipsthumbnail"),
                           QStringList{QStringLiteral("-s"), QStringLiteral("640"), QStringLiteral("-o"), thumbs + QStringLiteral("/%s.jpg")}
                               + posters);
        });
    state.counters["posters"] = posters.size();
    videoFramesLoad(state);
}
BENCHMARK(BM_PostersScrolledIntoView)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
