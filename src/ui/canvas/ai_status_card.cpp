#include "ui/canvas/ai_status_card.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel {

AIStatusCard::AIStatusCard(Shape shape, bool framed, QWidget* parent)
    : QWidget(parent)
    , shape_(shape)
    , framed_(framed)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QRectF AIStatusCard::shapeRect() const
{
    const QMargins room = framed_ ? kShadow : QMargins();
    return QRectF(rect().marginsRemoved(room));
}

void AIStatusCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = shapeRect();
    const double radius = shape_ == Shape::Capsule ? box.height() / 2 : kCornerRadius;
    const auto outline = [&](const QRectF& r) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        return path;
    };
    if (framed_) {
        // Two soft shadows below the card: a tight one and a wider, fainter
        // one, each spread over a few rings that fade outwards.
        painter.setPen(Qt::NoPen);
        const struct {
            double alpha, blur, dy;
        } shadows[] = {{0.18, 0.8, 1}, {0.12, 2.5, 2}};
        for (const auto& shadow : shadows) {
            const int rings = 3;
            for (int ring = rings; ring >= 1; --ring) {
                const double grow = shadow.blur * ring / rings;
                painter.setBrush(QColor::fromRgbF(0, 0, 0, float(shadow.alpha / rings)));
                painter.drawPath(outline(box.translated(0, shadow.dy).adjusted(-grow, -grow, grow, grow)));
            }
        }
    }
    painter.setPen(Qt::NoPen);
    // Without border or shadow only the fill sets the card off the paper of
    // the canvas, so it takes a deeper tint of the material than the framed
    // cards' near-white.
    painter.setBrush(framed_ ? QColor::fromRgbF(0.985f, 0.982f, 0.975f, 0.96f) : QColor::fromRgbF(0.905f, 0.9f, 0.89f, 0.96f));
    painter.drawPath(outline(box));
    if (framed_) {
        painter.setPen(QPen(QColor::fromRgbF(0.11f, 0.12f, 0.14f, 0.10f), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline(box.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
}

QLabel* aiPlainLabel(const QString& objectName, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace quorvel
