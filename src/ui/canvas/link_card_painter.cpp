/*
 * Lays out and paints the card of a web link, and opens its address in the desktop's browser.
 * LinkCardLayout::make turns the card size, the zoom and the link's state into rectangles, and
 * paint calls it afresh, so no geometry is kept between paints. Texts are measured in make and
 * drawn in paint, so a font, label or spacing changed on one side must change on the other. The
 * opening functions stand apart from the painting and check the address before the desktop is
 * asked.
 */
#include "ui/canvas/link_card_painter.h"

#include "ui/canvas/card_picture_source.h"

#include "platform/desktop_opener.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

const QColor kPlaceholder = QColor::fromRgbF(0.91f, 0.93f, 0.92f);

// Shared by make and paint, so the button is as wide as the label drawn in it needs.
QString openLabel() { return QStringLiteral("Open \u2197"); }

// The failure line is read at a glance at zoom 1: the size of the card's
// buttons and nearly black, never a faint footnote.
const QColor kFailureText = QColor::fromRgbF(0, 0, 0, 0.72f);
QFont failureFont(double zoom) { return cardFont(12 * zoom, QFont::Medium); }

// The title laid out in at most two lines; answers the used height.
double layoutTitle(QTextLayout& layout, double width, double lineSpacing)
{
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid() && lines < 2; line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height() + lineSpacing;
        ++lines;
    }
    layout.endLayout();
    return lines == 0 ? 0 : y - lineSpacing;
}

void drawLinkGlyph(QPainter& painter, const QRectF& box, const QColor& colour)
{
    // Two interlocked rounded links, drawn at the box's size.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    QPen pen(colour, std::max(1.0, s * 0.11));
    pen.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.translate(c);
    painter.rotate(-45);
    // Both links lie on one axis around the centre and overlap in the middle. For s = 27 the first
    // runs from -11.34 to 2.16 and the second, moved by 9.18, from -2.16 to 11.34.
    const QRectF link(-s * 0.42, -s * 0.16, s * 0.5, s * 0.32);
    painter.drawRoundedRect(link, s * 0.16, s * 0.16);
    painter.drawRoundedRect(link.translated(s * 0.34, 0), s * 0.16, s * 0.16);
    painter.restore();
}

void drawButton(QPainter& painter, const QRectF& rect, const QString& label, double zoom, bool floating)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // A floating button lies over a picture of unknown colours and needs a nearly opaque ground;
    // the other kind lies on the white card, where a faint grey is enough.
    painter.setBrush(floating ? QColor(255, 255, 255, 235) : QColor(0, 0, 0, 18));
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.setPen(QColor(0, 0, 0, 220));
    painter.setFont(cardFont(11 * zoom, QFont::Medium));
    painter.drawText(rect, Qt::AlignCenter, label);
    painter.restore();
}

} // namespace

QFont cardFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

LinkCardLayout LinkCardLayout::make(const LinkCardData& link, QSizeF cardSize, double z)
{
    LinkCardLayout l;
    const double w = cardSize.width();
    const double pictureHeight = 0.48 * cardSize.height();
    l.picture = QRectF(0, 0, w, pictureHeight);

    // The same font as in drawButton. The 20 * z added to a label's width leaves 10 * z on either
    // side of it.
    const QFontMetricsF buttonMetrics(cardFont(11 * z, QFont::Medium));
    const QSizeF open(buttonMetrics.horizontalAdvance(openLabel()) + 20 * z, 24 * z);
    l.openButton = QRectF(w - 9 * z - open.width(), pictureHeight - 9 * z - open.height(), open.width(), open.height());

    // The rows are stacked downwards with y as the running top edge. For a card 280 high at zoom 1
    // the picture ends at 134.4, the header starts at 147.4 and the title at 171.4.
    const double x = 14 * z;
    const double innerWidth = std::max(1.0, w - 28 * z);
    double y = pictureHeight + 13 * z;
    l.header = QRectF(x, y, innerWidth, 16 * z);
    y += 16 * z + 8 * z;

    QTextLayout title(link.title, cardFont(18 * z, QFont::Bold));
    const double titleHeight = layoutTitle(title, innerWidth, 2 * z);
    l.title = QRectF(x, y, innerWidth, titleHeight);
    y += titleHeight + 8 * z;

    // Both rectangles are set together and only for a failed preview; in the other states they
    // stay empty, which is how paint knows to leave the row out.
    if (link.state == LinkPreviewState::Failed) {
        const QFontMetricsF small(failureFont(z));
        const double textWidth = small.horizontalAdvance(QStringLiteral("Preview unavailable"));
        const double rowHeight = 22 * z;
        l.failureText = QRectF(x, y, textWidth, rowHeight);
        const double retryWidth = buttonMetrics.horizontalAdvance(QStringLiteral("Retry")) + 20 * z;
        l.retryButton = QRectF(x + textWidth + 6 * z, y, retryWidth, rowHeight);
    }
    return l;
}

QString LinkCardPainter::pictureKey(const LinkCardData& link)
{
    // The prefix differs from the one in iconKey because the same bytes could serve as both, and
    // paint asks for them at different maximum sizes.
    return CardPictureSource::contentKey(QStringLiteral("link-image-"), link.imageData, link.imageFileURL);
}

