/*
 * Draws a compact icon button from its enabled, pressed and hover state, borrowing fill and
 * opacity rules from the shared row button style. Enter and leave events flip the hover flag and
 * ask for a repaint; the colours are worked out in the paint handler. The scale is fixed at
 * construction, and the box, corner radius and glyph size all derive from it.
 */
#include "ui/canvas/palette_hover_icon_button.h"

#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QPainter>

#include <cmath>

namespace quorvel {

PaletteHoverIconButton::PaletteHoverIconButton(const QString& symbol, const QString& accessibilityLabel,
    const QString& help, double scale, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
    , help_(help)
    , scale_(scale)
{
    setAccessibleName(accessibilityLabel);
    // Tab can reach the button, but clicking it does not take keyboard focus from whatever had it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    // Rounds up so the scaled square is never cut off: a scale of 1.25 gives 32.5, hence a 33
    // pixel widget.
    const int side = int(std::ceil(26 * scale));
    setFixedSize(side, side);
    tooltip_ = quorvelHelp(this, help);
}

void PaletteHoverIconButton::setSymbol(const QString& symbol)
{
    if (symbol_ == symbol)
        return;
    symbol_ = symbol;
    update();
}

void PaletteHoverIconButton::setHelp(const QString& help)
{
    help_ = help;
    tooltip_->setText(help);
}

QSize PaletteHoverIconButton::sizeHint() const
{
    const int side = int(std::ceil(26 * scale_));
    return QSize(side, side);
}

void PaletteHoverIconButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PaletteHoverIconButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PaletteHoverIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QuorvelButtonBody body = QuorvelRowButtonStyle { QuorvelButtonTone::OnLight, cornerRadius() }.body();
    const QuorvelButtonInteraction state = QuorvelButtonBody::interaction(isEnabled(), isDown(), hovered_);
    painter.setOpacity(QuorvelButtonBody::opacity(isEnabled()));
    // The exact, unrounded square is used here, so fill and glyph stay centred on each other at
    // fractional scales.
    const QRectF square(0, 0, 26 * scale_, 26 * scale_);
    const StyleColour fill = body.fill(state, Appearance::Light);
    if (fill.alpha > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill.toColor());
        painter.drawRoundedRect(square, cornerRadius(), cornerRadius());
    }
    const double side = symbolSize();
    // The pixmap is requested for the screen's pixel ratio and then drawn into a rectangle in
    // logical units, which keeps the glyph sharp on dense displays.
    const QPixmap glyph = SymbolIcons::pixmap(symbol_, QColor::fromRgbF(0, 0, 0, 0.78f), side, devicePixelRatioF());
    painter.drawPixmap(QRectF(square.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), glyph,
        QRectF(glyph.rect()));
}

} // namespace quorvel
