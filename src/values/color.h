#pragma once

#include <QColor>
#include <QString>

namespace quorvel {

// The user-interface colour: sRGB components as doubles, so that values such
// as 0.17 round-trip exactly (QColor keeps 16-bit channels; convert only to
// draw). Components may lie outside 0...1 (wide-gamut input); a colour with a
// component that is not finite cannot be expressed in sRGB.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color black() { return {0, 0, 0, 1}; }

    // Opaque sRGB: alpha dropped; opaque black when not expressible in sRGB.
    Color opaqueSRGB() const;
    // "#RRGGBB", upper case, halves rounded away from zero; "#000000" when
    // not expressible. Components outside 0...1 are clamped.
    QString hexRGB() const;

    QColor toQColor() const;
    static Color fromQColor(const QColor& color);

    friend bool operator==(const Color& a, const Color& b) = default;
};

} // namespace quorvel
