// Image import and posters, side by side with libvips' own thumbnailer.
//
// - Header check and 512-pixel poster of a 24-megapixel JPEG and PNG, wall
//   time and peak memory, against `vipsthumbnail` on the same file (a whole
//   process, so its time includes its start-up: the ratio is the fair upper
//   bound of ours).
// - 64 images imported through the two-wide import queue, against decoding
//   the same files one after another with QImage (the plain way).
// - Poster cache hits on a zoom sweep over 500 images, against tiers chosen
//   without hysteresis.
#include "media/canvas_image_decoder.h"
#include "media/canvas_import.h"
#include "media/ordered_gate.h"

#include <QGuiApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

using namespace quorvel;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A 24-megapixel photograph-like picture: smooth gradients with detail, so
// both encoders work as they would on a real photo.
QImage photo()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(0.5, QColor(220, 180, 90));
    gradient.setColorAt(1, QColor(40, 120, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 3));
    for (int i = 0; i < 400; ++i)
        painter.drawEllipse(QPointF((i * 733) % 6000, (i * 389) % 4000), 20 + i % 180, 10 + i % 90);
    return image;
}

const QString& photoFile(const char* format)
{
    static QHash<QString, QString> files;
    const QString key = QString::fromLatin1(format);
    if (!files.contains(key)) {
        const QString path = scratch().filePath(QStringLiteral("photo.") + key);
        QImageWriter writer(path, format);
        writer.setQuality(90);
        writer.write(photo());
        files.insert(key, path);
    }
    return files[key];
}

// Peak resident memory of this process since the last reset, in MiB.
void resetPeakMemory()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
        ::close(fd);
    }
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

void ourPoster(benchmark::State& state, const char* format)
{
    const QString path = photoFile(format);
    double peak = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const auto image = CanvasImageImporter::image(QUrl::fromLocalFile(path));
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.fileURL = QUrl::fromLocalFile(path);
        const auto poster = CanvasImageDecoder::decode(asset, 512);
        benchmark::DoNotOptimize(image);
        benchmark::DoNotOptimize(poster);
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
}

// Runs vipsthumbnail under GNU time, which reports the peak memory of the
// thumbnailer alone (a child started from this process would inherit this
// process's high-water mark).
void vipsPoster(benchmark::State& state, const char* format)
{
    const QString path = photoFile(format);
    const QString output = scratch().filePath(QStringLiteral("vips-%s.jpg"));
    const QString report = scratch().filePath(QStringLiteral("vips-peak.txt"));
    double peak = 0;
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), report,
                                                        QStringLiteral("vipsthumbnail"), path, QStringLiteral("-s"),
                                                        QStringLiteral("512"), QStringLiteral("-o"), output});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("vipsthumbnail under /usr/bin/time failed");
            return;
        }
        QFile file(report);
        if (file.open(QIODevice::ReadOnly))
            peak = std::max(peak, file.readAll().trimmed().split('\n').last().toDouble() / 1024);
    }
    state.counters["peak_MiB"] = peak;
}

