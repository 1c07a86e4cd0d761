/*
 * Draws a set of reference records as one JPEG picture of their board, with optional numbered
 * badges and a legend that maps the numbers back to record ids. The render method frames the
 * records, picks one scale for the whole picture, sorts them and paints a tile for each. A tile
 * shows its preview image when readPreview accepts the file and it decodes, and otherwise a
 * drawing chosen by the record's kind. Failures of the whole picture are thrown as RENDER_FAILED,
 * while a bad preview only changes how its own tile looks.
 */
#include "ai/tools/board_renderer.h"
#include "platform/scaled_image_read.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "values/canonical_text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

[[noreturn]] void rendererFailed(const QString& message = QStringLiteral("Could not render."))
{
    throw QuorvelMCPFailure(QStringLiteral("RENDER_FAILED"), message);
}

bool rendererFinite(const ReferenceRecord& record)
{
    return std::isfinite(record.x) && std::isfinite(record.y) && std::isfinite(record.width) && std::isfinite(record.height)
        && std::isfinite(record.rotation);
}

// Unlike QRectF::united, this does not skip a rectangle of zero size, so a record without extent
// still widens the frame to its position.
QRectF rendererUnion(const QRectF& a, const QRectF& b)
{
    const double left = std::min(a.left(), b.left());
    const double top = std::min(a.top(), b.top());
    return QRectF(left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top);
}

// Gives an empty string when the path does not exist or cannot be resolved; readPreview treats
// that as a refusal.
QString rendererResolvedPath(const QString& path)
{
    char buffer[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), buffer) ? QFile::decodeName(buffer) : QString();
}

