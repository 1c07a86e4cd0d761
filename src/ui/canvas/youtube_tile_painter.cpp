/*
 * Paints a YouTube card, a dark media area above a white footer, and computes the view rectangles
 * of its buttons. Painting and layout share the same size helpers and stack calculation, which
 * keeps the buttons where the layout reports them; a change to one side has to be made on the
 * other too. The layout answers in view points, while the drawing helpers work in canvas points
 * under a painter scaled by the zoom. Live tiles and resting previews go through one paint routine
 * and differ in the card kind and the activated flag they pass.
 */
#include "ui/canvas/youtube_tile_painter.h"

#include "ui/canvas/link_card_painter.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/symbol_icons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

const QColor kYouTubeMediaBackground = QColor::fromRgbF(0.12f, 0.14f, 0.17f, 1.0f);

QuorvelButtonBody youTubeLoadBody()
{
    return QuorvelButtonStyle { QuorvelButtonKind::Floating, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic }
        .body();
}

QuorvelButtonBody youTubeRetryBody()
{
    return QuorvelButtonStyle { QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, QuorvelButtonTone::OnDark }
        .body();
}

QuorvelButtonBody youTubeIconBody()
{
    return QuorvelIconButtonStyle { QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic }
        .body();
}

// Label sizes in canvas points (the painter scales by the zoom).
QSizeF youTubeLoadButtonSize()
{
    // Icon size, the gap of 6 and the title's advance must add up as they do in youTubeDrawButton,
    // or the label no longer fits the button measured here.
    const QuorvelButtonBody body = youTubeLoadBody();
    const QFontMetricsF metrics(body.font());
    const double icon = QuorvelButtonMetrics::of(body.size).textFontSize;
    return body.sizeFor({ icon + 6 + metrics.horizontalAdvance(YouTubeTileView::kLoadTitle), metrics.height() });
}

QSizeF youTubeRetryButtonSize()
{
    const QuorvelButtonBody body = youTubeRetryBody();
    const QFontMetricsF metrics(body.font());
    return body.sizeFor({ metrics.horizontalAdvance(YouTubeTileView::kRetryTitle), metrics.height() });
}

double youTubeIconButtonSide()
{
    return QuorvelButtonMetrics::of(QuorvelButtonSize::Compact).iconMinimumSide;
}

double youTubeTextHeight(double size)
{
    // Uses the same font and metrics as youTubeDrawCentredText, so the height reserved in the
    // stack is the height drawn.
    return QFontMetricsF(cardFont(size)).height();
}

// The centred stack of the poster card, top to bottom, in canvas points.
struct YouTubePosterStack {
    double symbolTop = 0;
    double second = 0; // top of the text or button under the symbol
    double third = 0;  // top of the line under that
    double height = 0;
};

// Measures the two items under the symbol, then centres the whole stack. Were the symbol 40 and
// the spacing 8, with items of 16 and 30 in a media area of 200, the height would be 102, the
// symbol would start at 49, the second item at 97 and the third at 121, ending at 151 with 49 left
// below.
YouTubePosterStack youTubePosterStack(YouTubeTileCard card, double mediaHeight)
{
    double first = 0;
    double second = 0;
    switch (card) {
    case YouTubeTileCard::Failure:
        first = youTubeTextHeight(12);
        second = youTubeRetryButtonSize().height();
        break;
    case YouTubeTileCard::Load:
        first = youTubeLoadButtonSize().height();
        second = youTubeTextHeight(10);
        break;
    // The remaining cards have a single line under the symbol. Their third position is still
    // computed but marks no item.
    default:
        first = youTubeTextHeight(12);
        break;
    }
    YouTubePosterStack stack;
    const double spacing = YouTubeTileLayout::kStackSpacing;
    stack.height = YouTubeTileLayout::kSymbolSize + spacing + first + (second > 0 ? spacing + second : 0);
    // Turns negative when the media area is shorter than the stack, which then sticks out equally
    // above and below. The card's clip cuts the top, and the footer, painted later, covers what
    // runs down into it.
    stack.symbolTop = (mediaHeight - stack.height) / 2;
    stack.second = stack.symbolTop + YouTubeTileLayout::kSymbolSize + spacing;
    stack.third = stack.second + first + spacing;
    return stack;
}

