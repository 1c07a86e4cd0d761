/*
 * Draws a palette card and works out where its parts lie, all derived from the card's rectangle,
 * the zoom and the number of swatches. The geometry methods build on each other: the layout gives
 * row and footer heights, the footer places the add button, and the button bounds the name.
 * Painting takes its rectangles from the same methods, so a caller that tests a click against them
 * hits what was drawn. Nothing is kept between calls; hover, selection and swatch widths come in
 * with the state argument.
 */
#include "ui/canvas/palette_tile_painter.h"

#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>

namespace quorvel {

namespace {

constexpr double kPaletteCornerRadius = 11;

QColor paletteQColor(const Color& c)
{
    return c.toQColor();
}

QFont paletteHexFont(double pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A small zoom would round to zero here, and Qt accepts only pixel sizes above zero, hence the
    // floor of one.
    font.setPixelSize(std::max(1, int(std::round(pixelSize))));
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

PaletteCardLayout PaletteTilePainter::layout(const QRectF& rect, double zoom, const PaletteData& palette)
{
    return PaletteCardLayout { rect.size(), zoom, int(palette.swatches.size()) };
}

QList<QRectF> PaletteTilePainter::swatchRects(const QRectF& rect, double zoom, const PaletteData& palette,
    const QList<double>& widths)
{
    const PaletteCardLayout l = layout(rect, zoom, palette);
    QList<QRectF> rects;
    double x = rect.x();
    for (int i = 0; i < l.count; ++i) {
        // A width list whose length differs from the swatch count is ignored as a whole. With four
        // widths left from before a fifth colour was added, all five swatches fall back to the
        // uniform width instead of reading past the list.
        const double w = widths.size() == l.count ? widths[i] : l.uniformWidth();
        rects.append(QRectF(x, rect.y(), w, l.rowHeight()));
        x += w;
    }
    return rects;
}

QRectF PaletteTilePainter::anchorRect(const QRectF& rect, double zoom, const PaletteData& palette, int index)
{
    const PaletteCardLayout l = layout(rect, zoom, palette);
    // Uses uniform slots even while the drawn swatches widen, so an anchored bar stays still
    // during the animation. The index is not checked against the swatch count.
    return QRectF(rect.x() + l.uniformWidth() * index, rect.y(), l.uniformWidth(), l.rowHeight());
}

QRectF PaletteTilePainter::footerRect(const QRectF& rect, double zoom, const PaletteData& palette)
{
    const PaletteCardLayout l = layout(rect, zoom, palette);
    return QRectF(rect.x(), rect.y() + l.rowHeight(), rect.width(), l.footerHeight());
}

QRectF PaletteTilePainter::addButtonRect(const QRectF& rect, double zoom, const PaletteData& palette)
{
    const PaletteCardLayout l = layout(rect, zoom, palette);
    const QRectF footer = footerRect(rect, zoom, palette);
    const double side = 26 * l.addButtonScale();
    // The margin follows the zoom while the side follows the layout's button scale. At zoom 1 and
    // scale 1, a footer ending at x = 200 puts the button at 200 - 12 - 26 = 162.
    return QRectF(footer.right() - 12 * zoom - side, footer.center().y() - side / 2, side, side);
}

QRectF PaletteTilePainter::nameRect(const QRectF& rect, double zoom, const PaletteData& palette)
{
    const QRectF footer = footerRect(rect, zoom, palette);
    const QRectF button = addButtonRect(rect, zoom, palette);
    const double left = footer.x() + 12 * zoom;
    // The name ends 8 points before the button: with the footer at x = 0 and the button at 162, it
    // runs from 12 for 142 points. On a narrow card the difference turns negative and is held at
    // zero.
    return QRectF(left, footer.y(), std::max(0.0, button.x() - 8 * zoom - left), footer.height());
}

QFont PaletteTilePainter::nameFont(double zoom)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::round(12 * zoom))));
    font.setWeight(QFont::Medium);
    return font;
}

