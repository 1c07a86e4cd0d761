/*
 * Draws a font card from top to bottom: background, family name with a badge, style row, specimen,
 * then a footer with a summary and the Explore button. paint() lays out header and footer and
 * hands the middle to paintSpecimen(), which asks the shared FontSpecimenSource for a face and
 * draws its layout, a placeholder, or nothing yet. Lengths are points multiplied by a cleaned
 * zoom. The returned bool tells the caller whether the specimen area was filled.
 */
#include "ui/canvas/font_tile.h"

#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/link_card_painter.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kFontTileInset = 22;
constexpr double kFontTileCorner = 11;

QColor fontTileColour(const NoteColor& c, double alpha = 1)
{
    return QColor::fromRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
                            float(std::clamp(c.blue, 0.0, 1.0)), float(alpha));
}

// `spacing` is absolute, in pixels and not percent, so callers multiply it by the zoom as they do
// the pixel size. The Monospace hint guides Qt's choice if neither listed family is installed.
QFont fontTileMono(double pixelSize, QFont::Weight weight, double spacing)
{
    QFont font = cardFont(pixelSize, weight);
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// Zero, negative, infinite and NaN zooms become 1, which keeps the division by the zoom in
// paintSpecimen() valid. Applying it twice changes nothing, so paint() can pass its cleaned value
// to methods that clean it again.
double fontTileZoom(double zoom)
{
    return std::isfinite(zoom) && zoom > 0 ? zoom : 1;
}

} // namespace

QString FontTile::badge(const FontElementData& font)
{
    return font.isVariable() ? QStringLiteral("VARIABLE") : QStringLiteral("TYPEFACE");
}

QString FontTile::styleText(const FontElementData& font)
{
    const std::optional<FontFace> face = font.selectedFace();
    return face ? face->style : QStringLiteral("Declared in CSS");
}

QString FontTile::summary(const FontElementData& font)
{
    if (font.faces.isEmpty())
        return QStringLiteral("REFERENCE");
    // A size that is not finite counts as 0, and fractions are cut, not rounded: 48.9 reads 48 PX.
    // The clamp below keeps the cast to qint64 in range, since converting a double the type cannot
    // hold is undefined.
    const double size = std::isfinite(font.settings.size) ? std::trunc(font.settings.size) : 0;
    const qsizetype count = font.faces.size();
    return QStringLiteral("%1 PX  \u00b7  %2 %3")
        .arg(qint64(std::clamp(size, -1e15, 1e15)))
        .arg(count)
        .arg(count == 1 ? QStringLiteral("STYLE") : QStringLiteral("STYLES"));
}

QString FontTile::placeholderTitle(const FontElementData& font)
{
    // Omitted files are tested before the face list, so a shared board's card gives this text even
    // if it still lists faces. placeholderMessage() tests in the same order; change both together
    // or title and message will disagree.
    if (font.assetsOmitted.value_or(false))
        return QStringLiteral("A saved type reference.");
    if (!font.faces.isEmpty())
        return QStringLiteral("Font file unavailable");
    return QStringLiteral("A typeface worth keeping.");
}

QString FontTile::placeholderMessage(const FontElementData& font)
{
    if (font.assetsOmitted.value_or(false))
        return QStringLiteral("Font files were omitted from this shared board. Import your copy to preview it.");
    if (!font.faces.isEmpty())
        return QStringLiteral("Import the original font file to restore its specimen.");
    return QStringLiteral("Import a file to preview this family.");
}

QRectF FontTile::specimenRect(const QRectF& rect, double zoom)
{
    const double z = fontTileZoom(zoom);
    // The header takes 20 above, 20 for the family row, 5 between, 14 for the style row and 18
    // below, 77 in total; the footer takes 56. A 300 by 400 tile at zoom 1 leaves 256 by 267
    // starting at (22, 77), and one shorter than 133 gets height 0, not a negative one.
    const double top = rect.top() + (20 + 20 + 5 + 14 + 18) * z;
    const double bottom = rect.bottom() - (18 + 26 + 12) * z;
    return QRectF(rect.left() + kFontTileInset * z, top, rect.width() - 2 * kFontTileInset * z, std::max(0.0, bottom - top));
}

