#pragma once

#include "ui/controls/quorvel_style.h"

#include <QFont>
#include <QSizeF>

#include <optional>

class QPainter;

namespace quorvel {

// A button's role.
enum class QuorvelButtonKind { Primary, Secondary, Ghost, Destructive, Floating };
// Font, padding, minimum size and corner radius.
enum class QuorvelButtonSize { Compact, Regular, Large };
// What the button sits on: follow the appearance, a dark chrome panel, or a
// light surface.
enum class QuorvelButtonTone { Automatic, OnDark, OnLight };
// How the label is laid out: padded text, a square icon, or a row that
// brings its own layout.
enum class QuorvelButtonLayout { Text, Icon, Row };
// Hover and press feedback state.
enum class QuorvelButtonInteraction { Rest, Hovered, Pressed };

struct QuorvelButtonMetrics {
    double textFontSize;
    double textHorizontalPadding;
    double textMinimumHeight;
    double iconFontSize;
    double iconMinimumSide;
    double cornerRadius;

    static QuorvelButtonMetrics of(QuorvelButtonSize size);
};

// Everything a shared button style decides: from kind, size, tone, layout
// and corner radius to font, padding, minimum size, fill, border, text
// colour, feedback and the disabled look. The four styles below are thin
// front ends that fill one in.
struct QuorvelButtonBody {
    QuorvelButtonKind kind = QuorvelButtonKind::Secondary;
    QuorvelButtonSize size = QuorvelButtonSize::Regular;
    QuorvelButtonTone tone = QuorvelButtonTone::Automatic;
    QuorvelButtonLayout layout = QuorvelButtonLayout::Text;
    double cornerRadius = 7;

    static constexpr double kDisabledOpacity = 0.4;
    static constexpr int kAnimationMs = 80;

    // Disabled buttons rest whatever the pointer does; pressed wins over
    // hovered.
    static QuorvelButtonInteraction interaction(bool enabled, bool pressed, bool hovered);

    // The label colour, or nothing when the label keeps the colour it
    // inherits from its surroundings.
    std::optional<StyleColour> foreground(Appearance appearance) const;
    // The fill for an interaction state (alpha 0 when invisible).
    StyleColour fill(QuorvelButtonInteraction interaction, Appearance appearance) const;
    // The hairline border inside the edge, if the kind has one.
    std::optional<StyleColour> border(Appearance appearance) const;
    // The tint of the secondary, ghost and floating kinds.
    StyleColour tint(Appearance appearance) const;
    // Opacity of the whole button.
    static double opacity(bool enabled) { return enabled ? 1.0 : kDisabledOpacity; }

    // The label font (system font, medium weight) for this layout and size.
    QFont font() const;
    // The button's size around a label of `labelSize` points.
    QSizeF sizeFor(QSizeF labelSize) const;

    // Draws the background layers (translucent material for floating, fill,
    // border) into `rect`; the caller draws the label and applies opacity.
    void paintBackground(QPainter& painter, const QRectF& rect, const StyleColour& fill, Appearance appearance) const;
};

// Buttons with a text label.
struct QuorvelButtonStyle {
    QuorvelButtonKind kind = QuorvelButtonKind::Secondary;
    QuorvelButtonSize size = QuorvelButtonSize::Regular;
    QuorvelButtonTone tone = QuorvelButtonTone::Automatic;
    QuorvelButtonBody body() const;
};

// Square icon buttons.
struct QuorvelIconButtonStyle {
    QuorvelButtonKind kind = QuorvelButtonKind::Ghost;
    QuorvelButtonSize size = QuorvelButtonSize::Regular;
    QuorvelButtonTone tone = QuorvelButtonTone::Automatic;
    QuorvelButtonBody body() const;
};

// List rows whose content brings its own layout: ghost fills, own radius.
struct QuorvelRowButtonStyle {
    QuorvelButtonTone tone = QuorvelButtonTone::Automatic;
    double cornerRadius = 6;
    QuorvelButtonBody body() const;
};

// On/off toggles drawn as icon buttons: secondary while on, ghost while off.
struct QuorvelToggleButtonStyle {
    QuorvelButtonSize size = QuorvelButtonSize::Regular;
    QuorvelButtonBody body(bool on) const;
};

} // namespace quorvel
