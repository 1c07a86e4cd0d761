/*
 * Draws a button from its body description and fades the background between rest, hover, pressed
 * and disabled looks. Those changes meet in refreshFeedback(), which picks the target fill and
 * either jumps or animates to it; paintEvent() only draws displayedFill_, the colour reached so
 * far. Changes of the body or the check state go through bodyChanged(), which takes the new fill
 * at once. The label's size is cached, so a setter that affects it must reset labelSize_ before
 * asking for a new layout.
 */
#include "ui/controls/quorvel_button.h"

#include "ui/controls/symbol_icons.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

// One setting for all buttons. It is read when a fade would start, so a fade already running goes
// on to its end.
bool gReduceMotion = false;

// Symbols are drawn a little larger than the icon font size, as a symbol
// image of that font size is.
double symbolSide(const QuorvelButtonBody& body)
{
    // A font size of 13 gives 16.25, rounded to a side of 16.
    const QuorvelButtonMetrics m = QuorvelButtonMetrics::of(body.size);
    return std::round((body.layout == QuorvelButtonLayout::Icon ? m.iconFontSize : m.textFontSize) * 1.25);
}

StyleColour mix(const StyleColour& a, const StyleColour& b, double t)
{
    // Interpolate premultiplied, so a fade from clear takes the target hue.
    const double alpha = a.alpha + (b.alpha - a.alpha) * t;
    // Also keeps the division below from dividing by zero.
    if (alpha <= 0)
        return { b.red, b.green, b.blue, 0 };
    // Fading from clear to red 1 at alpha 0.2, halfway gives alpha 0.1 and red (0 + 0.2 * 0.5) /
    // 0.1 = 1: the full hue at half the strength.
    auto channel = [&](double ca, double cb) { return (ca * a.alpha + (cb * b.alpha - ca * a.alpha) * t) / alpha; };
    return { channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue), alpha };
}

} // namespace

QuorvelButton::QuorvelButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    animation_.setDuration(QuorvelButtonBody::kAnimationMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    // The animation only supplies the eased progress from 0 to 1; the colours come from
    // animationFrom_ and animationTo_, which must be set before it starts.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        displayedFill_ = mix(animationFrom_, animationTo_, value.toDouble());
        update();
    });
    displayedFill_ = currentBody().fill(QuorvelButtonInteraction::Rest, Appearance::Light);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, &QuorvelButton::refreshFeedback);
    connect(this, &QAbstractButton::released, this, &QuorvelButton::refreshFeedback);
}

void QuorvelButton::setReduceMotion(bool reduce)
{
    gReduceMotion = reduce;
}

bool QuorvelButton::reduceMotion()
{
    return gReduceMotion;
}

void QuorvelButton::setBody(const QuorvelButtonBody& body)
{
    body_ = body;
    bodyChanged();
}

void QuorvelButton::bodyChanged()
{
    // The body decides the font and the symbol size, so the measured label no longer holds.
    labelSize_.reset();
    // Buttons keep their own size in layouts; rows take the width offered.
    if (currentBody().layout == QuorvelButtonLayout::Row)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Stopped before the fill is set, or the next animation step would paint over it with a colour
    // of the old body.
    animation_.stop();
    displayedFill_ = currentBody().fill(interaction(), appearance());
    updateGeometry();
    update();
}

void QuorvelButton::setSymbol(const QString& symbol)
{
    labelSize_.reset();
    symbol_ = symbol;
    updateGeometry();
    update();
}

// The caller gives the size because a painter function cannot be measured.
void QuorvelButton::setLabelPainter(LabelPainter painter, QSizeF size)
{
    labelSize_.reset();
    labelPainter_ = std::move(painter);
    customLabelSize_ = size;
    updateGeometry();
    update();
}

void QuorvelButton::setLabelFont(const QFont& font)
{
    labelSize_.reset();
    labelFont_ = font;
    updateGeometry();
    update();
}

void QuorvelButton::setMinimumLabelWidth(double width)
{
    labelSize_.reset();
    minimumLabelWidth_ = width;
    updateGeometry();
    update();
}

Appearance QuorvelButton::appearance() const
{
    return QuorvelStyle::appearanceOf(this);
}

QuorvelButtonInteraction QuorvelButton::interaction() const
{
    return QuorvelButtonBody::interaction(isEnabled(), isDown(), hovered_);
}

QSizeF QuorvelButton::labelSize() const
{
    // The text is compared as well, since setText() belongs to the base class and does not reset
    // this cache.
    if (labelSize_ && labelSizeText_ == text())
        return *labelSize_;
    QSizeF size;
    // A label painter wins over a symbol, and a symbol over the text; paintEvent() must keep the
    // same order.
    if (labelPainter_)
        size = customLabelSize_;
    else if (!symbol_.isEmpty()) {
        const double side = symbolSide(currentBody());
        size = QSizeF(side, side);
    } else {
        const QFontMetricsF metrics(labelFont_.value_or(currentBody().font()));
        size = QSizeF(std::ceil(metrics.horizontalAdvance(text())), std::ceil(metrics.height()));
    }
    labelSizeText_ = text();
    // The minimum width applies to painted labels, symbols and text alike.
    labelSize_ = QSizeF(std::max(size.width(), minimumLabelWidth_), size.height());
    return *labelSize_;
}

