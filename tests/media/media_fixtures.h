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

// An animated GIF of `frames` solid frames (red, green, blue, yellow in
// turn), written directly: LZW codes of 3 bits with a clear code after every
// two pixels, so the table never grows (an uncompressed GIF).
inline QByteArray animatedGIF(int width, int height, int frames)
{
    QByteArray gif("GIF89a");
    auto word = [&gif](int value) {
        gif.append(char(value & 0xFF));
        gif.append(char((value >> 8) & 0xFF));
    };
    word(width);
    word(height);
    gif.append(char(0xF1)); // global table of 4 colours
    gif.append('\0');
    gif.append('\0');
    gif.append(QByteArray::fromHex("ff0000" "00ff00" "0000ff" "ffff00"));
    gif.append(QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" + QByteArray::fromHex("030100" "0000"));
    for (int frame = 0; frame < frames; ++frame) {
        gif.append(QByteArray::fromHex("21f904" "000a00" "0000")); // 0.1 s a frame
        gif.append(',');
        word(0);
        word(0);
        word(width);
        word(height);
        gif.append('\0');
        gif.append(char(2)); // minimum code size
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        auto emit = [&](int code) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        const int colour = frame % 4;
        const qint64 pixels = qint64(width) * height;
        for (qint64 i = 0; i < pixels; ++i) {
            if (i % 2 == 0)
                emit(4); // clear
            emit(colour);
        }
        emit(5); // end of information
        if (count > 0)
            data.append(char(bits & 0xFF));
        for (qsizetype offset = 0; offset < data.size(); offset += 255) {
            const QByteArray block = data.mid(offset, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        gif.append('\0');
    }
    gif.append(';');
    return gif;
}

} // namespace quorvel::testing
