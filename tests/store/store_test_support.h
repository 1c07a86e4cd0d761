#pragma once

#include "values/canvas_element.h"
#include "document/persistence_error.h"
#include "platform/clock.h"
#include "store/board_store.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>

#include <QFile>

#include <functional>
#include <memory>

#include <sys/mount.h>

namespace quorvel::testing {

inline CanvasElement noteElement(const QString& text, double x = 0, double y = 0, qint64 z = 0)
{
    return CanvasElement(QPointF(x, y), QSizeF(200, 120), z, CanvasElementKind::note(text));
}

// A real PNG of one colour, so each colour gives its own asset file.
inline QByteArray pngBytes(QRgb colour, int width = 8, int height = 6)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline CanvasElement imageElement(QRgb colour, double x = 0, double y = 0, qint64 z = 0)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = pngBytes(colour);
    asset.pixelSize = QSizeF(8, 6);
    return CanvasElement(QPointF(x, y), QSizeF(160, 120), z, CanvasElementKind::image(asset));
}

// An image of noise, which PNG cannot compress: its asset takes about
// 4 bytes per pixel.
inline CanvasElement noisyImageElement(int side, double x = 0)
{
    QImage noise(side, side, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        for (int column = 0; column < noise.width(); ++column) {
            state = state * 1664525u + 1013904223u;
            noise.setPixel(column, y, state | 0xff000000u);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = png;
    asset.pixelSize = QSizeF(side, side);
    return CanvasElement(QPointF(x, 0), QSizeF(300, 300), 0, CanvasElementKind::image(asset));
}

// A tmpfs of its own (64 MiB unless resized), unmounted with the object;
// empty path when the system refuses to mount one.
class ScopedTmpfs {
public:
    ScopedTmpfs()
    {
        if (::mount("tmpfs", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0, "size=64m,mode=0700") == 0)
            mounted_ = true;
    }
    ~ScopedTmpfs()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    }
    QString path() const { return mounted_ ? folder_.path() : QString(); }
    // Gives the volume another size; false when the system refuses.
    bool resize(const char* size)
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        return mounted_ && ::mount("tmpfs", QFile::encodeName(folder_.path()).constData(), "tmpfs", MS_REMOUNT, options.constData()) == 0;
    }

private:
    TempFolder folder_;
    bool mounted_ = false;
};

// The user-facing text of the failure of `call`: a PersistenceError's
// description, "other: " and the text of any other error; empty on success.
inline QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const PersistenceError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromLocal8Bit(error.what());
    }
    return QString();
}

// A fresh application-data folder with one empty package in a workspace.
class StoreFixture {
public:
    StoreFixture()
        : clock(std::make_shared<ManualClock>())
        , boardID(QUuid::createUuid())
        , packagePath(workspace.file(QStringLiteral("Board.quorvel")))
    {
        BoardStore::createEmpty(packagePath, boardID, QStringLiteral("Board"));
    }

    std::shared_ptr<BoardStore> open(std::function<void(BoardStore::SaveStep)> hook = {})
    {
        BoardStore::Options options;
        options.clock = clock;
        options.saveStepHook = std::move(hook);
        return BoardStore::open(packagePath, options);
    }

    ScopedDataHome dataHome;
    TempFolder workspace;
    std::shared_ptr<ManualClock> clock;
    QUuid boardID;
    QString packagePath;
    QUuid actor = QUuid::createUuid();
};

} // namespace quorvel::testing
