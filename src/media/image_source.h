#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// What an image file says about itself, read without decoding pixels.
struct ImageHeader {
    QString mimeType;     // "image/png", "image/jpeg", ... of the allowed formats
    QSize storedSize;     // pixels as stored, before orientation
    int orientation = 1;  // EXIF orientation 1...8
    int frameCount = 1;

    // Orientations 5 to 8 turn the image by a quarter.
    bool quarterTurn() const { return orientation >= 5 && orientation <= 8; }
    QSize orientedSize() const { return quarterTurn() ? storedSize.transposed() : storedSize; }
    bool isGIF() const { return mimeType == QStringLiteral("image/gif"); }
};

// Encoded image bytes of one of the formats this application reads (PNG,
// JPEG, GIF, WebP, TIFF, BMP, and HEIC through libheif), behind one small
// interface: the header, and decoding straight to a bounded size with the
// orientation applied. Other formats Qt could read (SVG, ICO, ...) are
// refused: outside bytes go only through decoders we chose.
class ImageSource {
public:
    // Nothing when the bytes are empty, of no allowed format or have no
    // readable header.
    static std::optional<ImageSource> open(const QByteArray& bytes);

    const ImageHeader& header() const { return header_; }
    const QByteArray& bytes() const { return bytes_; }

    // The first image, oriented, scaled so that its longest side is at most
    // `maxPixel` (never enlarged). A null image when the pixels cannot be
    // decoded. JPEG decodes at the reduced size directly.
    QImage decodeOriented(int maxPixel) const;

    // Allowed mime type of an image format name as QImageReader reports it.
    static QString mimeTypeOfFormat(const QByteArray& format);

private:
    ImageSource(QByteArray bytes, ImageHeader header, bool heif, QByteArray format);
    QImage decodeHeif(int maxPixel) const;

    QByteArray bytes_;
    ImageHeader header_;
    bool heif_ = false;
    // Qt's name of the decoder the header was read with (empty for HEIF).
    QByteArray format_;
};

} // namespace quorvel
