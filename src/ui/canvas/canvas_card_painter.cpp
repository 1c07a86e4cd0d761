#include "ui/canvas/canvas_card_painter.h"

#include "ui/canvas/canvas_card_shadow.h"
#include "ui/canvas/card_picture_source.h"
#include "ui/canvas/font_tile.h"
#include "ui/canvas/link_card_painter.h"
#include "ui/canvas/palette_tile_painter.h"
#include "ui/canvas/youtube_tile_painter.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "annotations/annotation_text_layout.h"
#include "elements/note_font.h"
#include "elements/note_text_layout.h"
#include "values/youtube_video.h"
#include "platform/uuid_text.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

using Case = CanvasElementKind::Case;

constexpr double kReferenceFontSize = 24;

QColor noteColour(const NoteColor& c, double alpha = 1)
{
    return QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
        static_cast<float>(std::clamp(c.green, 0.0, 1.0)), static_cast<float>(std::clamp(c.blue, 0.0, 1.0)),
        static_cast<float>(alpha));
}

// Decoded size to ask for: the card's pixel size rounded up to a power of two.
int pictureBudget(const QSizeF& viewSize)
{
    const double longer = std::max(viewSize.width(), viewSize.height()) * 2;
    int budget = 64;
    while (budget < longer && budget < 4096)
        budget *= 2;
    return budget;
}

void drawFilled(QPainter& painter, const QRectF& rect, const QImage& image, const QRectF& source)
{
    const QSizeF filled = source.size().scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(rect.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image, source);
    painter.restore();
}

void drawPlayGlyph(QPainter& painter, const QPointF& centre, double radius, const QColor& disc, const QColor& mark)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(centre, radius, radius);
    QPainterPath triangle;
    const double r = radius * 0.45;
    triangle.moveTo(centre + QPointF(-r * 0.6, -r));
    triangle.lineTo(centre + QPointF(r * 1.0, 0));
    triangle.lineTo(centre + QPointF(-r * 0.6, r));
    triangle.closeSubpath();
    painter.setBrush(mark);
    painter.drawPath(triangle);
}

// ---- One paint routine per kind ----

void paintNote(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource&)
{
    const NoteStyle& style = in.element.noteStyle;
    if (!style.transparentBackground) {
        painter.fillRect(rect, noteColour(style.background));
        if (style.noiseEnabled) {
            painter.save();
            painter.setOpacity(0.85);
            painter.drawTiledPixmap(rect, QuorvelStyle::grainPixmap(), rect.topLeft());
            painter.restore();
        }
    }
    // While editing, the text editor lies over the card and shows the text.
    if (in.noteEditing)
        return;
    const QString* text = in.element.kind.noteText();
    CanvasCardPainter::paintNoteText(painter, rect.topLeft(), text ? *text : QString(), style,
        in.element.size.width(), in.zoom);
}

void paintPalette(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource&)
{
    const PaletteData* palette = in.element.kind.paletteData();
    if (!palette)
        return;
    PaletteTileState state;
    state.selected = in.selected;
    PaletteTilePainter::paint(painter, rect, in.zoom, *palette, state);
}

void paintFont(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource& pictures)
{
    const FontElementData* font = in.element.kind.fontData();
    if (!font) {
        painter.fillRect(rect, QColor(250, 249, 246));
        return;
    }
    if (!FontTile::paint(painter, rect, in.zoom, *font, uuidText(in.element.id)))
        pictures.countMiss();
}

// Image cards are drawn by the view through their image tiles (posters
// decoded off the main thread); this is only the empty card.
void paintImage(QPainter& painter, const QRectF& rect, const CardPaintInput&, CardPictureSource&)
{
    painter.fillRect(rect, QColor(226, 228, 230));
}

void paintVideo(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource& pictures)
{
    const CanvasVideoAsset* asset = in.element.kind.videoAsset();
    const double z = in.zoom;
    painter.fillRect(rect, QColor(24, 25, 28));
    if (!asset)
        return;
    if (asset->posterData || asset->posterFileURL) {
        const std::optional<QImage> poster = pictures.picture(
            CardPictureSource::contentKey(QStringLiteral("video-poster-"), asset->posterData, asset->posterFileURL),
            asset->posterData, asset->posterFileURL, pictureBudget(rect.size()));
        if (poster)
            drawFilled(painter, rect, *poster, QRectF(QPointF(0, 0), QSizeF(poster->size())));
    }
    const double radius = std::min({ 22 * z, rect.width() / 4, rect.height() / 4 });
    drawPlayGlyph(painter, rect.center(), radius, QColor(0, 0, 0, 120), QColor(255, 255, 255, 230));
    const QString label = asset->durationLabel();
    painter.setFont(cardFont(11 * z, QFont::DemiBold));
    const QFontMetricsF metrics(painter.font());
    const QRectF tag(rect.x() + 10 * z, rect.bottom() - 10 * z - 18 * z, metrics.horizontalAdvance(label) + 12 * z,
        18 * z);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(tag, 9 * z, 9 * z);
    painter.setPen(Qt::white);
    painter.drawText(tag, Qt::AlignCenter, label);
}

