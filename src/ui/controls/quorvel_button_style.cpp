/*
 * Turns a body's kind, size, tone, layout and corner radius into a font, a button size, colours
 * and painted background layers. The style front ends at the end only build such a body. Colours
 * depend on the kind first, then on tone or appearance, and the interaction state sets the
 * strength of the fill. paintBackground() takes the fill as an argument instead of calling fill(),
 * so a caller can pass a colour between two states.
 */
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorvel {

namespace {

constexpr StyleColour kWhite { 1, 1, 1, 1 };
constexpr StyleColour kBlack { 0, 0, 0, 1 };
constexpr StyleColour kDarkSlate { 0.12, 0.13, 0.16, 1 };
// The platform's system red (light appearance), and its dark variant.
constexpr StyleColour kSystemRed { 1.0, 0.231, 0.188, 1 };
constexpr StyleColour kSystemRedDark { 1.0, 0.271, 0.227, 1 };
// Stand-ins for the translucent material behind floating buttons.
constexpr StyleColour kMaterialLight { 0.97, 0.97, 0.97, 0.78 };
constexpr StyleColour kMaterialDark { 0.16, 0.16, 0.17, 0.78 };

} // namespace

QuorvelButtonMetrics QuorvelButtonMetrics::of(QuorvelButtonSize size)
{
    // The values fill the struct in field order: Compact has text at 11 pixels with 10 of padding
    // on each side and a minimum height of 26, icons at 12 with a minimum side of 28, and corner
    // radius 6.
    switch (size) {
    case QuorvelButtonSize::Compact:
        return { 11, 10, 26, 12, 28, 6 };
    case QuorvelButtonSize::Regular:
        return { 12, 14, 30, 13, 32, 7 };
    case QuorvelButtonSize::Large:
        return { 13, 18, 36, 15, 38, 9 };
    }
    return { 12, 14, 30, 13, 32, 7 };
}

QuorvelButtonInteraction QuorvelButtonBody::interaction(bool enabled, bool pressed, bool hovered)
{
    if (!enabled)
        return QuorvelButtonInteraction::Rest;
    if (pressed)
        return QuorvelButtonInteraction::Pressed;
    return hovered ? QuorvelButtonInteraction::Hovered : QuorvelButtonInteraction::Rest;
}

// fill() and border() replace this alpha with their own, so the 0.85 of the automatic tone never
// reaches them.
StyleColour QuorvelButtonBody::tint(Appearance appearance) const
{
    switch (tone) {
    case QuorvelButtonTone::Automatic:
        // The primary label colour: dark on light surfaces, light on dark.
        return appearance == Appearance::Dark ? StyleColour { 1, 1, 1, 0.85 } : StyleColour { 0, 0, 0, 0.85 };
    case QuorvelButtonTone::OnDark:
        return kWhite;
    case QuorvelButtonTone::OnLight:
        return kBlack;
    }
    return kBlack;
}

std::optional<StyleColour> QuorvelButtonBody::foreground(Appearance appearance) const
{
    switch (kind) {
    case QuorvelButtonKind::Primary:
        // The primary fill is light for OnDark, so its label has to be dark.
        return tone == QuorvelButtonTone::OnDark ? kDarkSlate : kWhite;
    case QuorvelButtonKind::Destructive:
        // Tone plays no part for this kind, neither here nor in fill().
        return appearance == Appearance::Dark ? kSystemRedDark : kSystemRed;
    case QuorvelButtonKind::Secondary:
    case QuorvelButtonKind::Ghost:
    case QuorvelButtonKind::Floating:
        if (tone == QuorvelButtonTone::OnDark)
            return kWhite.withAlpha(0.78);
        if (tone == QuorvelButtonTone::OnLight)
            return kBlack.withAlpha(0.78);
        return std::nullopt;
    }
    return std::nullopt;
}

StyleColour QuorvelButtonBody::fill(QuorvelButtonInteraction interaction, Appearance appearance) const
{
    // The state is the index into the three-entry tables below, so they must keep the enum's order
    // of rest, hovered, pressed. A fourth state needs a fourth entry in each table.
    const int i = int(interaction);
    switch (kind) {
    case QuorvelButtonKind::Primary: {
        StyleColour base;
        if (tone == QuorvelButtonTone::Automatic)
            base = QuorvelStyle::buttonPrimary.resolve(appearance);
        else if (tone == QuorvelButtonTone::OnDark)
            base = QuorvelStyle::panelForeground;
        else
            base = kBlack.withAlpha(0.82);
        constexpr double factor[] = { 1.0, 0.88, 0.74 };
        // Feedback scales the alpha of the base instead of replacing it, so a translucent base
        // keeps its proportion: OnLight pressed is 0.82 * 0.74, about 0.61.
        return base.withAlpha(base.alpha * factor[i]);
    }
    case QuorvelButtonKind::Secondary: {
        constexpr double alpha[] = { 0.08, 0.13, 0.20 };
        return tint(appearance).withAlpha(alpha[i]);
    }
    case QuorvelButtonKind::Ghost: {
        constexpr double alpha[] = { 0.0, 0.075, 0.14 };
        return tint(appearance).withAlpha(alpha[i]);
    }
    case QuorvelButtonKind::Destructive: {
        constexpr double alpha[] = { 0.10, 0.16, 0.24 };
        const StyleColour red = appearance == Appearance::Dark ? kSystemRedDark : kSystemRed;
        return red.withAlpha(alpha[i]);
    }
    case QuorvelButtonKind::Floating: {
        constexpr double alpha[] = { 0.0, 0.08, 0.16 };
        return tint(appearance).withAlpha(alpha[i]);
    }
    }
    return kWhite.withAlpha(0);
}

std::optional<StyleColour> QuorvelButtonBody::border(Appearance appearance) const
{
    if (kind == QuorvelButtonKind::Secondary)
        return tint(appearance).withAlpha(0.14);
    if (kind == QuorvelButtonKind::Floating)
        return tint(appearance).withAlpha(0.10);
    return std::nullopt;
}

QFont QuorvelButtonBody::font() const
{
    QFont font = QApplication::font();
    const QuorvelButtonMetrics m = QuorvelButtonMetrics::of(size);
    font.setPixelSize(int(std::round(layout == QuorvelButtonLayout::Icon ? m.iconFontSize : m.textFontSize)));
    font.setWeight(QFont::Medium);
    return font;
}

QSizeF QuorvelButtonBody::sizeFor(QSizeF label) const
{
    // At Regular size a 50 by 16 text label gives 50 + 2 * 14 = 78 by 30. An icon label of 40 by
    // 16 gives 40 by 32, so an icon button is square only while its label fits the minimum side. A
    // row adds nothing.
    const QuorvelButtonMetrics m = QuorvelButtonMetrics::of(size);
    switch (layout) {
    case QuorvelButtonLayout::Text:
        return { label.width() + 2 * m.textHorizontalPadding, std::max(label.height(), m.textMinimumHeight) };
    case QuorvelButtonLayout::Icon:
        return { std::max(label.width(), m.iconMinimumSide), std::max(label.height(), m.iconMinimumSide) };
    case QuorvelButtonLayout::Row:
        return label;
    }
    return label;
}

void QuorvelButtonBody::paintBackground(QPainter& painter, const QRectF& rect, const StyleColour& fill,
    Appearance appearance) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = QuorvelStyle::roundedPath(rect, cornerRadius);
    // The material goes under the fill because a floating button's resting fill has alpha 0 and
    // would leave no surface.
    if (kind == QuorvelButtonKind::Floating)
        painter.fillPath(shape, (appearance == Appearance::Dark ? kMaterialDark : kMaterialLight).toColor());
    if (fill.alpha > 0)
        painter.fillPath(shape, fill.toColor());
    if (const auto line = border(appearance)) {
        // A stroke 1 wide is centred on its path, so insetting by 0.5 keeps it inside the
        // rectangle. The radius shrinks by the same 0.5 to stay parallel to the edge, but not
        // below 0.
        painter.setPen(QPen(line->toColor(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(QuorvelStyle::roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, cornerRadius - 0.5)));
    }
    painter.restore();
}

QuorvelButtonBody QuorvelButtonStyle::body() const
{
    return { kind, size, tone, QuorvelButtonLayout::Text, QuorvelButtonMetrics::of(size).cornerRadius };
}

QuorvelButtonBody QuorvelIconButtonStyle::body() const
{
    return { kind, size, tone, QuorvelButtonLayout::Icon, QuorvelButtonMetrics::of(size).cornerRadius };
}

QuorvelButtonBody QuorvelRowButtonStyle::body() const
{
    // The size only selects the font here, since sizeFor() returns a row's label size unchanged.
    return { QuorvelButtonKind::Ghost, QuorvelButtonSize::Regular, tone, QuorvelButtonLayout::Row, cornerRadius };
}

QuorvelButtonBody QuorvelToggleButtonStyle::body(bool on) const
{
    // Both states share size and layout, so toggling changes the fill and border but not the font
    // or dimensions.
    return QuorvelIconButtonStyle { on ? QuorvelButtonKind::Secondary : QuorvelButtonKind::Ghost, size,
        QuorvelButtonTone::Automatic }
        .body();
}

} // namespace quorvel
