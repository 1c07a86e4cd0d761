#include "ui/canvas/card_picture_source.h"

#include "values/canvas_image_asset.h"
#include "media/canvas_image_decoder.h"
#include "platform/main_thread.h"
#include "platform/sha256.h"

namespace quorvel {

namespace {

// Small pictures (site icons) keep their own size; larger ones share the
// decoder's tiers, and a picture already shown keeps its tier while that
// holds at most twice the pixels asked for, so a small zoom change does not
// decode it again.
int pixelTier(int maximumPixelSize, int shownTier)
{
    if (maximumPixelSize <= 256)
        return std::max(1, maximumPixelSize);
    return shownTier > 256 ? CanvasImageDecodeKey::nextPixelLimit(shownTier, maximumPixelSize)
                           : CanvasImageDecodeKey::initialPixelLimit(maximumPixelSize);
}

} // namespace

CardPictureSource::CardPictureSource(CanvasImageDecoder& decoder, QObject* parent)
    : QObject(parent)
    , decoder_(decoder)
{
}

QString CardPictureSource::contentKey(const QString& prefix, const std::optional<QByteArray>& data,
    const std::optional<QUrl>& fileURL)
{
    if (data)
        return prefix + sha256Hex(*data);
    if (fileURL)
        return prefix + QStringLiteral("file-") + fileURL->fileName();
    return prefix + QStringLiteral("none");
}

CardPictureSource& CardPictureSource::shared()
{
    static CardPictureSource* source = new CardPictureSource(CanvasImageDecoder::shared());
    return *source;
}

std::optional<QImage> CardPictureSource::picture(const QString& key, const std::optional<QByteArray>& data,
    const std::optional<QUrl>& fileURL, int maximumPixelSize)
{
    const int shownTier = shownTiers_.value(key, 0);
    const CanvasImageDecodeKey decodeKey(key, pixelTier(maximumPixelSize, shownTier));
    const QString entry = key + QLatin1Char('@') + QString::number(decodeKey.maximumPixelSize);
    if (failed_.contains(entry))
        return std::nullopt;
    CanvasImageAsset asset;
    asset.data = data;
    asset.fileURL = fileURL;
    // While another size is decoded, the one shown before stays when the
    // decoder still holds it.
    const auto previous = [&]() -> std::optional<QImage> {
        const CanvasImageDecodeKey before(key, shownTier);
        if (shownTier == 0 || before == decodeKey || !decoder_.isCached(before))
            return std::nullopt;
        QFuture<std::optional<CanvasImagePoster>> hit = decoder_.load(asset, before);
        if (!hit.isFinished() || !hit.result())
            return std::nullopt;
        return hit.result()->image;
    };
    if (pending_.contains(entry)) {
        ++misses_;
        return previous();
    }
    QFuture<std::optional<CanvasImagePoster>> poster = decoder_.load(asset, decodeKey);
    if (poster.isFinished()) {
        const std::optional<CanvasImagePoster> hit = poster.result();
        if (!hit) {
            failed_.insert(entry);
            return std::nullopt;
        }
        shownTiers_.insert(key, decodeKey.maximumPixelSize);
        return hit->image;
    }
    ++misses_;
    pending_.insert(entry);
    continueOnMainThread(poster, this, [this, entry](std::optional<CanvasImagePoster> decoded) {
        pending_.remove(entry);
        // Failures are remembered so a broken picture is not decoded on every paint.
        if (!decoded)
            failed_.insert(entry);
        // Delivered at once when the decode ended before it was watched,
        // that is inside the paint that asked: the views hear of it once
        // that paint is over and its face is marked as waiting.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT pictureArrived(); }, Qt::QueuedConnection);
    });
    return previous();
}

} // namespace quorvel
