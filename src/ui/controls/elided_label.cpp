/*
 * Draws a label's text itself so that it can be cut to the space available instead of forcing its
 * full width on the layout. The line breaking lives in linesAt(): painting, shownText() and
 * heightForWidth() all call it, so the measured height and the drawn lines agree when the width is
 * the same. With a line limit of 1 the text is a single elided string; above 1 the label also asks
 * its layout for height by width.
 */
#include "ui/controls/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace quorvel {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent)
    , mode_(mode)
{
    // Plain text keeps markup characters literal, so what the font metrics measure is what gets
    // drawn. QLabel's own wrapping stays off because linesAt() does the breaking.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QRect ElidedLabel::textArea() const
{
    const int inset = margin();
    return contentsRect().adjusted(inset, inset, -inset, -inset);
}

void ElidedLabel::setLineLimit(int lines)
{
    // Zero or a negative count becomes 1. The policy is copied and only its height-for-width flag
    // changed, in step with hasHeightForWidth(); updateGeometry() then makes the parent layout ask
    // for sizes again.
    lineLimit_ = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lineLimit_ > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::linesAt(int width) const
{
    if (lineLimit_ <= 1)
        return {fontMetrics().elidedText(text(), mode_, width)};
    const QString whole = text();
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        // With a limit of 2, the first line is wrapped normally and the second takes everything
        // from its start onward. simplified() turns line breaks in that rest into spaces, so it
        // stays on one row.
        if (lines.size() + 1 == lineLimit_) {
            // The last line allowed holds the rest, cut if it must be.
            lines.append(fontMetrics().elidedText(whole.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(whole.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QString ElidedLabel::shownText() const
{
    return linesAt(textArea().width()).join(u'\n');
}

int ElidedLabel::heightForWidth(int width) const
{
    // Takes off the same frame and margin as textArea(): width 100 with 1 of frame and 4 of margin
    // on each side leaves 90 for text. Empty text still counts as one line.
    const QMargins frame = contentsMargins();
    const int inset = 2 * margin();
    const int lines = std::max<qsizetype>(1, linesAt(width - frame.left() - frame.right() - inset).size());
    return lines * fontMetrics().lineSpacing() + frame.top() + frame.bottom() + inset;
}

QSize ElidedLabel::sizeHint() const
{
    const QSize whole = QLabel::sizeHint();
    if (lineLimit_ <= 1)
        return whole;
    const QMargins frame = contentsMargins();
    // The ideal width holds the whole text on one row, plus a spare pixel; wrapping starts only
    // when the layout gives less.
    const int width = fontMetrics().horizontalAdvance(text()) + 1 + frame.left() + frame.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for an ellipsis; the rest of the text gives way first.
    const QSize whole = QLabel::minimumSizeHint();
    // What QLabel adds around the text: a hint of 120 for text 100 wide leaves 20, to which the
    // ellipsis width is added.
    const int frame = whole.width() - fontMetrics().horizontalAdvance(text());
    return {std::max(0, frame) + fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    if (lineLimit_ <= 1) {
        style()->drawItemText(&painter, textArea(), int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                              isEnabled(), shownText(), foregroundRole());
        return;
    }
    const QRect area = textArea();
    const QStringList lines = linesAt(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int total = int(lines.size()) * lineHeight;
    int top = area.top();
    // Two lines of 16 in an area 60 high start 14 down. When the lines are taller than the area
    // the offset is 0, so the first line stays visible.
    if (alignment() & Qt::AlignVCenter)
        top += std::max(0, (area.height() - total) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(0, area.height() - total);
    // Only the horizontal bits are kept, mirrored for right-to-left layouts; the vertical
    // placement is already in `top`.
    const int horizontal = int(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        style()->drawItemText(&painter, QRect(area.left(), top, area.width(), lineHeight), horizontal | Qt::AlignVCenter,
                              palette(), isEnabled(), line, foregroundRole());
        top += lineHeight;
    }
}

} // namespace quorvel