void BM_PosterJPEG24MP_Ours(benchmark::State& state) { ourPoster(state, "jpeg"); }
void BM_PosterJPEG24MP_Vipsthumbnail(benchmark::State& state) { vipsPoster(state, "jpeg"); }
void BM_PosterPNG24MP_Ours(benchmark::State& state) { ourPoster(state, "png"); }
void BM_PosterPNG24MP_Vipsthumbnail(benchmark::State& state) { vipsPoster(state, "png"); }
BENCHMARK(BM_PosterJPEG24MP_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PosterJPEG24MP_Vipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PosterPNG24MP_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PosterPNG24MP_Vipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const QList<QUrl>& sixtyFourImages()
{
    static QList<QUrl> urls;
    if (urls.isEmpty()) {
        const QImage picture = photo().scaled(1600, 1067);
        for (int i = 0; i < 64; ++i) {
            const QString path = scratch().filePath(QStringLiteral("import-%1.jpg").arg(i));
            picture.save(path, "JPEG", 85);
            urls.append(QUrl::fromLocalFile(path));
        }
    }
    return urls;
}

void BM_Import64Images_Queue(benchmark::State& state)
{
    const QList<QUrl>& urls = sixtyFourImages();
    for (auto _ : state) {
        bool done = false;
        qsizetype count = 0;
        CanvasImageImporter::importFiles(urls, [&](QList<CanvasImportedContent> contents, QStringList) {
            count = contents.size();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (count != 64)
            state.SkipWithError("not every image imported");
    }
}

void BM_Import64Images_SequentialQImage(benchmark::State& state)
{
    const QList<QUrl>& urls = sixtyFourImages();
    for (auto _ : state) {
        for (const QUrl& url : urls) {
            QImage image(url.toLocalFile());
            benchmark::DoNotOptimize(image);
        }
    }
}
BENCHMARK(BM_Import64Images_Queue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Import64Images_SequentialQImage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Zoom from 0.1 to 2.5 and back over a board of 500 cards of 300 x 200
// points; at each step the cards in view (about 60 at zoom 1, all 500 when
// zoomed far out) ask for their poster. `hysteresis` picks the tiers the
// tile uses, otherwise the nearest tier at each step.
void zoomSweep(benchmark::State& state, bool hysteresis)
{
    QList<CanvasImageAsset> assets;
    QBuffer buffer;
    QImage(64, 48, QImage::Format_RGB32).save(&buffer, "PNG");
    for (int i = 0; i < 500; ++i) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = buffer.data();
        assets.append(asset);
    }
    QList<double> zooms;
    for (double z = 0.1; z < 2.5; z *= 1.1)
        zooms.append(z);
    for (qsizetype i = zooms.size() - 1; i >= 0; --i)
        zooms.append(zooms[i]);
    double hits = 0;
    double requests = 0;
    double decodes = 0;
    for (auto _ : state) {
        OrderedGate gate(2);
        CanvasImageDecoder decoder(gate);
        QList<int> limits(assets.size(), 0);
        QList<int> fullSizes(assets.size(), 0); // a picture's own size, once a poster told it
        QList<bool> shown(assets.size(), false);
        for (double zoom : zooms) {
            const double requested = 300 * zoom * 2;
            const qsizetype inView = std::min<qsizetype>(assets.size(), qsizetype(std::ceil(60 / (zoom * zoom))));
            // Cards are numbered outwards from the centre of the view; the
            // view paints the outer ones first. A tile asks again only when
            // it comes into view or its tier changes, as the image tile does.
            for (qsizetype i = assets.size() - 1; i >= 0; --i) {
                if (i >= inView) {
                    shown[i] = false;
                    continue;
                }
                int& limit = limits[i];
                // As the tile does: never past the picture's own size.
                const int full = fullSizes[i];
                const double needed = full > 0 ? std::min(requested, double(full)) : requested;
                const int held = full > 0 ? std::min(limit, full) : limit;
                const int next = (!shown[i] || !hysteresis) ? CanvasImageDecodeKey::initialPixelLimit(needed)
                                                            : CanvasImageDecodeKey::nextPixelLimit(held, needed);
                if (shown[i] && (next == held || (full > 0 && next >= full && limit >= full)))
                    continue;
                shown[i] = true;
                limit = next;
                const CanvasImageDecodeKey key(assets[i], limit);
                hits += decoder.isCached(key) ? 1 : 0;
                requests += 1;
                auto poster = decoder.load(assets[i], key);
                poster.waitForFinished();
                if (poster.result())
                    fullSizes[i] = poster.result()->fullPixelSize;
            }
        }
        decodes += double(decoder.decodesStarted());
    }
    state.counters["requests"] = requests;
    state.counters["decodes"] = decodes;    state.counters["hit_ratio"] = hits / requests;
}

void BM_ZoomSweep500_Tiered(benchmark::State& state) { zoomSweep(state, true); }
void BM_ZoomSweep500_NoHysteresis(benchmark::State& state) { zoomSweep(state, false); }
BENCHMARK(BM_ZoomSweep500_Tiered)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ZoomSweep500_NoHysteresis)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
