/*
 * Measures and paints a bubble holding a wrapped title followed by a row of key caps. setContent()
 * stores the content and resizes the widget to sizeHint(), which takes its size from layout().
 * paintEvent() runs layout() again on the same content, so measuring and drawing agree as long as
 * both use the same fonts and wrap mode. Whether the window is translucent is settled in the
 * constructor and decides between a rounded bubble with a shadow and a plain filled rectangle.
 */
#include "ui/controls/quorvel_tooltip_bubble.h"

#include "platform/window_translucency.h"

#include "ui/controls/quorvel_style.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kLeadingPadding = 10;
constexpr double kTrailingPaddingWithKeys = 6;
constexpr double kTrailingPadding = 10;
constexpr double kVerticalPadding = 6;
constexpr double kTitleToKeys = 10;
constexpr double kCapSpacing = 3;
constexpr double kCapMinimumSide = 19;
constexpr double kCapPadding = 5;
constexpr double kCapBaselineShift = 4;
constexpr double kBubbleRadius = 9;
constexpr double kCapRadius = 5;

QFont fontOfSize(double pixels)
{
    QFont font = QApplication::font();
    // Converts at 96 pixels to 72 points, so 12 becomes 9 points. A point size may be fractional
    // while a pixel size is an int: 11.5 becomes 8.625 without rounding.
    font.setPointSizeF(pixels * 72.0 / 96.0);
    font.setWeight(QFont::Medium);
    return font;
}

// Lays the title out in at most `width` points; returns its size and the
// first line's baseline.
QSizeF titleSize(const QString& title, const QFont& font, double width, double& firstBaseline)
{
    QTextLayout layout(title, font);
    QTextOption option;
    // paintEvent() must use this same wrap mode, or the drawn lines would break elsewhere than the
    // measured ones.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double widest = 0;
    firstBaseline = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's height and natural width are read, since it
        // decides how much text the line takes.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        if (first) {
            firstBaseline = line.ascent();
            first = false;
        }
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (first)
        firstBaseline = QFontMetricsF(font).ascent();
    // The height is at least one line of the font, and rounding up keeps the box from being
    // narrower than its widest line.
    return { std::ceil(widest), std::ceil(std::max(height, QFontMetricsF(font).height())) };
}

} // namespace

