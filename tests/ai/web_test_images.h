#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

namespace quorvel::testing {

// An image of blocks in colours drawn from `seed`: images of different
// seeds look different to a difference hash, one image scaled looks alike.
inline QImage blocksImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QPainter painter(&image);
    const int columns = 6;
    const int rows = 5;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            painter.fillRect(QRectF(column * width / double(columns), row * height / double(rows), width / double(columns) + 1,
                                    height / double(rows) + 1),
                             QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        }
    }
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray blocksPng(int width, int height, quint32 seed)
{
    return encoded(blocksImage(width, height, seed));
}

} // namespace quorvel::testing