QString LinkCardPainter::iconKey(const LinkCardData& link)
{
    return CardPictureSource::contentKey(QStringLiteral("link-icon-"), link.faviconData, link.faviconFileURL);
}

void LinkCardPainter::paint(QPainter& painter, const QRectF& rect, const LinkCardData& link, double z,
    CardPictureSource& pictures)
{
    const LinkCardLayout l = LinkCardLayout::make(link, rect.size(), z);
    painter.save();
    painter.translate(rect.topLeft());
    painter.fillRect(QRectF(QPointF(0, 0), rect.size()), Qt::white);

    // Stays empty both when the link has no picture and when the source returns none, and either
    // way the placeholder is drawn.
    std::optional<QImage> picture;
    if (link.imageData || link.imageFileURL)
        picture = pictures.picture(pictureKey(link), link.imageData, link.imageFileURL, pictureMaximumPixels);
    std::optional<QImage> icon;
    if (link.faviconData || link.faviconFileURL)
        icon = pictures.picture(iconKey(link), link.faviconData, link.faviconFileURL, iconMaximumPixels);

    painter.save();
    // The filled picture usually sticks out of its area and has to be cut. An image of 1200 x 630
    // in an area of 320 x 134.4 is scaled to 320 x 168, so 16.8 is lost at the top and at the
    // bottom.
    painter.setClipRect(l.picture);
    if (picture) {
        // Scaled to fill, centred.
        const QSizeF filled = QSizeF(picture->size()).scaled(l.picture.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(l.picture.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *picture);
    } else {
        painter.fillRect(l.picture, kPlaceholder);
        if (icon) {
            // Fitted inside the square with its proportions kept: a 32 x 16 icon becomes 48 x 24
            // at zoom 1.
            const QSizeF fitted = QSizeF(icon->size()).scaled(QSizeF(48 * z, 48 * z), Qt::KeepAspectRatio);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(l.picture.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                *icon);
        } else {
            drawLinkGlyph(painter, QRectF(l.picture.center() - QPointF(13.5 * z, 13.5 * z), QSizeF(27 * z, 27 * z)),
                QColor(0, 0, 0, 110));
        }
    }
    painter.restore();
    // Drawn after the restore, so that it lies on top of the picture and outside the picture's
    // clip.
    drawButton(painter, l.openButton, openLabel(), z, true);

    // Header: icon, site name, loading indicator.
    const QRectF iconBox(l.header.x(), l.header.center().y() - 7 * z, 14 * z, 14 * z);
    if (icon) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(iconBox, *icon);
    } else {
        drawLinkGlyph(painter, iconBox.adjusted(1.5 * z, 1.5 * z, -1.5 * z, -1.5 * z), QColor(0, 0, 0, 110));
    }
    painter.setFont(cardFont(10.5 * z, QFont::Medium));
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.52f));
    // The first 20 * z is the icon with its gap, the second is room for the spinner. That room is
    // kept in every state, so the name is not cut differently once loading ends.
    const QRectF nameBox(iconBox.right() + 6 * z, l.header.y(), l.header.width() - 20 * z - 20 * z, l.header.height());
    painter.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        QFontMetricsF(painter.font()).elidedText(link.siteName, Qt::ElideRight, nameBox.width()));
    if (link.state == LinkPreviewState::Loading) {
        // A mini spinner that never shrinks below 65 % of its size.
        const double d = 12 * std::max(z, 0.65);
        const QRectF spinner(l.header.right() - d, l.header.center().y() - d / 2, d, d);
        painter.setPen(QPen(QColor(0, 0, 0, 90), std::max(1.0, d * 0.14)));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at the top and leaves the upper right quarter open.
        painter.drawArc(spinner, 90 * 16, 270 * 16);
    }

    // Laid out again with the font, width and spacing used in make, so the lines break where they
    // were measured.
    QTextLayout title(link.title, cardFont(18 * z, QFont::Bold));
    layoutTitle(title, l.title.width(), 2 * z);
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.9f));
    title.draw(&painter, l.title.topLeft());

    if (l.failureText && l.retryButton) {
        painter.setFont(failureFont(z));
        painter.setPen(kFailureText);
        painter.drawText(*l.failureText, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Preview unavailable"));
        drawButton(painter, *l.retryButton, QStringLiteral("Retry"), z, false);
    }
    painter.restore();
}

bool isOpenableWebLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // An address typed without a scheme fails here too, since its scheme is empty.
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openWebLink(const QUrl& url, QObject* context, std::function<void()> failed)
{
    // A refused address returns false without running `failed`, so a caller that wants to report
    // both cases must look at the result as well.
    if (!isOpenableWebLink(url))
        return false;
    DesktopOpener::open(url, context ? context : qApp, [failed = std::move(failed)](bool opened) {
        if (!opened && failed)
            failed();
    });
    return true;
}

QString webLinkFailureMessage(const QUrl& url)
{
    // toDisplayString leaves a password in the address out of the message.
    return QStringLiteral("No web browser answered on this computer, so %1 was not opened. Choose a default web browser "
                          "in your desktop settings and try again.")
        .arg(url.toDisplayString());
}

} // namespace quorvel