QColor rendererGrey(double level, double alpha = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QFont rendererFont(double size, bool bold)
{
    QFont font(BoardRenderer::kFontFamily);
    // Sizes passed in may shrink with the board's scale, so 6 points is the floor for all text
    // drawn here.
    font.setPointSizeF(std::max(size, 6.0));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Draws the text wrapped inside the rectangle inset by 4 pixels; lines that
// do not fit are left out.
void rendererText(QPainter& painter, const QString& string, const QRectF& rect, double size, const QColor& color, bool bold)
{
    const QRectF box = rect.adjusted(4, 4, -4, -4);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // The layout is given the painter's device so that it measures text at the canvas's own
    // resolution. Cutting the string first bounds the layout work for a long note.
    QTextLayout layout(graphemePrefix(string, BoardRenderer::kTextCharacters), rendererFont(size, bold), painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    painter.save();
    painter.setPen(color);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.position().y() + line.height() > box.height())
            break;
        line.draw(&painter, box.topLeft());
    }
    painter.restore();
}

// The preview decoded no larger than `longest` on its longest side, with
// its orientation applied; null when it cannot be decoded.
QImage rendererThumbnail(const QByteArray& bytes, int longest)
{
    // Declared before the reader, which keeps a pointer to it, so the buffer is destroyed last.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The limit is in megabytes and is a static setting of QImageReader, so it holds for other
    // readers in the process too.
    reader.setAllocationLimit(1024);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        // The reader scales before orientation; the longest side is the same.
        const double factor = std::min(1.0, double(longest) / std::max(size.width(), size.height()));
        // Scaling during the read saves decoding at full size. For 4000 by 3000 and a longest side
        // of 500 the factor is 0.125, giving 500 by 375; the lower bound of 1 keeps a very thin
        // image from rounding to nothing.
        if (factor < 1)
            requestScaledRead(reader, QSize(std::max(1, int(std::lround(size.width() * factor))),
                                       std::max(1, int(std::lround(size.height() * factor)))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Catches images whose size was not known before reading, or that came back larger than
    // requested.
    if (std::max(image.width(), image.height()) > longest)
        image = image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Tries the preview first and returns once it is drawn. A preview that is absent, refused or
// undecodable falls through to the drawing for the record's kind, so the order of the blocks
// matters. Records with a font skip the preview.
void rendererTile(QPainter& painter, const ReferenceRecord& record, const QRectF& tile, double scale, const std::optional<QString>& root)
{
    if (record.previewPath && !record.font && root) {
        if (const auto bytes = BoardRenderer::readPreview(*record.previewPath, *root)) {
            // Decodes only as many pixels as the tile can show, but at least 32 so that a tiny
            // tile still has something to sample from.
            const int longest = std::max(int(std::ceil(std::max(tile.width(), tile.height()))), 32);
            const QImage image = rendererThumbnail(*bytes, longest);
            if (!image.isNull()) {
                if (record.kind == u"link") {
                    painter.fillRect(tile, Qt::white);
                    // A link's tile is split into picture and caption: at 200 pixels high, the
                    // picture takes 130 and the title the 70 below it.
                    const QRectF band(tile.left(), tile.top(), tile.width(), tile.height() * 0.65);
                    painter.save();
                    painter.setClipRect(band, Qt::IntersectClip);
                    painter.drawImage(band, image);
                    painter.restore();
                    const QRectF caption(tile.left(), band.bottom(), tile.width(), tile.height() * 0.35);
                    rendererText(painter, record.title, caption, 17.6 * scale, rendererGrey(0.15), false);
                } else {
                    painter.drawImage(tile, image);
                }
                return;
            }
        }
    }
    if (record.kind == u"palette") {
        // The stripes share the width equally, so 4 colours in a tile 120 wide get 30 each.
        // Without colours the loop does not run, and nothing is divided by zero.
        const int count = std::min<int>(BoardRenderer::kPaletteStripes, int(record.colors.size()));
        for (int i = 0; i < count; ++i) {
            const double width = tile.width() / count;
            painter.fillRect(QRectF(tile.left() + i * width, tile.top(), width, tile.height()),
                             BoardRenderer::color(record.colors[size_t(i)].hex));
        }
        return;
    }
    if (record.kind == u"note") {
        // A note without a colour gets no fill, so the canvas background shows through.
        if (record.colorDescriptor && !record.colorDescriptor->signature.empty())
            painter.fillRect(tile, BoardRenderer::color(record.colorDescriptor->signature.front().hex.toString()));
        const QString body = record.noteText().value_or(record.title);
        // Long notes get a size that follows the board's scale, 12 at scale 0.5, within 8 to 18.
        // Short ones are bold and sized from the tile, 22 for a tile 40 high, within 10 to 30.
        if (graphemeCount(body) > 60)
            rendererText(painter, body, tile, std::min(std::max(24 * scale, 8.0), 18.0), rendererGrey(0.12), false);
        else
            rendererText(painter, body, tile, std::min(std::max(0.55 * tile.height(), 10.0), 30.0), rendererGrey(0.12), true);
        return;
    }
    painter.fillRect(tile, QColor::fromRgbF(0.85f, 0.87f, 0.86f));
    const QString title = record.kind == u"font" ? QStringLiteral("Aa ") + record.title : record.title;
    rendererText(painter, title, tile, std::min(std::max(tile.height() / 6, 9.0), 22.0), rendererGrey(0.2), false);
}

void rendererBadge(QPainter& painter, const QRectF& tile, int number)
{
    const QString digits = QString::number(number);
    const QFont font = rendererFont(13, true);
    const QFontMetricsF metrics(font, painter.device());
    const double textWidth = metrics.horizontalAdvance(digits);
    // Grows with the number but is never narrower than it is high: digits 24 wide need 34, while a
    // single narrow digit gets the minimum of 20.
    const QRectF badge(tile.left() + 4, tile.top() + 4, std::max(textWidth + 10, 20.0), 20);
    QPainterPath path;
    path.addRoundedRect(badge, 5, 5);
    painter.fillPath(path, QColor::fromRgbF(0.1f, 0.1f, 0.12f, 0.88f));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(badge.left() + (badge.width() - textWidth) / 2, badge.bottom() - 6), digits);
}

} // namespace

// Reads the lowest 24 bits as red, green and blue, so #1E90FF gives 30, 144, 255. With eight
// digits the leading two are ignored; text that is not hexadecimal, or exceeds 32 bits, gives
// black.
QColor BoardRenderer::color(const QString& hex)
{
    QString digits = hex;
    digits.remove(u'#');
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    const quint32 rgb = ok && value <= 0xFFFFFFFFull ? quint32(value) : 0;
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

std::optional<QByteArray> BoardRenderer::readPreview(const QString& previewPath, const QString& assetRoot)
{
    const QString root = QDir::cleanPath(assetRoot);
    // A check on the text alone, made before the disk is touched. The added slash keeps a sibling
    // such as /assets-old from passing as part of /assets.
    if (!QDir::cleanPath(previewPath).startsWith(root + u'/'))
        return std::nullopt;
    // Standardizing is not enough: a link under the asset folder may point
    // anywhere. Both sides are resolved, and the file is opened without
    // following a final link, so a link swapped in meanwhile is refused too.
    const QString realRoot = rendererResolvedPath(root);
    const QString realFile = rendererResolvedPath(previewPath);
    if (realRoot.isEmpty() || realFile.isEmpty() || !realFile.startsWith(realRoot + u'/'))
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(realFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // After a successful open the QFile owns the descriptor and closes it on every later return;
    // after a failed one it must be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat info {};
    // The checks use the open descriptor, not the path, so they concern the very file that is
    // read. Anything but a regular file is refused, and the size is tested before readAll takes it
    // into memory.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestPreviewFile)
        return std::nullopt;
    return file.readAll();
}

// The records are taken by value because they are sorted here, which leaves the caller's order
// alone.
BoardRenderer::Output BoardRenderer::render(QList<ReferenceRecord> records, int edge, bool marks, const std::optional<QString>& assetRoot)
{
    if (records.isEmpty() || edge < 1)
        rendererFailed();
    // Starts unset, since a default rectangle would pull the origin into the frame of a board
    // lying far from it.
    std::optional<QRectF> content;
    for (const ReferenceRecord& record : std::as_const(records)) {
        if (!rendererFinite(record))
            rendererFailed();
        content = content ? rendererUnion(*content, record.bounds()) : record.bounds();
    }
    const QRectF frame = content->adjusted(-kMargin, -kMargin, kMargin, kMargin);
    // Finite records can still overflow when combined: an x of 1e308 plus a width of 1e308 is
    // infinite.
    if (!std::isfinite(frame.width()) || !std::isfinite(frame.height()) || !std::isfinite(frame.left()) || !std::isfinite(frame.top()))
        rendererFailed();
    const double frameWidth = std::max(frame.width(), 1.0);
    const double frameHeight = std::max(frame.height(), 1.0);
    // The tighter side decides. A frame of 1600 by 800 with an edge of 800 allows 0.5 and 1.0, so
    // 0.5 is used and the picture is 800 by 400, provided kMaximumMagnification does not cap it
    // lower.
    const double scale = std::min({double(edge) / frameWidth, double(edge) / frameHeight, kMaximumMagnification});
    const int width = std::max(kMinimumSide, int(std::floor(frame.width() * scale)));
    const int height = std::max(kMinimumSide, int(std::floor(frame.height() * scale)));
    if (!std::isfinite(scale) || width > std::max(edge, kMinimumSide) || height > std::max(edge, kMinimumSide))
        rendererFailed();

    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        rendererFailed();
    // One point is one pixel, as in the drawing model the sizes come from.
    canvas.setDotsPerMeterX(2835);
    canvas.setDotsPerMeterY(2835);
    canvas.fill(QColor::fromRgbF(0.965f, 0.958f, 0.937f));

    // Orders by top, then left, which fixes both the painting order, later tiles covering earlier
    // ones, and the badge numbers. The finite check above must come first, as NaN would break the
    // comparison.
    std::stable_sort(records.begin(), records.end(), [](const ReferenceRecord& a, const ReferenceRecord& b) {
        const QRectF first = a.bounds();
        const QRectF second = b.bounds();
        if (first.top() != second.top())
            return first.top() < second.top();
        return first.left() < second.left();
    });

    Output output;
    {
        // The inner block ends the painter before the canvas is converted and encoded.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const ReferenceRecord& record : std::as_const(records)) {
            const QRectF bounds = record.bounds();
            const QRectF tile(scale * (bounds.left() - frame.left()), scale * (bounds.top() - frame.top()), scale * bounds.width(),
                              scale * bounds.height());
            rendererTile(painter, record, tile, scale, assetRoot);
            painter.save();
            painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(tile);
            painter.restore();
            if (marks) {
                // Numbers start at 1 and follow the sorted order, so the badge and its legend
                // entry agree.
                const int number = int(output.legend.size()) + 1;
                output.legend.append({number, record.id()});
                rendererBadge(painter, tile, number);
            }
        }
    }

    QBuffer buffer(&output.jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.canWrite() || !writer.write(canvas.convertToFormat(QImage::Format_RGB32)))
        rendererFailed(QStringLiteral("Could not encode."));
    output.width = width;
    output.height = height;
    return output;
}

} // namespace quorvel