QRectF FontTile::exploreRect(const QRectF& rect, double zoom)
{
    const double z = fontTileZoom(zoom);
    // The width is the label, a gap of 5, an 11-point arrow and 10 of padding at both ends. The
    // label is measured in the font paint() draws it with, so the two have to change together.
    QFont label = cardFont(11 * z, QFont::Medium);
    const double width = QFontMetricsF(label).horizontalAdvance(QStringLiteral("Explore")) + (5 + 11 + 20) * z;
    return QRectF(rect.right() - kFontTileInset * z - width, rect.bottom() - (18 + 26) * z, width, 26 * z);
}

bool FontTile::paintSpecimen(QPainter& painter, const QRectF& area, double zoom, const FontElementData& font,
                             const QString& view, std::optional<double> size)
{
    const double z = fontTileZoom(zoom);
    const std::optional<FontSpecimenSource::Specimen> specimen = FontSpecimenSource::shared().specimen(view, font, size);
    if (!specimen)
        return false; // the background alone until the first result
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    const QColor foreground = fontTileColour(font.settings.foreground);
    if (specimen->font) {
        FontSpecimenSource& source = FontSpecimenSource::shared();
        // The layout is made in points: 512 pixels at zoom 2 ask for the same 256-point frame as
        // 256 pixels at zoom 1, so the cached one survives zooming. rasterized() works from that
        // cached layout, so layout() has to come first.
        const FontSampleLayout& layout = source.layout(view, font, *specimen, area.size() / z);
        const QTransform device = painter.deviceTransform();
        // The prebuilt image is used only without rotation or shear; otherwise, or when
        // rasterized() returns a null image, the path is filled. Its scale counts device pixels
        // per point: a device ratio of 2 at zoom 1.5 gives 3.
        const bool upright = device.m12() == 0 && device.m21() == 0;
        const QImage image = upright ? source.rasterized(view, std::abs(device.m11()) * z, foreground) : QImage();
        if (!image.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(area.topLeft(), layout.frame * z), image);
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(area.topLeft());
            painter.scale(z, z);
            painter.fillPath(layout.path, foreground);
        }
        // Restored before the fallback note, because the path branch has moved and scaled the
        // painter while the capsule is placed in the area's own coordinates.
        painter.restore();
        if (!specimen->fallback.isEmpty()) {
            painter.save();
            const QString text = QStringLiteral("Fallback: ") + specimen->fallback.join(QStringLiteral(", "));
            painter.setFont(cardFont(10 * z));
            const QSizeF textSize = QFontMetricsF(painter.font()).size(Qt::TextSingleLine, text);
            const QRectF capsule(area.left() + 8 * z, area.bottom() - 8 * z - textSize.height() - 12 * z,
                                 textSize.width() + 12 * z, textSize.height() + 12 * z);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 200));
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter.setPen(foreground);
            painter.drawText(capsule, Qt::AlignCenter, text);
            painter.restore();
        }
        // True even if the face is the view's previous one; FontSpecimenSource::misses() is what
        // reveals a stale answer.
        return true;
    }
    // The three heights are measured before drawing so that the placeholder can be centred as a
    // block. The 24 added to them is the two gaps of 12, and the message has room for two wrapped
    // lines.
    const QRectF inner = area.adjusted(24 * z, 24 * z, -24 * z, -24 * z);
    painter.setPen(foreground);
    painter.setFont(cardFont(34 * z, QFont::Light));
    const double iconHeight = QFontMetricsF(painter.font()).height();
    painter.setFont(cardFont(20 * z, QFont::Medium));
    const double titleHeight = QFontMetricsF(painter.font()).height();
    painter.setFont(cardFont(12 * z));
    const double messageHeight = QFontMetricsF(painter.font()).height() * 2;
    double y = inner.center().y() - (iconHeight + titleHeight + messageHeight + 24 * z) / 2;
    painter.setFont(cardFont(34 * z, QFont::Light));
    painter.drawText(QRectF(inner.left(), y, inner.width(), iconHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("abc"));
    y += iconHeight + 12 * z;
    painter.setFont(cardFont(20 * z, QFont::Medium));
    painter.drawText(QRectF(inner.left(), y, inner.width(), titleHeight), Qt::AlignLeft, placeholderTitle(font));
    y += titleHeight + 12 * z;
    painter.setFont(cardFont(12 * z));
    QColor secondary = foreground;
    secondary.setAlphaF(0.6f);
    painter.setPen(secondary);
    painter.drawText(QRectF(inner.left(), y, inner.width(), messageHeight), Qt::AlignLeft | Qt::TextWordWrap,
                     placeholderMessage(font));
    painter.restore();
    return true;
}