void youTubeDrawSymbol(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& colour, double zoom)
{
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The painter is already scaled by the zoom, so the pixmap is requested at screen density
    // times zoom. At zoom 2 on a screen of ratio 2, a 12-point symbol is asked for at a ratio of 4
    // and stays sharp.
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, colour, rect.width(), dpr * zoom);
    if (!pixmap.isNull())
        painter.drawPixmap(rect, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
}

// A play badge: a rounded screen with a play triangle cut out of it.
void youTubeDrawPlayBadge(QPainter& painter, const QRectF& square, const QColor& colour)
{
    // The screen takes 72 percent of the height with 14 percent free above and below, so it stays
    // centred in the square.
    const QRectF screen(square.left(), square.top() + square.height() * 0.14, square.width(), square.height() * 0.72);
    QPainterPath badge;
    badge.addRoundedRect(screen, screen.height() * 0.2, screen.height() * 0.2);
    const double r = screen.height() * 0.26;
    // The triangle reaches 0.75 r to the left and r to the right, which puts its centre of mass r
    // / 6 left of the middle. Moving it right by 0.15 r nearly cancels that.
    const QPointF c = screen.center() + QPointF(r * 0.15, 0);
    QPainterPath triangle;
    triangle.moveTo(c + QPointF(-r * 0.75, -r));
    triangle.lineTo(c + QPointF(r, 0));
    triangle.lineTo(c + QPointF(-r * 0.75, r));
    triangle.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The triangle is a real hole, so the background shows through it, even when the badge colour
    // is translucent.
    painter.fillPath(badge.subtracted(triangle), colour);
    painter.restore();
}

// An arrow pointing up and to the right.
void youTubeDrawArrowUpRight(QPainter& painter, const QRectF& square, const QColor& colour)
{
    // An inset of 22 percent on each side leaves 56 percent of the square for the arrow and room
    // for the round caps, which extend past the line ends by half the pen's width.
    const QRectF r = square.adjusted(square.width() * 0.22, square.height() * 0.22, -square.width() * 0.22,
        -square.height() * 0.22);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, square.width() * 0.12);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(r.bottomLeft(), r.topRight());
    QPainterPath head;
    // Both arms of the head are 0.7 of the box long: one starts 0.3 in from the left along the
    // top, the other ends 0.7 down the right side, and they meet at the shaft's tip.
    head.moveTo(r.left() + r.width() * 0.3, r.top());
    head.lineTo(r.topRight());
    head.lineTo(r.right(), r.top() + r.height() * 0.7);
    painter.drawPath(head);
    painter.restore();
}