QuorvelTooltipBubble::QuorvelTooltipBubble(QWidget* parent, std::optional<bool> translucent)
    : QWidget(parent)
    , translucent_(translucent.value_or(WindowTranslucency::available()))
{
    if (translucent_)
        setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont QuorvelTooltipBubble::titleFont()
{
    return fontOfSize(12);
}

QFont QuorvelTooltipBubble::capFont(const QString& key)
{
    return fontOfSize(key.size() == 1 ? 11.5 : 10.5);
}

void QuorvelTooltipBubble::setContent(const QuorvelTooltipContent& content)
{
    // The content must be stored first because sizeHint() measures it. update() is still needed
    // when the new content has the same size, as resize() then changes nothing.
    content_ = content;
    updateGeometry();
    resize(sizeHint());
    update();
}

QuorvelTooltipBubble::Layout QuorvelTooltipBubble::layout() const
{
    Layout result;
    const bool hasKeys = !content_.keys.isEmpty();
    QList<QSizeF> capSizes;
    double capsWidth = 0;
    double capsHeight = 0;
    for (const QString& key : content_.keys) {
        const QFontMetricsF metrics(capFont(key));
        // A single character gets no padding and relies on the minimum side. A longer key 22 wide
        // gives 22 + 2 * 5 = 32.
        const double padding = key.size() == 1 ? 0 : kCapPadding;
        const QSizeF size(std::max(kCapMinimumSide, std::ceil(metrics.horizontalAdvance(key)) + 2 * padding),
            std::max(kCapMinimumSide, std::ceil(metrics.height())));
        capSizes.append(size);
        capsWidth += size.width();
        capsHeight = std::max(capsHeight, size.height());
    }
    if (capSizes.size() > 1)
        capsWidth += kCapSpacing * (capSizes.size() - 1);

    const double trailing = hasKeys ? kTrailingPaddingWithKeys : kTrailingPadding;
    const double keysSpan = hasKeys ? kTitleToKeys + capsWidth : 0;
    // The title wraps in what padding and caps leave of the maximum width. Three caps 19 wide span
    // 57 + 2 * 3 = 63, plus the gap of 10, the leading 10 and the trailing 6, so 89 is taken off.
    // The lower limit of 1 keeps the line width positive.
    const double titleRoom = std::max(1.0, kMaxWidth - kLeadingPadding - trailing - keysSpan);
    double baseline = 0;
    const QSizeF title = titleSize(content_.title, titleFont(), titleRoom, baseline);

    // The caps' centre sits 4 points above the title's first baseline.
    const double capsCentre = baseline - kCapBaselineShift;
    // Heights here count from the title's top at 0, so caps may start above it. With a baseline of
    // 11 and caps 19 high, the centre is 7 and the top -2.5; a title 15 high then gives a content
    // height of 16.5 + 2.5 = 19.
    const double capsTop = capsCentre - capsHeight / 2;
    const double contentTop = std::min(0.0, capsTop);
    const double contentBottom = std::max(title.height(), capsTop + capsHeight);
    const double contentHeight = contentBottom - contentTop;

    const double bubbleWidth = std::min(kMaxWidth, kLeadingPadding + title.width() + keysSpan + trailing);
    const double bubbleHeight = contentHeight + 2 * kVerticalPadding;
    const double m = kShadowMargin;
    result.bubble = QRectF(m, m, bubbleWidth, bubbleHeight);
    // Subtracting a negative contentTop moves the title down, so that the tallest part, not the
    // title, starts at the padding.
    const double originY = m + kVerticalPadding - contentTop;
    result.title = QRectF(m + kLeadingPadding, originY, title.width(), title.height());
    double x = result.title.right() + kTitleToKeys;
    for (const QSizeF& size : capSizes) {
        // Caps of different heights share one centre line, and they are appended in key order,
        // which paintEvent() relies on.
        result.caps.append(QRectF(x, originY + capsCentre - size.height() / 2, size.width(), size.height()));
        x += size.width() + kCapSpacing;
    }
    result.size = QSizeF(bubbleWidth + 2 * m, bubbleHeight + 2 * m);
    return result;
}

QSize QuorvelTooltipBubble::sizeHint() const
{
    const QSizeF size = layout().size;
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void QuorvelTooltipBubble::paintEvent(QPaintEvent*)
{
    const Layout l = layout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (translucent_) {
        // A soft shadow, black at 0.32, 5 points of blur, 2 points down.
        for (int i = 5; i >= 1; --i) {
            // The passes run from the largest rectangle, 3 points out on each side, to the
            // smallest, 0.6 out. Their overlap darkens towards the bubble, which gives the soft
            // edge without a blur.
            QPainterPath path;
            const QRectF r = l.bubble.translated(0, 2).adjusted(-i * 0.6, -i * 0.6, i * 0.6, i * 0.6);
            path.addRoundedRect(r, kBubbleRadius + i * 0.6, kBubbleRadius + i * 0.6);
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.32f / 7));
        }
        QuorvelStyle::paintPanelBackground(painter, l.bubble, kBubbleRadius);
    } else {
        // Nothing behind the window shows through: the panel fills it all.
        QuorvelStyle::paintPanelBackground(painter, QRectF(rect()), 0);
    }

    painter.setFont(titleFont());
    painter.setPen(QuorvelStyle::panelForeground.toColor());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The extra point of width is slack, so a rounding difference does not wrap a word that fitted
    // when measured.
    painter.drawText(l.title.adjusted(0, 0, 1, 0), content_.title, option);

    for (int i = 0; i < l.caps.size(); ++i) {
        const QRectF cap = l.caps.at(i);
        QPainterPath shape;
        shape.addRoundedRect(cap, kCapRadius, kCapRadius);
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.11f));
        QPainterPath border;
        border.addRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), kCapRadius - 0.5, kCapRadius - 0.5);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10f), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
        // Font and pen are set anew for each cap: the font depends on the key's length and must
        // match the one layout() measured, and the border has just replaced the pen.
        painter.setFont(capFont(content_.keys.at(i)));
        painter.setPen(QuorvelStyle::panelForeground.withAlpha(0.82).toColor());
        painter.drawText(cap, Qt::AlignCenter, content_.keys.at(i));
    }
}

} // namespace quorvel
