/*
 * Shows a small capsule with a text and a Cancel button over its parent widget. showText() sets
 * the text, lets the widget take its new size and only then asks placement() for a position,
 * because that works from the size. placement() is static and depends on its arguments alone. A
 * click on Cancel emits cancelled() and does not hide the capsule.
 */
#include "ui/canvas/annotation_placing_hint.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace quorvel {

AnnotationPlacingHint::AnnotationPlacingHint(QWidget* canvas) : QWidget(canvas)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(34, 10, 10, 10);
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(label_);
    row->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &AnnotationPlacingHint::cancelled);
    hide();
}

void AnnotationPlacingHint::showText(const QString& text, double centreX, const QList<QRectF>& keepClear)
{
    label_->setText(text);
    adjustSize();
    move(placement(size(), centreX, keepClear));
    show();
}

QPoint AnnotationPlacingHint::placement(QSize size, double centreX, const QList<QRectF>& keepClear)
{
    constexpr double kTop = 84;
    constexpr double kGap = 12;
    QRectF hint(centreX - size.width() / 2.0, kTop - size.height() / 2.0, size.width(), size.height());
    for (const QRectF& panel : keepClear) {
        const QRectF clear = panel.adjusted(-kGap, -kGap, kGap, kGap);
        // An empty panel is skipped because the gap would grow it: a zero-sized one would become
        // 24 by 24 and could push the hint away.
        if (panel.isEmpty() || !hint.intersects(clear))
            continue;
        // Beside the panel when there is room to its left, else below it.
        const double left = clear.left() - hint.width();
        // A 300 wide hint centred on 600 starts at 450. A panel at x = 700 has its clear edge at
        // 688, so the hint moves to 388 and ends 12 short of the panel. A panel at x = 200 gives
        // -112, so the hint drops below it.
        if (left >= kGap)
            hint.moveLeft(std::min(hint.left(), left));
        else
            hint.moveTop(clear.bottom());
    }
    return QPoint(int(std::round(hint.left())), int(std::round(hint.top())));
}

QString AnnotationPlacingHint::text() const
{
    return label_->text();
}

void AnnotationPlacingHint::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half a pixel in on each side keeps the one-wide outline within the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, QColor(250, 249, 246, 235));
    painter.setPen(QPen(QColor(0, 0, 0, 28), 1));
    painter.drawPath(capsule);
    // A small speech bubble before the text.
    const QPointF c(20, r.center().y());
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(c.x() - 7, c.y() - 6, 14, 10), 3, 3);
    painter.setPen(QPen(QColor(64, 69, 77), 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bubble);
    painter.drawLine(QPointF(c.x() - 3, c.y() + 4), QPointF(c.x() - 5, c.y() + 8));
}

} // namespace quorvel
