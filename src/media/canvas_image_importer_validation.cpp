// Validation of image bytes and files: header first, then a small decode.
#include "media/canvas_image_importer.h"

#include "media/image_completeness.h"
#include "media/image_source.h"
#include "values/import_limits.h"
#include "media/media_files.h"

#include <QMimeDatabase>
#include <algorithm>

namespace quorvel {

// Reads only the header, so oversized or unreadable data is turned away before any pixels are
// decoded. An empty result covers every kind of refusal.
std::optional<QSizeF> CanvasImageImporter::imageHeader(const QByteArray& data)
{
    if (data.isEmpty() || data.size() > ImportLimits::kMaxImageBytes)
        return std::nullopt;
    const std::optional<ImageSource> source = ImageSource::open(data);
    if (!source)
        return std::nullopt;
    const QSize stored = source->header().storedSize;
    const double width = stored.width();
    const double height = stored.height();
    // Widening to double first keeps the product from overflowing int. The negated test refuses a
    // side of zero or less, so 0 by 500 fails here.
    if (!(width > 0 && height > 0) || width * height > ImportLimits::kMaxImagePixels)
        return std::nullopt;
    // The limit was checked on the stored size, but callers get the oriented one, the shape in
    // which the picture is shown.
    return QSizeF(source->header().orientedSize());
}

// Returns the bytes as they came in, paired with the oriented size from imageHeader(). The decode
// to 32 is only a test that pixels can be read, and its result is thrown away.
std::optional<std::pair<QByteArray, QSizeF>> CanvasImageImporter::validatedImage(const QByteArray& data)
{
    const std::optional<QSizeF> size = imageHeader(data);
    if (!size)
        return std::nullopt;
    const std::optional<ImageSource> source = ImageSource::open(data);
    if (!source)
        return std::nullopt;
    // A file cut short is damaged even where its decoder paints the missing
    // part rather than fail: it is refused like any image that does not read.
    if (!encodedImageIsComplete(data, source->header().mimeType) || source->decodeOriented(32).isNull())
        return std::nullopt;
    return std::make_pair(data, *size);
}

std::optional<std::pair<QByteArray, QSizeF>> CanvasImageImporter::image(const QUrl& fileURL)
{
    // Remote URLs are refused here and never fetched.
    if (!fileURL.isLocalFile())
        return std::nullopt;
    const std::optional<QByteArray> bytes = MediaFiles::readRegularFile(fileURL.toLocalFile(), ImportLimits::kMaxImageBytes);
    if (!bytes)
        return std::nullopt;
    return validatedImage(*bytes);
}

// Keeps the image types and puts the preferred ones first. Given webp, png, plain text and gif,
// the result is gif, png, webp.
QStringList CanvasImageImporter::imageTypes(const QStringList& mimeTypes)
{
    static const QStringList preferred = {QStringLiteral("image/gif"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                          QStringLiteral("image/heic"), QStringLiteral("image/tiff")};
    QMimeDatabase database;
    QStringList images;
    for (const QString& type : mimeTypes) {
        const QMimeType mime = database.mimeTypeForName(type);
        // The prefix admits image names the MIME database does not know; the second test admits
        // names outside the prefix that inherit from the generic image type.
        if (type.startsWith(QStringLiteral("image/")) || (mime.isValid() && mime.inherits(QStringLiteral("image/x-generic"))))
            images.append(type);
    }
    auto rank = [](const QString& type) {
        const qsizetype index = preferred.indexOf(type);
        // Unlisted types share rank 5, after tiff at 4, and the stable sort keeps them in the
        // order given.
        return index < 0 ? preferred.size() : index;
    };
    std::stable_sort(images.begin(), images.end(), [&](const QString& a, const QString& b) { return rank(a) < rank(b); });
    return images;
}

} // namespace quorvel
