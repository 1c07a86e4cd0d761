// Writes a fresh board package of generated pictures for measured runs of
// the application: each picture is a unique photo of blocks of colour with
// a printed line across it, laid out in rows of 100 like a large moodboard.
//
//   bench_large_board <package path (.quorvel)> [pictures = 10000]
#include "store/board_store.h"
#include "values/canvas_element.h"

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

namespace {

CanvasElement picture(int index, QRandomGenerator& random, const QFont& font)
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int block = 0; block < 6; ++block)
        painter.fillRect((block % 3) * 160, (block / 3) * 160, 160, 160, QColor::fromRgb(random.generate() | 0xff000000u));
    painter.fillRect(20, 130, 440, 60, Qt::white);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(36, 170), QStringLiteral("Reference %1 morning").arg(index));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(480, 320);
    return CanvasElement(QPointF((index % 100) * 520.0, (index / 100) * 360.0), QSizeF(480, 320), index, CanvasElementKind::image(asset));
}

} // namespace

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
        elements.append(picture(i, random, font));

    BoardStore::createEmpty(package, QUuid::createUuid(), QFileInfo(package).completeBaseName());
    const std::shared_ptr<BoardStore> store = BoardStore::open(package);
    store->commit(elements, 1, QUuid());
    store->saveNow();
    store->discardWorkingCopy();
    std::printf("%s: %d pictures\n", qPrintable(package), count);
    return 0;
}
