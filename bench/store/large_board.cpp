// Writes a fresh board package of generated pictures for measured runs of
// the application: each picture is a unique photo of blocks of colour with
// a printed line across it, laid out in rows of 100 like a large moodboard.
// With --floor it instead runs the board's analysis bare over a package's
// pictures on the application's own gates and extraction threads
// (bare_processors.h) and prints the seconds it took and the CPU seconds
// the process and its helpers used: the floor a measured run is compared
// with.
//
//   bench_large_board <package path (.quorvel)> [pictures = 10000]
//   bench_large_board --floor <package path (.quorvel)>
#include "store/board_store.h"
#include "values/canvas_element.h"
#include "analysis_picture.h"
#include "bare_processors.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstring>

using namespace quorvel;


int main(int argc, char** argv)
{
    const bool floor = argc > 1 && std::strcmp(argv[1], "--floor") == 0;
    if (argc < 2 || (floor && argc != 3)) {
        std::fprintf(stderr, "usage: %s <package.quorvel> [pictures]\n       %s --floor <package.quorvel>\n", argv[0], argv[0]);
        return 2;
    }
    // The store's working copy goes to a folder of this run, removed at the end.
    QTemporaryDir data;
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("Quorvel"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (floor) {
        const std::shared_ptr<BoardStore> store = BoardStore::open(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath());
        const QList<MetadataSource> sources = boardSources(*store);
        const BareRun run = bareOnTheGates(sources, store->assetDirectory());
        store->discardWorkingCopy();
        for (const auto& [processor, cpu] : run.processorShares)
            std::fprintf(stderr, "%s: %.1f s CPU\n", qPrintable(processor), cpu);
        std::printf("%.1f %.1f\n", run.seconds, run.cpuSeconds);
        return 0;
    }
    const QString package = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    if (count <= 0) {
        std::fprintf(stderr, "the number of pictures must be positive\n");
        return 2;
    }
    QDir().mkpath(QFileInfo(package).absolutePath());

    const QList<CanvasElement> elements = analysisPictures(count, 100);

    BoardStore::createEmpty(package, QUuid::createUuid(), QFileInfo(package).completeBaseName());
    const std::shared_ptr<BoardStore> store = BoardStore::open(package);
    store->commit(elements, 1, QUuid());
    store->saveNow();
    store->discardWorkingCopy();
    std::printf("%s: %d pictures\n", qPrintable(package), count);
    return 0;
}
