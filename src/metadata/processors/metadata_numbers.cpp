/*
 * Formats doubles as the shortest text that reads back to the same value, in either the shorter
 * notation or fixed notation.
 */
#include "metadata/processors/metadata_numbers.h"

#include <charconv>
#include <cmath>

namespace quorvel {

QString shortestNumber(double value)
{
    if (value == 0.0)
        value = 0.0; // no "-0"
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return QString::number(value, 'g', 17);
    return QString::fromLatin1(buffer, end - buffer);
}

QString shortestDecimal(double value)
{
    if (value == 0.0)
        value = 0.0;
    // Fixed notation of very small doubles runs past 300 characters.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(value, 'f', 1);
    // Whole numbers gain a decimal, so 400 gives "400.0"; infinities and NaN stay as they are.
    if (std::isfinite(value) && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace quorvel
