/*
 * Draws a repeatable test picture from a seed and makes altered copies of it, by a lossy JPEG
 * round trip or by scaling its brightness. Both alterations return a new image of the same size
 * and leave their input untouched, so they can be chained.
 */
#pragma once

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>

namespace quorvel::testing {

// A made-up "photograph": a gradient sky with a handful of coloured shapes,
// the same for the same seed.
inline QImage featureScene(quint32 seed, QSize size = QSize(640, 480))
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const auto colour = [&] { return QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)); };
    // The added 1 keeps the gradient's end off its start at (0, 0).
    QLinearGradient sky(0, 0, random.bounded(size.width()), random.bounded(size.height()) + 1);
    sky.setColorAt(0, colour());
    sky.setColorAt(1, colour());
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int shapes = 5 + random.bounded(5);
    // Shapes are laid out on a 640x480 canvas and scaled: at 320x240, x = 100 lands at 50.
    const double sx = size.width() / 640.0, sy = size.height() / 480.0;
    for (int i = 0; i < shapes; ++i) {
        painter.setBrush(colour());
        // Boxes may start up to 40 units outside the left or top edge and run past the others,
        // where they are clipped.
        const QRectF box((random.bounded(560) - 40) * sx, (random.bounded(400) - 40) * sy, (40 + random.bounded(260)) * sx,
            (40 + random.bounded(220)) * sy);
        switch (random.bounded(3)) {
        case 0:
            painter.drawEllipse(box);
            break;
        case 1:
            painter.drawRect(box);
            break;
        default:
            painter.save();
            painter.translate(box.center());
            painter.rotate(random.bounded(90));
            // The bar is the box's top third, turned about the box's centre: a height of 90 spans
            // -45 to -15.
            painter.drawRect(QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height() / 3));
            painter.restore();
        }
    }
    return image;
}

inline QByteArray featureEncoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QImage featureReencoded(const QImage& image, int quality)
{
    return QImage::fromData(featureEncoded(image, "JPEG", quality), "JPEG");
}

inline QImage featureBrightened(const QImage& image, double factor)
{
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Fractions are dropped and only the top is capped, so the factor must not be
            // negative: at 1.5, 101 gives 151 and 200 gives 255.
            const auto scaled = [&](int channel) { return std::min(255, int(channel * factor)); };
            line[x] = qRgb(scaled(qRed(line[x])), scaled(qGreen(line[x])), scaled(qBlue(line[x])));
        }
    }
    return out;
}

} // namespace quorvel::testing
