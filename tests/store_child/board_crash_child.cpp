// A writer that the crash test kills at random moments: it opens a board,
// commits and saves in a loop, and appends the id of every element whose
// commit completed to a log, so the test knows what must survive.
#include "document/canvas_element.h"
#include "store/board_store.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvel;

namespace {

QByteArray pngBytes(QRgb colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// About one element in five is an image, the rest are notes. Coordinates run from 0 to 4999, and z
// is also the number in a note's text.
CanvasElement newElement(QRandomGenerator& random, qint64 z)
{
    const QPointF position(random.bounded(5000), random.bounded(5000));
    if (random.bounded(5) == 0) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = pngBytes(qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        asset.pixelSize = QSizeF(4, 4);
        return CanvasElement(position, QSizeF(120, 120), z, CanvasElementKind::image(asset));
    }
    return CanvasElement(position, QSizeF(200, 80), z, CanvasElementKind::note(QStringLiteral("note %1").arg(z)));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString package = QString::fromLocal8Bit(argv[1]);
    const int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        return 3;
    // Seeding with the process id gives runs with different ids different sequences of elements
    // and moves.
    QRandomGenerator random(static_cast<quint32>(::getpid()));

    const std::shared_ptr<BoardStore> store = BoardStore::open(package);
    // Starts from what earlier runs left in the package, so a board already at 150 elements is
    // only moved about.
    QList<CanvasElement> elements = store->loadElements();
    qint64 serial = 0;
    for (;;) {
        // Decided before the list grows and used again after the commit: at 149 elements the
        // append makes 150, yet the new id must still be logged.
        const bool adding = elements.size() < 150;
        if (adding) {
            elements.append(newElement(random, elements.size()));
        } else {
            CanvasElement& moved = elements[random.bounded(static_cast<int>(elements.size()))];
            moved.position += QPointF(random.bounded(20) - 10, random.bounded(20) - 10);
        }
        store->commit(elements, ++serial, QUuid());
        if (adding) {
            // Logged only after the commit returned: a kill in between leaves an unlogged element,
            // never a logged id whose commit was unfinished.
            const QByteArray line = elements.back().id.toByteArray(QUuid::WithoutBraces) + '\n';
            if (::write(log, line.constData(), static_cast<size_t>(line.size())) != line.size())
                return 4;
        }
        // Saving on every third commit lets a kill also fall when one or two commits have followed
        // the last save.
        if (serial % 3 == 0)
            store->saveNow();
    }
}
