#include "ui/controls/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace quorvel {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent)
    , mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QRect ElidedLabel::textArea() const
{
    const int inset = margin();
    return contentsRect().adjusted(inset, inset, -inset, -inset);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), mode_, textArea().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for an ellipsis; the rest of the text gives way first.
    const QSize whole = QLabel::minimumSizeHint();
    const int frame = whole.width() - fontMetrics().horizontalAdvance(text());
    return {std::max(0, frame) + fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textArea(), int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

} // namespace quorvel
