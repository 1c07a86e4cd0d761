/*
 * Shows a capsule-shaped hint over the canvas with a line of text and a Cancel button, whose click
 * is passed on as the cancelled signal. It stays hidden until showText sets the text, fits the
 * size and places it.
 */
#include "canvas/view/annotation_placing_hint.h"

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
    row->setContentsMargins(14, 10, 10, 10);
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

void AnnotationPlacingHint::showText(const QString& text, double centreX)
{
    label_->setText(QStringLiteral("\U0001F4AC ") + text);
    // The size must be settled before the move, which centres by it: 200 wide at centreX 500 gives
    // x 400.
    adjustSize();
    move(int(std::round(centreX - width() / 2.0)), int(std::round(84 - height() / 2.0)));
    show();

}

QString AnnotationPlacingHint::text() const
{
    // The prefix is three UTF-16 units, two for the emoji's surrogate pair and one for the space.
    return label_->text().mid(3);
}

void AnnotationPlacingHint::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, QColor(250, 249, 246, 235));
    painter.setPen(QPen(QColor(0, 0, 0, 28), 1));
    painter.drawPath(capsule);
}

} // namespace quorvel
