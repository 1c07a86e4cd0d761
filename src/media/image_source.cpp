#include "media/image_source.h"

#include "platform/scaled_image_read.h"
#include "values/import_limits.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>

#include <libheif/heif.h>

#include <cmath>
#include <mutex>
#include <string_view>

namespace quorvel {

namespace {

// The largest image that passes the import limits, at four bytes a pixel,
// must still be readable: Qt's default allocation limit (256 MB) would refuse
// it. Raised to exactly that need.
constexpr int kAllocationLimitMB = static_cast<int>((ImportLimits::kMaxImagePixels * 4 + 1048575) / 1048576);

void raiseAllocationLimitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kAllocationLimitMB); });
}

int orientationOf(QImageIOHandler::Transformations transformation)
{
    switch (static_cast<int>(transformation)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// The Qt format name of the allowed formats that a file's first bytes name
// for certain, so a read loads only the one decoder it needs rather than
// asking every installed image plugin whether it knows the bytes. Empty when
// the bytes name none of them (HEIF goes to libheif; unknown bytes are probed).
QByteArray formatOfHeader(const QByteArray& bytes)
{
    const auto startsWith = [&](qsizetype at, std::string_view magic) {
        return bytes.size() >= at + qsizetype(magic.size())
            && std::string_view(bytes.constData() + at, magic.size()) == magic;
    };
    if (startsWith(0, "\x89PNG\r\n\x1a\n"))
        return "png";
    if (startsWith(0, "\xff\xd8\xff"))
        return "jpeg";
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a"))
        return "gif";
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP"))
        return "webp";
    if (startsWith(0, "BM"))
        return "bmp";
    if (startsWith(0, std::string_view("II*\0", 4)) || startsWith(0, std::string_view("MM\0*", 4)))
        return "tiff";
    return {};
}

// HEIF files open with an ISO-media file-type box; only those are worth
// asking libheif about (which opens the library and its codecs).
bool mayBeHeif(const QByteArray& bytes)
{
    return bytes.size() >= 12 && std::string_view(bytes.constData() + 4, 4) == "ftyp";
}

bool isHeif(const QByteArray& bytes)
{
    if (!mayBeHeif(bytes))
        return false;
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(std::min<qsizetype>(bytes.size(), 64)));
    return kind == heif_filetype_yes_supported;
}

struct HeifContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    ~HeifContext()
    {
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(context);
    }
    bool open(const QByteArray& bytes)
    {
        if (!context)
            return false;
        if (heif_context_read_from_memory_without_copy(context, bytes.constData(), static_cast<size_t>(bytes.size()), nullptr).code
            != heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok;
    }
};

QSize scaledToFit(const QSize& size, int maxPixel)
{
    const int longest = std::max(size.width(), size.height());
    if (maxPixel <= 0 || longest <= maxPixel)
        return size;
    const double factor = double(maxPixel) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * factor))), std::max(1, int(std::lround(size.height() * factor))));
}

} // namespace

QString ImageSource::mimeTypeOfFormat(const QByteArray& format)
{
    const QByteArray name = format.toLower();
    if (name == "png")
        return QStringLiteral("image/png");
    if (name == "jpeg" || name == "jpg")
        return QStringLiteral("image/jpeg");
    if (name == "gif")
        return QStringLiteral("image/gif");
    if (name == "webp")
        return QStringLiteral("image/webp");
    if (name == "tiff" || name == "tif")
        return QStringLiteral("image/tiff");
    if (name == "bmp")
        return QStringLiteral("image/bmp");
    return {};
}

ImageSource::ImageSource(QByteArray bytes, ImageHeader header, bool heif, QByteArray format)
    : bytes_(std::move(bytes))
    , header_(std::move(header))
    , heif_(heif)
    , format_(std::move(format))
{
}

std::optional<ImageSource> ImageSource::open(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    raiseAllocationLimitOnce();
    if (isHeif(bytes)) {
        HeifContext heif;
        if (!heif.open(bytes))
            return std::nullopt;
        ImageHeader header;
        header.mimeType = QStringLiteral("image/heic");
        // libheif reports the size with the file's rotation already applied
        // and applies it again when decoding.
        header.storedSize = QSize(heif_image_handle_get_width(heif.handle), heif_image_handle_get_height(heif.handle));
        header.orientation = 1;
        header.frameCount = 1;
        return ImageSource(bytes, header, true, {});
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray format = formatOfHeader(bytes);
    if (format.isEmpty())
        format = QImageReader::imageFormat(&buffer);
    const QString mime = mimeTypeOfFormat(format);
    if (mime.isEmpty())
        return std::nullopt;
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    // The format is known: a reader that found the bytes unreadable as that
    // format must not go on to try every other decoder.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    ImageHeader header;
    header.mimeType = mime;
    header.storedSize = reader.size();
    if (!header.storedSize.isValid())
        return std::nullopt;
    header.orientation = orientationOf(reader.transformation());
    header.frameCount = std::max(1, reader.imageCount());
    return ImageSource(bytes, header, false, format);
}

QImage ImageSource::decodeOriented(int maxPixel) const
{
    if (heif_)
        return decodeHeif(maxPixel);
    QBuffer buffer;
    buffer.setData(bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    // The scaled size is in the stored orientation; the turn comes after.
    const QSize target = scaledToFit(header_.storedSize, maxPixel);
    if (target != header_.storedSize)
        return readScaled(reader, target);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QImage ImageSource::decodeHeif(int maxPixel) const
{
    HeifContext heif;
    if (!heif.open(bytes_))
        return {};
    heif_image* decoded = nullptr;
    if (heif_decode_image(heif.handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok)
        return {};
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    QImage image;
    if (plane && width > 0 && height > 0)
        image = QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    heif_image_release(decoded);
    if (image.isNull())
        return {};
    const QSize target = scaledToFit(image.size(), maxPixel);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace quorvel
