/*
 * Builds small elements, image assets, link cards and annotations with fixed ids and times, so
 * tests can compare against known values. For images the calls chain: encodedImage() makes the
 * bytes, imageAsset() wraps them and imageElement() puts the asset in an element.
 */
#pragma once

// Small builders shared by the element, record and codec tests.

#include "values/canvas_element.h"
#include "platform/uuid_text.h"

#include <QBuffer>
#include <QImage>

namespace quorvel::testing {

// Here n = 101 gives 00000101-0000-4000-8000-000000000001. Keep n between 0 and 99999999, or the
// groups lose their proper length.
inline QUuid fixedUuid(int n)
{
    return QUuid(QStringLiteral("%1-0000-4000-8000-00000000000%2").arg(n, 8, 10, QLatin1Char('0')).arg(n % 10));
}

inline CanvasElement noteElement(const QString& text = QStringLiteral("Hello"))
{
    CanvasElement element(QPointF(10, 20), QSizeF(200, 120), 1, CanvasElementKind::note(text));
    element.id = fixedUuid(1);
    return element;
}

inline QByteArray encodedImage(const char* format, int width = 4, int height = 3, QRgb colour = 0xff3366cc)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The size is not read from the bytes, so pass the same width and height as to encodedImage().
inline CanvasImageAsset imageAsset(const QByteArray& bytes, int width = 4, int height = 3)
{
    CanvasImageAsset asset;
    asset.id = fixedUuid(7);
    asset.data = bytes;
    asset.pixelSize = QSizeF(width, height);
    return asset;
}

inline CanvasElement imageElement(const CanvasImageAsset& asset)
{
    CanvasElement element(QPointF(0, 0), QSizeF(400, 300), 2, CanvasElementKind::image(asset));
    element.id = fixedUuid(2);
    return element;
}

inline LinkCardData linkCard(const QString& address = QStringLiteral("https://example.com/page"))
{
    return LinkCardData::forURL(QUrl(address));
}

// The offset of 100 keeps these ids apart from 1, 2 and 7 above.
inline ElementAnnotation annotation(int n, const QString& body = QStringLiteral("Look here"))
{
    ElementAnnotation note;
    note.id = fixedUuid(100 + n);
    note.body = body;
    note.anchor.region = AnnotationRegion{0.25, 0.5, 0, 0};
    note.createdAt = 700000000.125;
    note.updatedAt = 700000001.5;
    return note;
}

} // namespace quorvel::testing