// Draws one of three forms: symbol alone when the text is empty, text alone when the symbol is
// empty, otherwise both side by side. The look is fixed to the resting state in light appearance,
// so hover and dark mode change nothing here. The painter's font and pen are left changed, so
// callers set their own before drawing more text.
void youTubeDrawButton(QPainter& painter, const QuorvelButtonBody& body, const QRectF& rect, const QString& text,
    const QString& symbol, double zoom)
{
    body.paintBackground(painter, rect, body.fill(QuorvelButtonInteraction::Rest, Appearance::Light), Appearance::Light);
    const auto foreground = body.foreground(Appearance::Light);
    const QColor colour = foreground ? foreground->toColor() : QColor(20, 20, 22);
    painter.setFont(body.font());
    painter.setPen(colour);
    if (text.isEmpty()) {
        const double side = QuorvelButtonMetrics::of(body.size).iconFontSize;
        const QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        // This arrow is drawn as a path; other symbol names are looked up through SymbolIcons.
        if (symbol == QLatin1String("arrow.up.right"))
            youTubeDrawArrowUpRight(painter, square, colour);
        else
            youTubeDrawSymbol(painter, symbol, square, colour, zoom);
        return;
    }
    if (symbol.isEmpty()) {
        painter.drawText(rect, Qt::AlignCenter, text);
        return;
    }
    const double icon = QuorvelButtonMetrics::of(body.size).textFontSize;
    const double textWidth = QFontMetricsF(painter.font()).horizontalAdvance(text);
    // Centres icon, gap and text as one group. With an icon of 13 and a text of 61 the group is 80
    // wide, so it starts 40 left of the centre and the text begins 19 after that.
    const double left = rect.center().x() - (icon + 6 + textWidth) / 2;
    youTubeDrawSymbol(painter, symbol, QRectF(left, rect.center().y() - icon / 2, icon, icon), colour, zoom);
    // The extra point of width leaves room for rounding in the measured text.
    painter.drawText(QRectF(left + icon + 6, rect.top(), textWidth + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
        text);
}

void youTubeDrawCentredText(QPainter& painter, double top, double width, const QString& text, double size,
    const QColor& colour)
{
    painter.setFont(cardFont(size));
    painter.setPen(colour);
    const QFontMetricsF metrics(painter.font());
    // Keeps 8 points free on either side; longer text ends in an ellipsis.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(width - 16, 0.0));
    painter.drawText(QRectF(0, top, width, metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, shown);
}

void youTubeDrawSpinner(QPainter& painter, const QPointF& centre, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen track(QColor(255, 255, 255, 60), 2);
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
    QPen arc(Qt::white, 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // therefore starts at the top and covers 110 degrees clockwise. It takes no phase, so
    // repainting does not turn it.
    painter.drawArc(QRectF(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)), 90 * 16, -110 * 16);
    painter.restore();
}

// Everything below runs in canvas points: the painter is scaled by the zoom.
void youTubePaintMedia(QPainter& painter, double width, double height, YouTubeTileCard card, double zoom)
{
    painter.fillRect(QRectF(0, 0, width, height), kYouTubeMediaBackground);
    // On a card no taller than its footer there is no media area, and a stack centred in zero
    // height would spill over the footer's space.
    if (height <= 0)
        return;
    if (card == YouTubeTileCard::Player)
        return; // the web view lies over this area
    if (card == YouTubeTileCard::PlayerLoading) {
        painter.setFont(cardFont(12));
        const QFontMetricsF metrics(painter.font());
        const double textWidth = metrics.horizontalAdvance(YouTubeTileView::kLoadingText);
        const double spinner = 16;
        // The 32 is a padding of 16 on opposite sides, and 10 separates spinner and text. With a
        // text 15 high the badge is 16 + 10 + 15 + 32 = 73 high.
        const QSizeF badge(textWidth + 32, spinner + 10 + metrics.height() + 32);
        const QRectF box(QPointF((width - badge.width()) / 2, (height - badge.height()) / 2), badge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(std::round(0.72 * 255))));
        painter.drawRoundedRect(box, 10, 10);
        // The radius is 7 rather than 8 because the 2-point pen adds one point outside the circle,
        // which fills the 16-point space exactly.
        youTubeDrawSpinner(painter, QPointF(box.center().x(), box.top() + 16 + spinner / 2), spinner / 2 - 1);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(box.left(), box.top() + 16 + spinner + 10, box.width(), metrics.height()),
            Qt::AlignCenter, YouTubeTileView::kLoadingText);
        return;
    }
    // The layout calls this with the same card and media height, so the button drawn below matches
    // actionButton before that is cut to the media area.
    const YouTubePosterStack stack = youTubePosterStack(card, height);
    const double s = YouTubeTileLayout::kSymbolSize;
    youTubeDrawPlayBadge(painter, QRectF((width - s) / 2, stack.symbolTop, s, s), QColor(255, 255, 255, 204));
    const QColor soft(255, 255, 255, 204);
    switch (card) {
    case YouTubeTileCard::Failure: {
        youTubeDrawCentredText(painter, stack.second, width, YouTubeTileView::kFailureText, 12, soft);
        const QSizeF b = youTubeRetryButtonSize();
        youTubeDrawButton(painter, youTubeRetryBody(), QRectF((width - b.width()) / 2, stack.third, b.width(), b.height()),
            YouTubeTileView::kRetryTitle, {}, zoom);
        break;
    }
    case YouTubeTileCard::Load: {
        const QSizeF b = youTubeLoadButtonSize();
        youTubeDrawButton(painter, youTubeLoadBody(), QRectF((width - b.width()) / 2, stack.second, b.width(), b.height()),
            YouTubeTileView::kLoadTitle, QStringLiteral("play.fill"), zoom);
        youTubeDrawCentredText(painter, stack.third, width, YouTubeTileView::kLoadNote, 10, QColor(255, 255, 255, 153));
        break;
    }
    // Both player cards have returned above, so what arrives here shows the zoom text and no
    // button.
    default:
        youTubeDrawCentredText(painter, stack.second, width, YouTubeTileView::kZoomText, 12, soft);
        break;
    }
}

