// One generated photograph for the analysis benchmarks: six colour blocks and
// a line of text to recognise, stored as a JPEG image asset and placed on a
// grid of `columns` cards per row.
#pragma once

#include "values/canvas_element.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QUuid>

namespace quorvel {

inline CanvasElement analysisPicture(int index, QRandomGenerator& random, const QFont& font, int columns)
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
    return CanvasElement(QPointF((index % columns) * 520.0, (index / columns) * 360.0), QSizeF(480, 320), index,
                         CanvasElementKind::image(asset));
}

// `count` such pictures, `columns` to a row, the same for every run.
inline QList<CanvasElement> analysisPictures(int count, int columns)
{
    QRandomGenerator random(53);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i)
        elements.append(analysisPicture(i, random, font, columns));
    return elements;
}

} // namespace quorvel
