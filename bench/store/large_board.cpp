// Writes a fresh board package of generated pictures for measured runs of
// the application: each picture is a unique photo of blocks of colour with
// a printed line across it, laid out in rows of 100 like a large moodboard.
//
//   bench_large_board <package path (.quorvel)> [pictures = 10000]
#include "store/board_store.h"
#include "values/canvas_element.h"
#include "analysis_picture.h"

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

using namespace quorvel;


int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <package.quorvel> [pictures]\n", argv[0]);
        return 2;
    }
    // The store's working copy goes to a folder of this run, removed at the end.
    QTemporaryDir data;
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("Quorvel"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString package = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    if (count <= 0) {
        std::fprintf(stderr, "the number of pictures must be positive\n");
        return 2;
    }
    QDir().mkpath(QFileInfo(package).absolutePath());

    QRandomGenerator random(53);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i)
        elements.append(analysisPicture(i, random, font, 100));

    BoardStore::createEmpty(package, QUuid::createUuid(), QFileInfo(package).completeBaseName());
    const std::shared_ptr<BoardStore> store = BoardStore::open(package);
    store->commit(elements, 1, QUuid());
    store->saveNow();
    store->discardWorkingCopy();
    std::printf("%s: %d pictures\n", qPrintable(package), count);
    return 0;
}