// A video-site tile without its view (thumbnails, pictures of a board):
// the poster card it rests on. The canvas draws live tiles from their view.
void paintVideoSiteLink(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource&)
{
    const LinkCardData* link = in.element.kind.linkData();
    YouTubeTilePainter::paintResting(painter, rect, link ? link->title : QString(), in.element.size, in.zoom);
}

void paintLink(QPainter& painter, const QRectF& rect, const CardPaintInput& in, CardPictureSource& pictures)
{
    const LinkCardData* link = in.element.kind.linkData();
    if (!link)
        return;
    if (YouTubeVideo::fromURL(link->url)) {
        paintVideoSiteLink(painter, rect, in, pictures);
        return;
    }
    LinkCardPainter::paint(painter, rect, *link, in.zoom, pictures);
}

using ContentPainter = void (*)(QPainter&, const QRectF&, const CardPaintInput&, CardPictureSource&);

// Indexed by CanvasElementKind::Case.
constexpr std::array<ContentPainter, 6> kContentPainters { paintNote, paintPalette, paintFont, paintImage, paintVideo,
    paintLink };

QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor accentColour() { return QColor(10, 132, 255); }

} // namespace

void CanvasCardPainter::paintMissingPicture(QPainter& painter, const QRectF& rect, double zoom, const QString& name)
{
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, QColor(236, 237, 239));
    // Readable from a quarter zoom up; a card smaller than its text shows
    // what fits.
    constexpr double kSmallestText = 11;
    const double textSize = std::min(std::max(12 * zoom, kSmallestText), std::max(rect.height() / 5, 1.0));
    const double captionSize = std::min(std::max(11 * zoom, kSmallestText - 1), std::max(rect.height() / 6, 1.0));
    const QFont title = cardFont(textSize, QFont::DemiBold);
    const QFont caption = cardFont(captionSize, QFont::Normal);
    const double titleHeight = QFontMetricsF(title).height();
    const double captionHeight = name.isEmpty() ? 0 : QFontMetricsF(caption).height();
    const double glyph = std::min({ 28 * std::max(zoom, 0.5), rect.width() / 3, rect.height() / 3 });
    const double gap = std::max(4 * zoom, 3.0);
    const double block = glyph + gap + titleHeight + (name.isEmpty() ? 0 : gap / 2 + captionHeight);
    double y = rect.center().y() - block / 2;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QColor muted(98, 102, 110);
    if (glyph >= 6) {
        const QPixmap symbol = SymbolIcons::pixmap(QStringLiteral("photo"), muted, glyph, dpr);
        if (!symbol.isNull())
            painter.drawPixmap(QRectF(rect.center().x() - glyph / 2, y, glyph, glyph), symbol, QRectF(symbol.rect()));
        y += glyph + gap;
    }
    const double inset = std::max(8 * zoom, 4.0);
    const double width = std::max(rect.width() - 2 * inset, 1.0);
    painter.setPen(muted);
    painter.setFont(title);
    painter.drawText(QRectF(rect.left() + inset, y, width, titleHeight), Qt::AlignHCenter | Qt::AlignTop,
        QFontMetricsF(title).elidedText(missingPictureText(), Qt::ElideRight, width));
    if (!name.isEmpty()) {
        y += titleHeight + gap / 2;
        painter.setFont(caption);
        painter.setPen(QColor(120, 124, 132));
        painter.drawText(QRectF(rect.left() + inset, y, width, captionHeight), Qt::AlignHCenter | Qt::AlignTop,
            QFontMetricsF(caption).elidedText(name, Qt::ElideMiddle, width));
    }
    painter.restore();
}

bool operator==(const CardPaintInput& a, const CardPaintInput& b)
{
    if (a.selected != b.selected || a.zoom != b.zoom || a.noteEditing != b.noteEditing
        || a.mediaVisible != b.mediaVisible || a.contentOnly != b.contentOnly
        || a.showsImageActions != b.showsImageActions)
        return false;
    // Asked for every card of every frame: compare in place when the
    // positions already agree, and copy only when they do not.
    if (a.element.position.x() == b.element.position.x() && a.element.position.y() == b.element.position.y())
        return a.element == b.element;
    CanvasElement left = a.element;
    left.position = QPointF(0, 0);
    CanvasElement right = b.element;
    right.position = QPointF(0, 0);
    return left == right;
}

