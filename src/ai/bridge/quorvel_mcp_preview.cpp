/*
 * Makes the Base64 JPEG preview of one saved reference. The source picture comes from the checked
 * preview file, from the font renderer, or from a drawing for notes and palettes that have no
 * usable file; it is then cropped if asked and encoded. The asynchronous entry only runs this same
 * path on a background pool. An empty result means that no picture could be had, while exceptions
 * stand for a refused path, a crop that is too small or file attributes that cannot be read.
 */
#include "ai/bridge/quorvel_mcp_preview.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "elements/font_render_service.h"
#include "media/image_crop_renderer.h"
#include "media/image_source.h"
#include "platform/process_pools.h"
#include "values/canonical_text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace quorvel {

namespace {

// The text check, the link check and the real-path check share this one code and message, so the
// reply does not tell which of them refused.
[[noreturn]] void accessDenied()
{
    throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"), QStringLiteral("Preview escapes its authorized asset directory."));
}

// The real path, or empty when it cannot be resolved.
QString resolved(const QString& path)
{
    char buffer[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), buffer) ? QFile::decodeName(buffer) : QString();
}

// The preview file when it lies inside the folder, is no symbolic link and
// resolves inside the folder's real path.
QString checkedPreviewFile(const QString& previewPath, const QString& folder)
{
    const QString file = QDir::cleanPath(previewPath);
    const QString base = QDir::cleanPath(folder);
    // The added slash keeps sibling folders out: with the folder /a/assets, the file
    // /a/assets2/x.png does not match. Since cleanPath has already folded "..", /a/assets/../x.png
    // is compared as /a/x.png and refused.
    if (!file.startsWith(base + u'/'))
        accessDenied();
    struct stat info{};
    // lstat describes the last path component itself; stat would follow a link, and the link test
    // below could never be true.
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
        throw std::runtime_error(std::string("Cannot read the preview file: ") + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        accessDenied();
    // The text check cannot see a linked folder between the base and the file, but the real paths
    // show it. Both sides are resolved, so an asset folder that is itself reached through a link
    // still matches.
    const QString realFolder = resolved(base);
    const QString realFile = resolved(file);
    if (realFolder.isEmpty() || realFile.isEmpty() || !realFile.startsWith(realFolder + u'/'))
        accessDenied();
    return file;
}

// Scales the fractions to pixels, rounding the near edges down and the far edges up. On an image
// 100 wide, x 0.255 with width 0.1 gives left 25 and right 36, so 11 columns are kept.
QImage cropped(const QImage& image, const QuorvelMCPPreview::Crop& crop)
{
    const double width = image.width();
    const double height = image.height();
    // Widened to whole pixels, then cut to the image.
    const int left = int(std::floor(crop[0] * width));
    const int top = int(std::floor(crop[1] * height));
    const int right = int(std::ceil((crop[0] + crop[2]) * width));
    const int bottom = int(std::ceil((crop[1] + crop[3]) * height));
    // A QRect built from two points includes both of them, hence the minus one: left 25 and right
    // 36 cover columns 25 to 35.
    const QRect rect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(image.rect());
    // A crop of no width on a whole pixel gives right equal to left, and one beside the image
    // gives an empty intersection; both are refused here.
    if (rect.width() <= 0 || rect.height() <= 0 || right <= left || bottom <= top)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                QStringLiteral("Crop is too small at this preview resolution; increase image_max_edge."));
    return image.copy(rect);
}

} // namespace

// An open store's folder is taken without looking at the list. A reference whose board is not
// listed gets no folder, and produce then leaves its preview file alone.
std::optional<QString> QuorvelMCPPreview::assetFolder(const ReferenceRecord& reference, const QMap<QUuid, BoardInfo>& boards,
                                                      const std::optional<QString>& openStoreAssets)
{
    if (openStoreAssets)
        return openStoreAssets;
    const auto board = boards.constFind(reference.boardID);
    if (board == boards.constEnd())
        return std::nullopt;
    return QDir(board->url).filePath(QStringLiteral("assets"));
}

// The task owns its input, so the caller's reference need not stay alive. An exception thrown by
// produce is held in the future and surfaces when the result is taken.
QFuture<std::optional<QuorvelMCPImage>> QuorvelMCPPreview::make(Input input)
{
    return QtConcurrent::run(ProcessPools::background(), [input = std::move(input)] { return produce(input); });
}

