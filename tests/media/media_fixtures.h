#pragma once

#include "support/test_support.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QString>
#include <QtEndian>


namespace quorvel::testing {

// An image made in the test, encoded with Qt.
inline QByteArray encodedImage(int width, int height, const char* format, QColor color = QColor(200, 80, 40),
                               QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // A marker in the top-left corner makes orientation visible.
    for (int y = 0; y < std::min(4, height); ++y)
        for (int x = 0; x < std::min(4, width); ++x)
            image.setPixelColor(x, y, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    writer.write(image);
    return bytes;
}

inline QByteArray pngImage(int width, int height, QColor color = QColor(200, 80, 40))
{
    return encodedImage(width, height, "png", color);
}

inline quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature and header chunk claiming a size, without pixel data:
// enough for a header test of a huge image.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    auto chunk = [](const QByteArray& type, const QByteArray& body) {
        QByteArray length(4, '\0');
        qToBigEndian(quint32(body.size()), length.data());
        QByteArray crc(4, '\0');
        qToBigEndian(crc32Of(type + body), crc.data());
        return length + type + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // truecolour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray("\x78\x9c", 2))
        + chunk("IEND", {});
}

// `bytes` followed by zeros up to exactly `size` bytes (decoders stop at
// the image's end marker).
inline QByteArray paddedTo(QByteArray bytes, qsizetype size)
{
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// Runs a command line tool; true on exit status 0.
inline bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An animated GIF of `frames` frames made with ImageMagick.
inline QByteArray animatedGIF(const QString& folder, int width, int height, int frames)
{
    const QString path = QDir(folder).filePath(QStringLiteral("anim-%1.gif").arg(frames));
    QStringList arguments = {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height)};
    const QStringList colours = {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("yellow")};
    for (int i = 0; i < frames; ++i)
        arguments << QStringLiteral("xc:") + colours[i % colours.size()];
    arguments << QStringLiteral("-loop") << QStringLiteral("0") << path;
    if (!runTool(QStringLiteral("convert"), arguments))
        return {};
    return readFileBytes(path);
}

} // namespace quorvel::testing
