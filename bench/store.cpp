// Board store speed: one commit on a large board, a save of a board with
// many assets (hard-linked), and the first opening of such a board.
#include "document/canvas_element.h"
#include "store/board_store.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

// Created on the first call, which main makes while setting the environment, and removed with its
// contents when static objects are destroyed at exit.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The random UUID in the file name keeps packages apart when the library calls the same benchmark
// function more than once to settle its iteration count.
QString newPackage(const QString& name)
{
    const QString path = scratch().filePath(name + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".quorvel"));
    BoardStore::createEmpty(path, QUuid::createUuid(), name);
    return path;
}

QList<CanvasElement> notes(int count)
{
    QList<CanvasElement> elements;
    // A hundred notes to a row: note 250 lands at x = 50 * 220 = 11000, y = 2 * 140 = 280.
    for (int i = 0; i < count; ++i)
        elements.append(CanvasElement(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i,
                                      CanvasElementKind::note(QStringLiteral("note %1").arg(i))));
    return elements;
}

QList<CanvasElement> images(int count)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i) {
        QImage image(16, 16, QImage::Format_RGB32);
        // Red and green together encode the index (300 gives 44 and 1), so up to 65,536 images
        // differ in content and none can pass for a copy of another.
        image.fill(qRgb(i % 256, (i / 256) % 256, 7));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = bytes;
        asset.pixelSize = QSizeF(16, 16);
        elements.append(CanvasElement(QPointF((i % 40) * 200.0, (i / 40) * 200.0), QSizeF(180, 180), i, CanvasElementKind::image(asset)));
    }
    return elements;
}

void CommitMovedElementOf10000(benchmark::State& state)
{
    auto store = BoardStore::open(newPackage(QStringLiteral("Commit")));
    QList<CanvasElement> elements = notes(10000);
    qint64 serial = 0;
    // The first commit of all the notes stays outside the timed loop, which then measures commits
    // where a single element differs.
    store->commit(elements, ++serial, QUuid());
    for (auto _ : state) {
        // The index uses the serial before it is raised: the first pass moves element 1, and
        // serial 10000 wraps to element 0.
        elements[static_cast<qsizetype>(serial % 10000)].position += QPointF(1, 0);
        store->commit(elements, ++serial, QUuid());
    }
}
BENCHMARK(CommitMovedElementOf10000)->Unit(benchmark::kMillisecond);

void SaveBoardWith1000Assets(benchmark::State& state)
{
    auto store = BoardStore::open(newPackage(QStringLiteral("Save")));
    QList<CanvasElement> elements = images(1000);
    qint64 serial = 0;
    store->commit(elements, ++serial, QUuid());
    for (auto _ : state) {
        // The move and its commit are untimed; they give each save a new change to write.
        state.PauseTiming();
        elements[static_cast<qsizetype>(serial % 1000)].position += QPointF(1, 0);
        store->commit(elements, ++serial, QUuid());
        state.ResumeTiming();
        store->saveNow();
    }
}
BENCHMARK(SaveBoardWith1000Assets)->Unit(benchmark::kMillisecond);

void FirstOpenOfBoardWith1000Assets(benchmark::State& state)
{
    // The inner block ends the first store before the loop opens the same package, and the save
    // comes before the discard so that the package already holds the images.
    const QString package = newPackage(QStringLiteral("Open"));
    {
        auto store = BoardStore::open(package);
        store->commit(images(1000), 1, QUuid());
        store->saveNow();
        store->discardWorkingCopy();
    }
    for (auto _ : state) {
        auto store = BoardStore::open(package);
        benchmark::DoNotOptimize(store->loadElements().size());
        state.PauseTiming();
        store->discardWorkingCopy();
        // Reset while timing is paused; left to the end of the scope, the store's destruction
        // would be counted.
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstOpenOfBoardWith1000Assets)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so this must be set
    // earlier; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("Quorvel"))));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