bool FontTile::paint(QPainter& painter, const QRectF& rect, double zoom, const FontElementData& font,
                     const QString& view)
{
    const double z = fontTileZoom(zoom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything inside stays within the insets, so a filled rounded
    // rectangle needs no clip (a path clip per tile is costly while zooming).
    painter.setPen(Qt::NoPen);
    painter.setBrush(fontTileColour(font.settings.background));
    painter.drawRoundedRect(rect, kFontTileCorner * z, kFontTileCorner * z);
    const QColor foreground = fontTileColour(font.settings.foreground);
    QColor secondary = foreground;
    secondary.setAlphaF(0.6f);

    // Header: family, then the badge at the right.
    const double headerTop = rect.top() + 20 * z;
    const QFont badgeFont = fontTileMono(8 * z, QFont::DemiBold, 1.2 * z);
    const QString badgeText = badge(font);
    const QSizeF badgeText_ = QFontMetricsF(badgeFont).size(Qt::TextSingleLine, badgeText);
    const QRectF badgeRect(rect.right() - kFontTileInset * z - badgeText_.width() - 16 * z, headerTop + 2 * z,
                           badgeText_.width() + 16 * z, badgeText_.height() + 10 * z);
    const QFont familyFont = cardFont(16 * z, QFont::DemiBold);
    // The family name gets what lies between the left inset and 6 points before the badge. On a
    // narrow tile that width can fall below zero, hence the max() when eliding.
    const QRectF familyRect(rect.left() + kFontTileInset * z, headerTop, badgeRect.left() - 6 * z - rect.left() - kFontTileInset * z,
                            20 * z);
    painter.setFont(familyFont);
    painter.setPen(foreground);
    painter.drawText(familyRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(familyFont).elidedText(font.family, Qt::ElideRight, std::max(0.0, familyRect.width())));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.045)));
    painter.drawRoundedRect(badgeRect, badgeRect.height() / 2, badgeRect.height() / 2);
    painter.setFont(badgeFont);
    painter.setPen(foreground);
    painter.drawText(badgeRect, Qt::AlignCenter, badgeText);

    // Style row.
    painter.setFont(cardFont(11 * z));
    painter.setPen(secondary);
    const QRectF styleRect(rect.left() + kFontTileInset * z, headerTop + 25 * z, rect.width() - 2 * kFontTileInset * z, 14 * z);
    painter.drawText(styleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(painter.font()).elidedText(styleText(font), Qt::ElideRight, styleRect.width()));

    const bool ready = paintSpecimen(painter, specimenRect(rect, z), z, font, view);

    // Footer: summary and the explore button.
    const QRectF explore = exploreRect(rect, z);
    painter.setFont(fontTileMono(9 * z, QFont::Medium, 0.7 * z));
    painter.setPen(secondary);
    painter.drawText(QRectF(rect.left() + kFontTileInset * z, explore.top(), explore.left() - rect.left() - kFontTileInset * z,
                            explore.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, summary(font));
    QColor fill = foreground;
    fill.setAlphaF(0.08f);
    QColor stroke = foreground;
    stroke.setAlphaF(0.14f);
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 1 * z));
    // Moved inwards by half the pen's width, so the 1-point outline stays inside exploreRect().
    painter.drawRoundedRect(explore.adjusted(0.5 * z, 0.5 * z, -0.5 * z, -0.5 * z), 6 * z, 6 * z);
    painter.setPen(foreground);
    painter.setFont(cardFont(11 * z, QFont::Medium));
    painter.drawText(explore.adjusted(10 * z, 0, -10 * z, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Explore"));
    painter.drawText(explore.adjusted(10 * z, 0, -10 * z, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2197"));
    painter.restore();
    return ready;
}

} // namespace quorvel
