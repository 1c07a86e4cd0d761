#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

namespace quorvel {

// `x` limited to [0, 1]; NaN stays NaN.
inline double unitClamped(double x)
{
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// The colour arithmetic every colour signal of the search shares: Oklab,
// the perceptual coordinates all colour distances are measured in, and the
// soft assignment of a colour to eleven families. The family order is a
// stored format (descriptors and query targets name families by index).
class ReferenceColorMetric {
public:
    ReferenceColorMetric() = delete;

    static constexpr int kFamilyCount = 11;
    using Families = std::array<double, kFamilyCount>;

    enum Family {
        Black = 0,
        Blue = 1,
        Brown = 2,
        Gray = 3,
        Green = 4,
        Orange = 5,
        Pink = 6,
        Purple = 7,
        Red = 8,
        White = 9,
        Yellow = 10,
    };

    static const QStringList& names();

    // [L, a, b] of a 3- or 6-digit hexadecimal colour; every "#" is ignored,
    // white space is not.
    static std::optional<std::array<double, 3>> oklab(QStringView text);
    // Oklab of 8-bit sRGB channels.
    static std::array<double, 3> oklabFromRgb(int red, int green, int blue);
    // [toe(L), 2a, 2b]; elements beyond the third are ignored.
    static std::array<double, 3> transform(const std::vector<double>& oklab);
    static std::array<double, 3> transform(const std::array<double, 3>& oklab);
    // Sum of squared differences over the shorter length.
    static double squared(const std::vector<double>& x, const std::vector<double>& y);
    static double squared(const std::array<double, 3>& x, const std::array<double, 3>& y);
    // Family masses of an untransformed Oklab colour; they sum to 1.
    static Families membership(const std::array<double, 3>& oklab);
};

} // namespace quorvel