void youTubePaintFooter(QPainter& painter, double width, const QString& title, bool activated, double zoom)
{
    const double h = YouTubeTileView::kFooterHeight;
    painter.fillRect(QRectF(0, 0, width, h), Qt::white);
    const double m = YouTubeTileLayout::kFooterMargin;
    const double side = youTubeIconButtonSide();
    const double buttons = side * (activated ? 2 : 1) + (activated ? YouTubeTileLayout::kFooterSpacing : 0);
    // Leaves out both margins, the buttons and one gap before them. Were the margin 12, the gap 8
    // and a button 24 wide, an activated card 300 wide would keep 300 - 24 - 56 - 8 = 212 for
    // text. Narrow cards stop at zero.
    const double textWidth = std::max(width - 2 * m - buttons - YouTubeTileLayout::kFooterSpacing, 0.0);
    QFont site = cardFont(10, QFont::Medium);
    QFont heading = cardFont(12, QFont::DemiBold);
    const double siteHeight = QFontMetricsF(site).height();
    const double titleHeight = QFontMetricsF(heading).height();
    // The two lines, with 3 points between them, are centred as one block in the footer.
    const double top = (h - (siteHeight + 3 + titleHeight)) / 2;
    painter.setFont(site);
    painter.setPen(QColor(60, 60, 67, 153));
    painter.drawText(QRectF(m, top, textWidth, siteHeight), Qt::AlignLeft | Qt::AlignVCenter, YouTubeTileView::kSiteName);
    painter.setFont(heading);
    painter.setPen(QColor(20, 20, 22));
    painter.drawText(QRectF(m, top + siteHeight + 3, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(heading).elidedText(title, Qt::ElideRight, textWidth));
    // Buttons are placed from the right edge inwards, the arrow first and the stop button to its
    // left. YouTubeTileLayout::make repeats these steps for the clickable rectangles, so the order
    // and gaps must stay equal.
    double x = width - m - side;
    const double y = (h - side) / 2;
    youTubeDrawButton(painter, youTubeIconBody(), QRectF(x, y, side, side), {}, QStringLiteral("arrow.up.right"), zoom);
    if (activated) {
        x -= side + YouTubeTileLayout::kFooterSpacing;
        youTubeDrawButton(painter, youTubeIconBody(), QRectF(x, y, side, side), {}, QStringLiteral("stop.fill"), zoom);
    }
}

void youTubePaint(QPainter& painter, const QRectF& rect, const QString& title, double zoom, YouTubeTileCard card,
    bool activated)
{
    // The sizes below are divided by the zoom. Turning away empty rectangles also keeps the footer
    // scale above zero, which the footer's width is divided by.
    if (zoom <= 0 || rect.isEmpty())
        return;
    const YouTubeTileLayout layout = YouTubeTileLayout::make(rect, zoom, card, activated);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Moving before scaling matters: the corner is given in view points, and after the scale the
    // same offset would be multiplied by the zoom.
    painter.translate(rect.topLeft());
    painter.scale(zoom, zoom);
    youTubePaintMedia(painter, rect.width() / zoom, layout.media.height() / zoom, card, zoom);
    // Now inside the zoomed system, so the media height is turned back into canvas points to reach
    // the footer's top.
    painter.translate(0, layout.media.height() / zoom);
    painter.scale(layout.footerScale, layout.footerScale);
    // The footer's scale also shrinks its width, so the width is enlarged beforehand to span the
    // card. At a scale of 0.5, a card 200 points wide is laid out as 400. The zoom passed on
    // includes that scale, so symbols are rendered for their final size.
    youTubePaintFooter(painter, rect.width() / zoom / layout.footerScale, title, activated, zoom * layout.footerScale);
    painter.restore();
}

} // namespace

