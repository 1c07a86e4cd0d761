// A frame of 200 font tiles while zooming, next to the same tiles with their
// specimen drawn by QPainter::drawText in the system's copy of the font.
#include "elements/font_importer.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace quorvel {
namespace {

constexpr int kTileBenchCount = 200;

// Parses the font afresh on each call; the benchmarks call it before their timed loops, so reading
// and parsing stay out of the measured time.
FontElementData tileBenchRecord()
{
    QFile file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    file.open(QIODevice::ReadOnly);
    return FontImporter::parse(file.readAll());
}

QRectF tileBenchRect(int i, double zoom)
{
    // Twenty tiles to a row with a gap of 10 units: at zoom 0.5, tile 45 is in column 5 of row 2,
    // at (925, 270), 180 by 130. At the larger zooms part of the grid lies outside the 1600 by
    // 1000 frame.
    return QRectF((i % 20) * 370 * zoom, (i / 20) * 270 * zoom, 360 * zoom, 260 * zoom);
}

void BM_FontTilesFrame(benchmark::State& state)
{
    const FontElementData font = tileBenchRecord();
    QImage frame(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    {
        // The inner scope ends this painter before events are processed below.
        QPainter warm(&frame);
        FontTile::paint(warm, tileBenchRect(0, 1), 1, font, QStringLiteral("tile-bench"));
    }
    // Timing starts only once the shared source has nothing left to resolve; processing events
    // here lets pending work on this thread finish.
    while (FontSpecimenSource::shared().isResolving())
        QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Forty zoom steps from 0.20 to 0.59, then round again: step 45 gives 0.25.
        const double zoom = 0.2 + (step++ % 40) * 0.01;
        QPainter painter(&frame);
        for (int i = 0; i < kTileBenchCount; ++i)
            FontTile::paint(painter, tileBenchRect(i, zoom), zoom, font, QStringLiteral("tile-bench"));
    }
}
BENCHMARK(BM_FontTilesFrame)->Unit(benchmark::kMillisecond);

// The specimens alone: the engine's cached outlines filled as one path per
// tile, next to drawText below.
void BM_FontSpecimensFrame(benchmark::State& state)
{
    const FontElementData font = tileBenchRecord();
    QImage frame(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const double zoom = 0.2 + (step++ % 40) * 0.01;
        QPainter painter(&frame);
        for (int i = 0; i < kTileBenchCount; ++i) {
            const QRectF rect = FontTile::specimenRect(tileBenchRect(i, zoom), zoom);
            // The same fill as in the drawText benchmark, so the two differ only in how the text
            // is drawn.
            painter.fillRect(rect, QColor(250, 249, 246));
            FontTile::paintSpecimen(painter, rect, zoom, font, QStringLiteral("tile-bench"));
        }
    }
}
BENCHMARK(BM_FontSpecimensFrame)->Unit(benchmark::kMillisecond);

void BM_DrawTextTilesFrame(benchmark::State& state)
{
    const FontElementData font = tileBenchRecord();
    QImage frame(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const double zoom = 0.2 + (step++ % 40) * 0.01;
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < kTileBenchCount; ++i) {
            const QRectF rect = FontTile::specimenRect(tileBenchRect(i, zoom), zoom);
            painter.fillRect(rect, QColor(250, 249, 246));
            QFont specimen(QStringLiteral("DejaVu Sans"));
            // Whole pixels only, so nearby zooms can share a size: 0.20 gives 9.6 and 0.21 gives
            // 10.08, both 10. Qt needs a size above zero, hence the lower bound.
            specimen.setPixelSize(std::max(1, int(std::lround(48 * zoom))));
            painter.setFont(specimen);
            painter.setPen(QColor(48, 54, 61));
            painter.drawText(rect, Qt::TextWordWrap, font.settings.text);
        }
    }
}
BENCHMARK(BM_DrawTextTilesFrame)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel
