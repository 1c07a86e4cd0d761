/*
 * Shows labels as rounded chips in a wrapping row, each with a remove button if a callback is
 * given. Measuring and painting sit in static functions, so a host that paints chips itself gets
 * the same look as the widget. A chip narrower than its label shortens the text, and the same
 * shortened text decides whether a tooltip is needed. The row builds its chips anew when the list
 * changes.
 */
#include "ui/controls/label_chips.h"

#include "ui/controls/flow_layout.h"
#include "ui/controls/symbol_icons.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

constexpr double kLabelChipButtonSide = 8;

// The chip's remove control: the cross alone, no frame.
class LabelChipRemoveButton final : public QAbstractButton {
public:
    explicit LabelChipRemoveButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::ArrowCursor);
        // Neither a click nor Tab moves the keyboard focus to the cross.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(int(kLabelChipButtonSide), int(kLabelChipButtonSide));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor colour = palette().color(QPalette::WindowText);
        painter.drawPixmap(rect(), SymbolIcons::pixmap(QStringLiteral("xmark"), colour, kLabelChipButtonSide, devicePixelRatioF()));
    }
};

} // namespace

LabelChip::LabelChip(const QString& label, std::function<void(const QString&)> onRemove, QWidget* parent)
    : QWidget(parent)
    , label_(label)
{
    setAccessibleName(label);
    if (onRemove) {
        removeButton_ = new LabelChipRemoveButton(this);
        removeButton_->setAccessibleName(QStringLiteral("Remove label ") + label);
        connect(removeButton_, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove), label] { onRemove(label); });
    }
    // As wide as its text, or narrower with the text shortened where the
    // line is narrower; the full label stays its accessible name and shows
    // as its tooltip then.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Has to follow the button's creation, because sizeHint() counts the button only once
    // removeButton_ is set.
    setFixedHeight(sizeHint().height());
}

QSize LabelChip::minimumSizeHint() const
{
    // Measures a chip holding the ellipsis alone. The minimum is capped at the size hint, so a
    // very short label never asks for more than its full width.
    const QSizeF room = chipSize(QStringLiteral("\u2026"), removeButton_ != nullptr);
    const QFontMetricsF metrics(textFont());
    // A few letters and the ellipsis at least.
    return QSize(std::min(sizeHint().width(), int(std::ceil(room.width() + 3 * metrics.averageCharWidth()))), sizeHint().height());
}

QString LabelChip::shownText() const
{
    // Takes off what chipSize() adds around the text: a removable chip 60 wide leaves 60 - 14 - 11
    // = 35 for it.
    const double room = width() - 2 * kHorizontalInset - (removeButton_ ? kButtonGap + kLabelChipButtonSide : 0);
    // The half point of slack keeps rounding from shortening a label that just fits.
    return QFontMetricsF(textFont()).elidedText(label_, Qt::ElideRight, std::max(0.0, room) + 0.5);
}

QFont LabelChip::textFont()
{
    QFont font;
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    return font;
}

// Rounded up so the text is not cut: an advance of 40.3 gives 54.3 with the insets and 65.3 with
// the button, so 66.
QSizeF LabelChip::chipSize(const QString& label, bool removable)
{
    const QFontMetricsF metrics(textFont());
    double width = metrics.horizontalAdvance(label) + 2 * kHorizontalInset;
    double height = metrics.height();
    if (removable) {
        width += kButtonGap + kLabelChipButtonSide;
        height = std::max(height, kLabelChipButtonSide);
    }
    return QSizeF(std::ceil(width), std::ceil(height + 2 * kVerticalInset));
}

void LabelChip::paintChip(QPainter& painter, const QRectF& rect, const QString& label, const QColor& primary)
{
    // Saved and restored so a host's painter keeps its own pen, brush and font.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = primary;
    fill.setAlphaF(float(kFillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half the height as radius makes the ends full half circles.
    const double radius = rect.height() / 2;
    painter.drawRoundedRect(rect, radius, radius);
    painter.setPen(primary);
    painter.setFont(textFont());
    const QRectF text = rect.adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
    painter.restore();
}

QSize LabelChip::sizeHint() const
{
    const QSizeF size = chipSize(label_, removeButton_ != nullptr);
    return QSize(int(size.width()), int(size.height()));
}

void LabelChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintChip(painter, QRectF(rect()), shownText(), palette().color(QPalette::WindowText));
}

void LabelChip::resizeEvent(QResizeEvent*)
{
    // Both the shortened text and the button's place depend on the width, so they are renewed
    // here. An empty string clears the tooltip.
    setToolTip(shownText() == label_ ? QString() : label_);
    if (removeButton_) {
        const int x = width() - int(kHorizontalInset) - removeButton_->width();
        removeButton_->move(x, (height() - removeButton_->height()) / 2);
    }
}

LabelChips::LabelChips(const QStringList& labels, std::function<void(const QString&)> onRemove, QWidget* parent)
    : QWidget(parent)
    , labels_(labels)
    , onRemove_(std::move(onRemove))
{
    flow_ = new FlowLayout(kSpacing, this);
    rebuild();
}

void LabelChips::setLabels(const QStringList& labels)
{
    // An equal list keeps the existing chips.
    if (labels == labels_)
        return;
    labels_ = labels;
    rebuild();
}

QList<LabelChip*> LabelChips::chips() const
{
    return findChildren<LabelChip*>(QString(), Qt::FindDirectChildrenOnly);
}

void LabelChips::rebuild()
{
    // takeAt() hands over the layout item but leaves its widget alive, so both are deleted, the
    // widget first because it is reached through the item.
    while (QLayoutItem* item = flow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The callback is copied into each chip, as later rebuilds need it again. A label listed twice
    // gets two chips.
    for (const QString& label : labels_)
        flow_->addWidget(new LabelChip(label, onRemove_, this));
    updateGeometry();
}

} // namespace quorvel
