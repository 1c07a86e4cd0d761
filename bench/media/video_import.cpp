// Peak memory of importing a video, each import in a child process of its
// own under GNU time (a child started from this process would otherwise
// inherit nothing of ours, but the figure must be the import's alone).
//
// Side by side in one run: a normal one-second 1080p H.264 MP4 (the floor)
// against one-second QuickTime movies holding one crafted MJPEG frame of
// 16000 x 16000 pixels (refused before decoding) and of exactly 10000 x 10000
// pixels (the largest accepted; its poster decodes at an eighth of the size).
// Each reports its peak, the floor's peak and the ratio.
//
// The child mode: `bench_video_import --import-video <file>` imports one
// file and prints "imported" or "refused".
#include "media/canvas_video_importer.h"
#include "media/crafted_video.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace quorvel;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString normalClip()
{
    static const QString path = [] {
        const QString made = scratch().filePath(QStringLiteral("normal-1080p.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=25"), QStringLiteral("-t"), QStringLiteral("1"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), made});
        ffmpeg.waitForFinished(120000);
        return ffmpeg.exitCode() == 0 ? made : QString();
    }();
    return path;
}

QString craftedMovie(int edge)
{
    const QString path = scratch().filePath(QStringLiteral("mjpeg-%1.mov").arg(edge));
    if (!QFile::exists(path) && !testing::writeMJPEGMovie(path, edge, edge))
        return {};
    return path;
}

struct ChildImport {
    double peakMiB = 0;
    QString outcome;
};

ChildImport importInChild(const QString& file)
{
    const QString report = scratch().filePath(QStringLiteral("peak.txt"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_CACHE_HOME"), scratch().filePath(QStringLiteral("cache")));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), report,
                                                  QCoreApplication::applicationFilePath(), QStringLiteral("--import-video"), file});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    ChildImport result;
    result.outcome = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QFile peak(report);
    if (peak.open(QIODevice::ReadOnly))
        result.peakMiB = peak.readAll().trimmed().split('\n').last().toDouble() / 1024;
    return result;
}

void peakAgainstNormal(benchmark::State& state, const QString& crafted, const char* expected)
{
    const QString normal = normalClip();
    if (normal.isEmpty() || crafted.isEmpty()) {
        state.SkipWithError("could not make the videos");
        return;
    }
    double peak = 0;
    double floor = 0;
    for (auto _ : state) {
        const ChildImport ours = importInChild(crafted);
        const ChildImport base = importInChild(normal);
        if (ours.outcome != QLatin1String(expected) || base.outcome != QLatin1String("imported")) {
            state.SkipWithError("unexpected import outcome");
            return;
        }
        peak = std::max(peak, ours.peakMiB);
        floor = std::max(floor, base.peakMiB);
    }
    state.counters["peak_MiB"] = peak;
    state.counters["normal_1080p_MiB"] = floor;
    state.counters["ratio"] = floor > 0 ? peak / floor : 0;
}

void BM_PeakMemory_Normal1080pMP4(benchmark::State& state) { peakAgainstNormal(state, normalClip(), "imported"); }
void BM_PeakMemory_MJPEG16000x16000Mov(benchmark::State& state) { peakAgainstNormal(state, craftedMovie(16000), "refused"); }
void BM_PeakMemory_MJPEG10000x10000Mov(benchmark::State& state) { peakAgainstNormal(state, craftedMovie(10000), "imported"); }
BENCHMARK(BM_PeakMemory_Normal1080pMP4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PeakMemory_MJPEG16000x16000Mov)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PeakMemory_MJPEG10000x10000Mov)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int importOne(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<CanvasVideoAsset> asset = CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    std::puts(asset ? "imported" : "refused");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--import-video") == 0)
        return importOne(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