// Computes in canvas points and converts to view points at the end. Rectangles that do not apply
// keep their default: actionButton for cards other than Load and Failure, stopButton while not
// activated, and everything but the tile when the zoom is not positive.
YouTubeTileLayout YouTubeTileLayout::make(const QRectF& rect, double zoom, YouTubeTileCard card, bool activated)
{
    YouTubeTileLayout l;
    l.tile = rect;
    if (zoom <= 0)
        return l;
    const double width = rect.width() / zoom;
    const double height = rect.height() / zoom;
    const double mediaHeight = std::max(height - YouTubeTileView::kFooterHeight, 0.0);
    // The media area gives way first, and the footer shrinks only once the card is shorter than
    // it. Were the footer 56 high, a card of 28 would have no media and a footer at scale 0.5.
    l.footerScale = height >= YouTubeTileView::kFooterHeight ? 1.0 : std::max(height, 0.0) / YouTubeTileView::kFooterHeight;
    l.media = QRectF(rect.left(), rect.top(), rect.width(), mediaHeight * zoom);
    l.footer = QRectF(rect.left(), l.media.bottom(), rect.width(), YouTubeTileView::kFooterHeight * l.footerScale * zoom);
    const auto toView = [&](double x, double y, QSizeF size) {
        return QRectF(rect.left() + x * zoom, rect.top() + y * zoom, size.width() * zoom, size.height() * zoom);
    };
    if (card == YouTubeTileCard::Load || card == YouTubeTileCard::Failure) {
        const YouTubePosterStack stack = youTubePosterStack(card, mediaHeight);
        const QSizeF b = card == YouTubeTileCard::Load ? youTubeLoadButtonSize() : youTubeRetryButtonSize();
        // The action sits second in the stack on a Load card and third on a Failure card, under
        // the message. Cutting it to the media area keeps clicks on the footer from reaching a
        // button that overflows a short card.
        l.actionButton = toView((width - b.width()) / 2, card == YouTubeTileCard::Load ? stack.second : stack.third, b)
                             .intersected(l.media);
    }
    // The footer's buttons, scaled with the footer.
    const double s = l.footerScale;
    const double side = youTubeIconButtonSide();
    const double footerWidth = width / s;
    const double y = (YouTubeTileView::kFooterHeight - side) / 2;
    const auto footerRect = [&](double x) {
        // Positions are in unscaled footer points, so offsets and side take both the footer scale
        // and the zoom. A side of 24 at scale 0.5 and zoom 2 is 24 on screen.
        return QRectF(rect.left() + x * s * zoom, l.footer.top() + y * s * zoom, side * s * zoom, side * s * zoom);
    };
    double x = footerWidth - kFooterMargin - side;
    l.openButton = footerRect(x);
    if (activated) {
        x -= side + kFooterSpacing;
        l.stopButton = footerRect(x);
    }
    return l;
}

void YouTubeTilePainter::paint(QPainter& painter, const QRectF& rect, const YouTubeTileView& tile)
{
    youTubePaint(painter, rect, tile.title(), tile.zoom(), tile.card(), tile.activated());
}

void YouTubeTilePainter::paintResting(QPainter& painter, const QRectF& rect, const QString& title, QSizeF size,
    double zoom)
{
    // A resting card has no running player, so it is never activated: it offers loading if the
    // size is playable at this zoom and shows the zoom text otherwise.
    youTubePaint(painter, rect, title, zoom,
        YouTubeTileView::isPlayable(size, zoom) ? YouTubeTileCard::Load : YouTubeTileCard::Zoom, false);
}

} // namespace quorvel