bool CanvasCardPainter::hasChrome(const CanvasElement& element)
{
    return !(element.kind.is(Case::Note) && element.noteStyle.transparentBackground);
}

void CanvasCardPainter::paintCard(QPainter& painter, const QRectF& rect, const CardPaintInput& input,
    CardPictureSource& pictures, const Content& content)
{
    const double radius = cornerRadius * input.zoom;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(roundedPath(rect, radius), Qt::IntersectClip);
    if (content)
        content(painter, rect);
    else
        kContentPainters[static_cast<std::size_t>(input.element.kind.kindCase())](painter, rect, input, pictures);
    painter.restore();
    if (hasChrome(input.element)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06f), 1));
        painter.setBrush(Qt::NoBrush);
        strokeOutline(painter, roundedPath(rect, radius));
        painter.restore();
    }
}

// Strokes a card's outline in bands of device rows, each under its own clip
// rectangle. Whole, the antialiased outline of a large card is one long run
// of spans, which the raster engine splits over the GUI thread pool: the
// waking and waiting cost the main thread several times the blending and
// keep pooled threads busy as well. A band stays below that split and draws
// the very pixels the whole stroke draws. A scaled or turned painter, or a
// device of more than a pixel a point, strokes whole: there the stroke is
// not the same cut into bands, or the scaled clips cost more than they save.
void CanvasCardPainter::strokeOutline(QPainter& painter, const QPainterPath& path)
{
    constexpr int kBandRows = 48;
    const QTransform& transform = painter.transform();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (transform.type() > QTransform::TxTranslate || ratio != 1) {
        painter.drawPath(path);
        return;
    }
    // At a pixel a point, a pen's width is in device pixels, cosmetic or not.
    const double reach = painter.pen().widthF() + 1;
    const QRectF bounds = path.boundingRect().adjusted(-reach, -reach, reach, reach);
    // The bands meet on whole device rows, so none is shared by two bands.
    const double dy = transform.dy();
    const int first = int(std::floor(bounds.top() + dy));
    const int last = int(std::ceil(bounds.bottom() + dy));
    if (last - first <= kBandRows) {
        painter.drawPath(path);
        return;
    }
    for (int row = first; row < last; row += kBandRows) {
        painter.save();
        painter.setClipRect(QRectF(bounds.left(), row - dy, bounds.width(), kBandRows), Qt::IntersectClip);
        painter.drawPath(path);
        painter.restore();
    }
}

double CanvasCardPainter::shadowMargin(double zoom)
{
    return CanvasCardShadow::margin(zoom);
}

void CanvasCardPainter::paintShadow(QPainter& painter, const QRectF& rect, double zoom, bool emphasized, bool enabled)
{
    if (enabled)
        CanvasCardShadow::paintLive(painter, rect, zoom, emphasized);
}

QRectF CanvasCardPainter::handleRect(const QRectF& rect, CanvasDocument::ResizeCorner corner)
{
    QPointF at;
    switch (corner) {
    case CanvasDocument::ResizeCorner::TopLeft: at = rect.topLeft(); break;
    case CanvasDocument::ResizeCorner::TopRight: at = rect.topRight(); break;
    case CanvasDocument::ResizeCorner::BottomLeft: at = rect.bottomLeft(); break;
    case CanvasDocument::ResizeCorner::BottomRight: at = rect.bottomRight(); break;
    }
    return { at.x() - handleGrab / 2, at.y() - handleGrab / 2, handleGrab, handleGrab };
}

void CanvasCardPainter::paintSelection(QPainter& painter, const QRectF& rect, double zoom)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accentColour(), outlineWidth));
    strokeOutline(painter, roundedPath(rect, cornerRadius * zoom));
    painter.restore();
    paintHandles(painter, rect);
}

void CanvasCardPainter::paintHandles(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accentColour(), outlineWidth));
    painter.setBrush(Qt::white);
    for (const auto corner : corners)
        painter.drawEllipse(handleRect(rect, corner).center(), handleDot / 2, handleDot / 2);
    painter.restore();
}

void CanvasCardPainter::paintNoteText(QPainter& painter, const QPointF& origin, const QString& text,
    const NoteStyle& style, double widthCanvas, double zoom)
{
    // The shared annotation layout, so that quoted passages highlight the
    // very glyphs drawn here.
    const bool empty = text.isEmpty();
    const auto layout = AnnotationTextLayout::note(empty ? NoteTextLayout::placeholder() : text, style, widthCanvas);
    layout->draw(painter, origin, zoom, empty ? 0.42 : 1.0);
}

} // namespace quorvel