QRectF QuorvelButton::labelRect() const
{
    const QSizeF label = labelSize();
    // A row's label gets the whole widget. In other layouts it is centred: a label 20 wide in a
    // button 40 wide starts at 10.
    if (currentBody().layout == QuorvelButtonLayout::Row)
        return QRectF(QPointF(0, 0), QSizeF(width(), height()));
    return QRectF((width() - label.width()) / 2, (height() - label.height()) / 2, label.width(), label.height());
}

QSize QuorvelButton::sizeHint() const
{
    const QSizeF size = currentBody().sizeFor(labelSize());
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QSize QuorvelButton::minimumSizeHint() const
{
    return sizeHint();
}

// Clicks in the cut-off corners miss the button. The radius is capped at half the shorter side, so
// 14 on a button 20 high becomes 10, and the half-pixel shift tests the pixel's centre.
bool QuorvelButton::hitButton(const QPoint& pos) const
{
    QPainterPath shape;
    const double r = std::min(currentBody().cornerRadius, std::min(width(), height()) / 2.0);
    shape.addRoundedRect(QRectF(rect()), r, r);
    return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void QuorvelButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    refreshFeedback();
    QAbstractButton::enterEvent(event);
}

void QuorvelButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    refreshFeedback();
    QAbstractButton::leaveEvent(event);
}

void QuorvelButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refreshFeedback();
}

// Qt calls this for setChecked() but not for a change made within nextCheckState(), so both are
// overridden to pick up a body that depends on the check state.
void QuorvelButton::checkStateSet()
{
    QAbstractButton::checkStateSet();
    bodyChanged();
}

void QuorvelButton::nextCheckState()
{
    QAbstractButton::nextCheckState();
    bodyChanged();
}

bool QuorvelButton::event(QEvent* event)
{
    // A deferred delete ends in the base class: nothing of the button may be
    // read after it.
    if (event->type() == QEvent::DeferredDelete)
        return QAbstractButton::event(event);
    // Comparing the down state around the base handling catches a change that came without a
    // pressed or released signal. If a signal already started the fade, the second call finds it
    // running and returns.
    const bool wasDown = isDown();
    const bool result = QAbstractButton::event(event);
    if (isDown() != wasDown)
        refreshFeedback();
    return result;
}

void QuorvelButton::refreshFeedback()
{
    const StyleColour target = currentBody().fill(interaction(), appearance());
    // Repeated calls for the same target must not start a running fade over.
    if (target == animationTo_ && animation_.state() == QAbstractAnimation::Running)
        return;
    // The colour shown is already right, so a fade towards some other target is dropped.
    if (target == displayedFill_) {
        animation_.stop();
        return;
    }
    if (gReduceMotion || !isVisible()) {
        animation_.stop();
        displayedFill_ = target;
        update();
        return;
    }
    // Starts from the colour on screen, so a pointer leaving halfway through the hover fade turns
    // it back without a jump.
    animationFrom_ = displayedFill_;
    animationTo_ = target;
    // start() does nothing on a running animation, so it is stopped first to begin again from 0.
    animation_.stop();
    animation_.start();
}

void QuorvelButton::paintEvent(QPaintEvent*)
{
    const QuorvelButtonBody body = currentBody();
    const Appearance look = appearance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to all that follows: background, label and focus ring.
    painter.setOpacity(QuorvelButtonBody::opacity(isEnabled()));
    body.paintBackground(painter, QRectF(rect()), displayedFill_, look);

    const auto foreground = body.foreground(look);
    // A body without a foreground of its own takes the palette's text colour.
    const QColor colour = foreground ? foreground->toColor() : palette().color(QPalette::WindowText);
    const QRectF label = labelRect();
    if (labelPainter_) {
        labelPainter_(painter, label, colour);
    } else if (!symbol_.isEmpty()) {
        // The symbol is centred by its own side, because the label rectangle can be larger in a
        // row or with a minimum label width.
        const double side = symbolSide(body);
        const QPixmap pixmap = SymbolIcons::pixmap(symbol_, colour, side, devicePixelRatioF());
        if (!pixmap.isNull())
            painter.drawPixmap(QPointF(label.center().x() - side / 2, label.center().y() - side / 2), pixmap);
    } else {
        painter.setFont(labelFont_.value_or(body.font()));
        painter.setPen(colour);
        painter.drawText(label, Qt::AlignCenter, text());
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // A keyboard focus ring, as every desktop control has.
        QPen ring(QuorvelStyle::accent.resolve(look).toColor(), 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // Inset by 1, so the outer edge of the 1.5 wide pen stays 0.25 inside the widget and is
        // not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), body.cornerRadius, body.cornerRadius);
    }
}

} // namespace quorvel
