/*
 * Turns colours into "#RRGGBB" text and converts them to and from QColor. Both outward conversions
 * go through opaqueSRGB(), so a NaN or infinite component yields black.
 */
#include "values/color.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

bool expressible(const Color& color)
{
    return std::isfinite(color.red) && std::isfinite(color.green) && std::isfinite(color.blue);
}

int channel(double component)
{
    const double scaled = std::round(component * 255.0); // halves away from zero
    // Clamped while still a double, because casting a value outside int's range is undefined; 0.5
    // gives 127.5, then 128.
    return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
}

} // namespace

Color Color::opaqueSRGB() const
{
    if (!expressible(*this))
        return black();
    return {red, green, blue, 1};
}

QString Color::hexRGB() const
{
    const Color opaque = opaqueSRGB();
    return QString::asprintf("#%02X%02X%02X", channel(opaque.red), channel(opaque.green), channel(opaque.blue));
}

QColor Color::toQColor() const
{
    const Color opaque = opaqueSRGB();
    // opaqueSRGB() has already reset alpha to 1, so the transparency is taken from this colour; a
    // non-finite one counts as opaque.
    const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    return QColor::fromRgbF(static_cast<float>(std::clamp(opaque.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(opaque.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(opaque.blue, 0.0, 1.0)),
                            static_cast<float>(a));
}

Color Color::fromQColor(const QColor& color)
{
    if (!color.isValid())
        return black();
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

} // namespace quorvel
