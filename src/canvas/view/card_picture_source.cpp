/*
 * Turns image bytes or a local file into a size-bounded, premultiplied QImage and remembers the
 * outcome. A request goes through the picture cache, then the failure cache, then a decode. Both
 * caches are keyed by the caller's key plus the maximum size, so one picture asked for at two
 * sizes has two entries. Bytes win over a file URL, in the key as in the decode.
 */
#include "canvas/view/card_picture_source.h"

#include "platform/sha256.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace quorvel {

namespace {

// Regular files only: a link's stored picture could name anything.
constexpr qint64 kPictureFileLimit = 256LL * 1024 * 1024;

std::optional<QImage> decodeBounded(QImageReader& reader, int maximumPixelSize)
{
    reader.setAutoTransform(true);
    reader.setAllocationLimit(512);
    const QSize full = reader.size();
    // A 4000 by 3000 picture with a maximum of 1000 is read at 1000 by 750; smaller pictures are
    // not enlarged.
    if (full.isValid() && std::max(full.width(), full.height()) > maximumPixelSize)
        reader.setScaledSize(full.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Covers formats whose size the reader cannot tell before reading.
    if (std::max(image.width(), image.height()) > maximumPixelSize)
        image = image.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QString CardPictureSource::contentKey(const QString& prefix, const std::optional<QByteArray>& data,
    const std::optional<QUrl>& fileURL)
{
    if (data)
        return prefix + sha256Hex(*data);
    if (fileURL)
        return prefix + QStringLiteral("file-") + fileURL->fileName();
    return prefix + QStringLiteral("none");
}

CardPictureSource& CardPictureSource::shared()
{
    static DecodingCardPictureSource source;
    return source;
}

std::optional<QImage> DecodingCardPictureSource::picture(const QString& key, const std::optional<QByteArray>& data,
    const std::optional<QUrl>& fileURL, int maximumPixelSize)
{
    const QString entry = key + QLatin1Char('@') + QString::number(maximumPixelSize);
    if (const QImage* cached = cache_.object(entry))
        return *cached;
    if (failures_.contains(entry))
        return std::nullopt;

    std::optional<QImage> image;
    ++decodes_;
    if (data) {
        QBuffer buffer;
        buffer.setData(*data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        image = decodeBounded(reader, maximumPixelSize);
    } else if (fileURL && fileURL->isLocalFile()) {
        const QFileInfo info(fileURL->toLocalFile());
        if (info.isFile() && info.size() <= kPictureFileLimit) {
            QImageReader reader(info.filePath());
            image = decodeBounded(reader, maximumPixelSize);
        }
    }
    if (!image) {
        // Each failure costs 1, so up to 4096 are remembered and not decoded again on each
        // request.
        failures_.insert(entry, new bool(true));
        return std::nullopt;
    }
    const qsizetype cost = std::max<qsizetype>(1, image->sizeInBytes());
    // The cost is in bytes. QCache deletes an object that exceeds its whole limit at once, so the
    // caller gets `image`, not the cached pointer.
    cache_.insert(entry, new QImage(*image), cost);
    return image;
}

} // namespace quorvel