QString PaletteTilePainter::nameTooltip(bool selected)
{
    return selected ? QStringLiteral("Click to rename palette") : QStringLiteral("Select to rename palette");
}

void PaletteTilePainter::paint(QPainter& painter, const QRectF& rect, double zoom, const PaletteData& palette,
    const PaletteTileState& state)
{
    const PaletteCardLayout l = layout(rect, zoom, palette);
    const QColor paper = QuorvelStyle::paper.toColor();
    QPainterPath clip;
    clip.addRoundedRect(rect, kPaletteCornerRadius * zoom, kPaletteCornerRadius * zoom);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps whatever clip the caller has already set; replacing it could let the card
    // paint outside that area.
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.fillRect(rect, paper);

    const QList<QRectF> swatches = swatchRects(rect, zoom, palette, state.widths);
    for (int i = 0; i < swatches.size(); ++i) {
        const PaletteSwatch& swatch = palette.swatches[i];
        // A hair of overlap so that neighbours leave no seam between them.
        const QRectF r = swatches[i].adjusted(0, 0, i + 1 < swatches.size() ? 0.5 : 0, 0);
        painter.fillRect(r, paletteQColor(swatch.color));
        if (state.hoveredSwatch == i)
            painter.fillRect(swatches[i], QColor::fromRgbF(1, 1, 1, 0.04f));
        // The test takes the width of the moment, so a label can appear or vanish while the
        // swatches animate.
        if (l.showsHexLabel(swatches[i].width())) {
            painter.save();
            painter.setFont(paletteHexFont(10 * zoom));
            const Color ink = paletteLabelInk(swatch.color);
            painter.setPen(QColor::fromRgbF(float(ink.red), float(ink.green), float(ink.blue), float(ink.alpha)));
            const QRectF label = swatches[i].adjusted(10 * zoom, 10 * zoom, -10 * zoom, -10 * zoom);
            painter.drawText(label, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, swatch.color.hexRGB());
            painter.restore();
        }
    }

    // Footer: paper, a hairline along its top, the name and the add button.
    const QRectF footer = footerRect(rect, zoom, palette);
    // Painted after the swatches, so the paper covers any edge of theirs that reaches into the
    // footer.
    painter.fillRect(footer, paper);
    painter.fillRect(QRectF(footer.x(), footer.y(), footer.width(), 0.5 * zoom), QColor::fromRgbF(0, 0, 0, 0.08f));
    if (!state.hidesName && !palette.name.isEmpty()) {
        const QRectF name = nameRect(rect, zoom, palette);
        painter.setFont(nameFont(zoom));
        painter.setPen(QColor::fromRgbF(0, 0, 0, 0.76f));
        painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(painter.font()).elidedText(palette.name, Qt::ElideRight, name.width()));
    }
    const QRectF button = addButtonRect(rect, zoom, palette);
    if (button.width() >= 2) {
        painter.save();
        painter.setOpacity(state.hovered || state.selected ? 1.0 : 0.45);
        const double glyph = 11 * l.addButtonScale();
        const QPixmap plus = SymbolIcons::pixmap(QStringLiteral("plus"), QColor::fromRgbF(0, 0, 0, 0.76f), glyph,
            painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        // The source is the pixmap's full pixel rectangle, so an icon rendered for a dense screen
        // is fitted into the glyph square rather than cropped.
        painter.drawPixmap(QRectF(button.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), plus,
            QRectF(plus.rect()));
        painter.restore();
    }
    // Ends the rounded clip before the border is stroked; clipping along the same curve would eat
    // into its antialiased edge.
    painter.restore();

    // The card's own border, inside its edge.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = 0.75 * zoom;
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.10f), line));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so moving in by half its width puts its outer edge on the
    // card's edge. At zoom 1 the line is 0.75, the inset 0.375 and the radius 10.625, which keeps
    // the two curves concentric.
    const QRectF inner = rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.drawRoundedRect(inner, kPaletteCornerRadius * zoom - line / 2, kPaletteCornerRadius * zoom - line / 2);
    painter.restore();
}

} // namespace quorvel
