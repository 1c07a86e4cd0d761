#include "ui/onboarding/sample_art.h"

#include <QColorSpace>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <png.h>
#include <zlib.h>

#include <cmath>

namespace quorvel::SampleArt {

const Scene& dune()
{
    static const Scene scene {QStringLiteral("dune-light"),
                              {qRgb(0xEF, 0xE3, 0xCF), qRgb(0xD8, 0xC7, 0xAE)},
                              {qRgb(0xC9, 0xA5, 0x7D), qRgb(0xB5, 0x83, 0x5A), qRgb(0x8A, 0x6A, 0x4A), qRgb(0x3E, 0x3A, 0x2E)},
                              qRgb(0xF6, 0xEB, 0xD6),
                              0.68,
                              0.3,
                              0.11,
                              {0.58, 0.68, 0.78, 0.9}};
    return scene;
}

const Scene& dusk()
{
    static const Scene scene {QStringLiteral("slate-dusk"),
                              {qRgb(0x7C, 0x8A, 0xA0), qRgb(0x3F, 0x4B, 0x5A)},
                              {qRgb(0x56, 0x65, 0x7A), qRgb(0x3A, 0x46, 0x58), qRgb(0x2A, 0x33, 0x42), qRgb(0x1B, 0x21, 0x2C)},
                              qRgb(0xE8, 0xE1, 0xD2),
                              0.28,
                              0.26,
                              0.07,
                              {0.55, 0.66, 0.77, 0.88}};
    return scene;
}

QImage paint(const Scene& scene)
{
    const double w = size.width();
    const double h = size.height();
    // The raster engine's own format: painting needs no conversions.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive())
        return {};
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(QPointF(0, 0), QPointF(0, h));
    sky.setColorAt(0, QColor(scene.skyColors[0]));
    sky.setColorAt(1, QColor(scene.skyColors[1]));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    QColor sun(scene.sunColor);
    sun.setAlphaF(0.92f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    const double radius = scene.sunRadius * w;
    painter.drawEllipse(QPointF(scene.sunX * w, scene.sunY * h), radius, radius);

    for (int i = 0; i < 4; ++i) {
        const double phase = 0.6 + 1.7 * i;
        const double frequency = 2.2 + 0.5 * i;
        const double base = scene.crestHeights[i] * h;
        const auto crest = [&](double t) {
            return base + 26 * std::sin(phase + frequency * M_PI * t) + 9 * std::sin(2 * phase + 5.3 * M_PI * t);
        };
        QPainterPath hill(QPointF(0, h));
        hill.lineTo(0, crest(0));
        for (int k = 1; k <= 48; ++k) {
            const double t = k / 48.0;
            hill.lineTo(t * w, crest(t));
        }
        hill.lineTo(w, h);
        hill.closeSubpath();
        hill.setFillRule(Qt::WindingFill);
        painter.fillPath(hill, QColor(scene.hillColors[i]));
    }
    painter.end();
    return image;
}

namespace {

void appendPngBytes(png_structp writer, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flushPngBytes(png_structp) { }

// The opaque picture's colour channels as RGB rows, with the "Sub" filter
// and run-length compression: each row of the scenes is a flat sky or a few
// flat bands, so the filtered rows are nearly all zeros and compress smaller
// and many times faster than with the adaptive filters a general encoder
// tries on every row. The rows are read as painted (32-bit ARGB, alpha
// dropped), with no converted copy.
std::optional<QByteArray> encodeOpaque(const QImage& argb)
{
    QByteArray bytes;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!writer)
        return std::nullopt;
    png_infop info = png_create_info_struct(writer);
    if (!info || setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        return std::nullopt;
    }
    png_set_write_fn(writer, &bytes, appendPngBytes, flushPngBytes);
    png_set_IHDR(writer, info, png_uint_32(argb.width()), png_uint_32(argb.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(writer, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(writer, Z_RLE);
    png_set_compression_level(writer, 6);
    png_write_info(writer, info);
    // The rows' layout in memory, set once the header is written.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(writer); // B, G, R, A in memory
    png_set_filler(writer, 0, PNG_FILLER_AFTER);
#else
    png_set_filler(writer, 0, PNG_FILLER_BEFORE); // A, R, G, B in memory
#endif
    for (int y = 0; y < argb.height(); ++y)
        png_write_row(writer, argb.constScanLine(y));
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return bytes;
}

} // namespace

std::optional<QByteArray> png(const Scene& scene)
{
    const QImage image = paint(scene);
    if (image.isNull())
        return std::nullopt;
    // Every scene starts from an opaque sky, so no pixel is transparent and
    // the colour channels alone hold the picture.
    return encodeOpaque(image);
}

} // namespace quorvel::SampleArt
