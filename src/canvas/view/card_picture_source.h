#pragma once

#include "document/canvas_image_asset.h"

#include <QCache>
#include <QImage>
#include <QString>

#include <optional>

namespace quorvel {

// Where card paint routines get decoded pictures from: the image of an
// image element, a video poster, a link card's preview picture and site
// icon. Keys name the bytes, so equal bytes share one entry and different
// bytes never do. Main thread only.
class CardPictureSource {
public:
    virtual ~CardPictureSource() = default;
    // The picture no larger than `maximumPixelSize` on its longer side, or
    // nothing when the bytes or the file cannot be decoded.
    virtual std::optional<QImage> picture(const QString& key, const std::optional<QByteArray>& data,
        const std::optional<QUrl>& fileURL, int maximumPixelSize) = 0;

    // The key of a picture given by bytes or a stored file: the file's name
    // (stored assets are named by their SHA-256) or the SHA-256 of the bytes.
    static QString contentKey(const QString& prefix, const std::optional<QByteArray>& data,
        const std::optional<QUrl>& fileURL);

    // The process-wide source the canvas uses.
    static CardPictureSource& shared();
};

// Decodes on the calling thread, bounded by the maximum size, and keeps the
// results in a cache of limited cost.
class DecodingCardPictureSource final : public CardPictureSource {
public:
    std::optional<QImage> picture(const QString& key, const std::optional<QByteArray>& data,
        const std::optional<QUrl>& fileURL, int maximumPixelSize) override;

    int decodeCount() const { return decodes_; }

private:
    QCache<QString, QImage> cache_ { 256 * 1024 * 1024 };
    QCache<QString, bool> failures_ { 4096 };
    int decodes_ = 0;
};

} // namespace quorvel
