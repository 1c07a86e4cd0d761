/*
 * Builds the input files for the metadata tests in memory and files them where a processor can
 * find them. The free functions return encoded image bytes, Assets::store writes such bytes under
 * their hash, and Assets::input turns that hash into a MetadataInput for a processor. An Assets
 * object must outlive the runs that read from it, because its inputs refer to its temporary
 * folder.
 */
#pragma once

#include "metadata/metadata_input.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <exiv2/exiv2.hpp>

#include <functional>

namespace quorvel::testing {

// A board asset folder with content files named by their hash.
class Assets {
public:
    TempFolder folder;

    QString store(const QByteArray& bytes)
    {
        // The path is the first two hash characters as a folder, then the full hash. Equal bytes
        // therefore land on the same path, and storing them twice yields the same hash.
        const QString hash = sha256Hex(bytes);
        QDir().mkpath(folder.path() + u'/' + hash.left(2));
        writeFileBytes(folder.path() + u'/' + hash.left(2) + u'/' + hash, bytes);
        return hash;
    }
    MetadataInput input(MetadataKind kind, const QString& hash, std::optional<ImageCrop> crop = std::nullopt)
    {
        MetadataInput in;
        in.source.kind = kind;
        in.source.id = toString(kind) + u':' + hash;
        in.source.assetHash = hash;
        in.source.crop = crop;
        in.assetDirectory = folder.path();
        return in;
    }
};

// Calls configure before the write, because settings such as PNG text have to be on the writer by
// the time it encodes.
inline QByteArray encoded(const QImage& image, const char* format, const std::function<void(QImageWriter&)>& configure = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (configure)
        configure(writer);
    writer.write(image);
    return bytes;
}

// A JPEG with camera facts and a position written by Exiv2.
inline QByteArray jpegWithExif()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    const QByteArray jpeg = encoded(image, "jpg");
    Exiv2::Image::AutoPtr target = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    target->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Quorvel Camera";
    exif["Exif.Photo.BodySerialNumber"] = "SN-1234";
    exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as fractions: 51 + 30/60 + 0/3600 = 51.5 degrees.
    exif["Exif.GPSInfo.GPSLatitude"] = "51/1 30/1 0/1";
    target->setExifData(exif);
    target->writeMetadata();
    Exiv2::BasicIo& io = target->io();
    // Opening the memory stream puts its position back at the start, so the read below covers the
    // whole rewritten file.
    io.open();
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    // Copies the bytes out, as the Exiv2 buffer is freed on return.
    return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
}

// A PNG of printed lines, small and plain so that recognising it is quick.
inline QByteArray printedLines(const QString& first, const QString& second)
{
    QImage image(420, 130, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(32);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(20, 50), first);
        painter.drawText(QPoint(20, 105), second);
    }
    return encoded(image, "png");
}

} // namespace quorvel::testing