QImage QuorvelMCPPreview::render(const ReferenceRecord& reference, int edge)
{
    // Half as high as wide, but at least 128: edge 384 gives 384 by 192, edge 200 gives 200 by
    // 128.
    const int height = std::max(128, edge / 2);
    QImage canvas(edge, height, QImage::Format_ARGB32_Premultiplied);
    // An edge of zero or less gives a null canvas; the null image returned here makes produce end
    // with no result.
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    if (reference.kind == u"palette" && !reference.colors.empty()) {
        // Colours past the sixteenth are left out. The stripe width stays fractional so that the
        // stripes fill the whole edge: 7 colours on 384 get about 54.86 pixels each.
        const int count = std::min<int>(int(reference.colors.size()), kMaximumStripes);
        const double stripe = double(edge) / count;
        for (int i = 0; i < count; ++i) {
            QString hex = reference.colors[size_t(i)].hex;
            hex.remove(u'#');
            bool ok = false;
            const uint value = hex.toUInt(&ok, 16);
            // An unreadable colour keeps its place as a white stripe.
            if (!ok || hex.isEmpty())
                continue;
            // The low 24 bits are red, green and blue, so ff8000 gives 255, 128, 0. In an
            // eight-digit value the first two digits are masked away.
            painter.fillRect(QRectF(i * stripe, 0, stripe, height), QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF));
        }
        return canvas;
    }
    // A palette without colours also comes here and is drawn as text.
    const QString text = graphemePrefix(reference.noteText().value_or(reference.title), 2000);
    QFont font(QStringLiteral("Helvetica"));
    // The type stays at 14 pixels until the edge reaches 600, then grows with it: 384 gives 14,
    // 1600 gives 40.
    font.setPixelSize(std::max(14, edge / 40));
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
    painter.drawText(QRect(20, 20, edge - 40, height - 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return canvas;
}

std::optional<QuorvelMCPImage> QuorvelMCPPreview::produce(const Input& input)
{
    const ReferenceRecord& reference = input.reference;
    QImage source;
    std::optional<QStringList> fallbackFonts;
    // Without both a preview path and a folder no file is touched. A note or palette can still be
    // drawn; any other kind keeps a null source and ends with no result.
    if (reference.previewPath && input.assetFolder) {
        const QString file = checkedPreviewFile(*reference.previewPath, *input.assetFolder);
        struct stat info{};
        if (::stat(QFile::encodeName(file).constData(), &info) != 0)
            throw std::runtime_error(std::string("Cannot read the preview file: ") + std::strerror(errno));
        // Refused by its size before a byte is read.
        if (!S_ISREG(info.st_mode) || info.st_size > kLargestPreviewFile)
            return std::nullopt;
        if (reference.font) {
            // A specimen of the font, its files read from the asset folder.
            FontElementData font = *reference.font;
            font.assetDirectory = *input.assetFolder;
            // An edge of 384 passes 384, 256 and a factor of about 1.07 to the renderer.
            QFuture<FontRenderService::Result> render = FontRenderService::shared().load(
                font, input.edge, std::max(128, 2 * input.edge / 3), input.edge / 360.0, std::nullopt, true, kSpecimenPriority);
            render.waitForFinished();
            const FontRenderService::Result rendered = FontRenderService::resultOf(render);
            if (!rendered)
                return std::nullopt;
            source = rendered->image;
            fallbackFonts = rendered->fallbackFamilies;
        } else {
            QFile reader(file);
            if (!reader.open(QIODevice::ReadOnly))
                return std::nullopt;
            const std::optional<ImageSource> image = ImageSource::open(reader.readAll());
            if (!image)
                return std::nullopt;
            source = ImageCropRenderer::image(*image, ImageCrop::effective(reference.crop), input.edge, kDecodeEdgeCap);
        }
    } else if (reference.kind == u"note" || reference.kind == u"palette") {
        source = render(reference, input.edge);
    }
    if (source.isNull())
        return std::nullopt;
    // The caller's fractions refer to the picture as prepared above, after the reference's own
    // crop was handed to the renderer, and not to the stored file. A larger edge gives the same
    // fractions more pixels.
    if (input.crop)
        source = cropped(source, *input.crop);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    // JPEG has no alpha channel, so the picture is brought to an opaque format before it is
    // written.
    if (!writer.write(source.convertToFormat(QImage::Format_RGB32)))
        return std::nullopt;
    QuorvelMCPImage result;
    result.referenceID = reference.id();
    result.data = QString::fromLatin1(bytes.toBase64());
    result.mimeType = QStringLiteral("image/jpeg");
    // Taken after the crop, so the size is that of the encoded picture.
    result.width = source.width();
    result.height = source.height();
    result.fallbackFonts = fallbackFonts;
    return result;
}

} // namespace quorvel
