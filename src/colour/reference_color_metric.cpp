/*
 * Converts colours from hexadecimal text through linear sRGB to Oklab, and from there either to
 * the coordinates used for distances or to soft family masses. transform() and membership() both
 * start from plain Oklab, so the result of transform() must not be fed to membership(), whose
 * limits are set for untransformed lightness and chroma. Nothing here keeps state beyond the
 * constant tables.
 */
#include "colour/reference_color_metric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

namespace {

// Undoes the sRGB transfer curve, linear near black and a power curve above, because the matrices
// in oklabFromRgb() need linear light. Channel 128 becomes about 0.216, not 0.5.
double srgbDecode(int channel)
{
    const double v = channel / 255.0;
    if (v <= 0.04045)
        return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A hue family as a bell curve: centre and width are in degrees, and the width is the standard
// deviation, so a hue one width away from the centre weighs 0.61.
struct HueRow {
    int family;
    double centre;
    double width;
};

// Computed in this order; brown is derived from orange and yellow below.
constexpr HueRow kHueRows[] = {
    {ReferenceColorMetric::Red, 28, 20},
    {ReferenceColorMetric::Orange, 62, 15},
    {ReferenceColorMetric::Yellow, 105, 22},
    {ReferenceColorMetric::Green, 150, 35},
    {ReferenceColorMetric::Blue, 255, 35},
    {ReferenceColorMetric::Purple, 305, 22},
    {ReferenceColorMetric::Pink, 350, 15},
};

} // namespace

// The position of a name is its Family value, so this list and the enum must keep the same order;
// the query parser turns a word into a family by its index here.
const QStringList& ReferenceColorMetric::names()
{
    static const QStringList list = {
        QStringLiteral("black"), QStringLiteral("blue"), QStringLiteral("brown"), QStringLiteral("gray"),
        QStringLiteral("green"), QStringLiteral("orange"), QStringLiteral("pink"), QStringLiteral("purple"),
        QStringLiteral("red"), QStringLiteral("white"), QStringLiteral("yellow"),
    };
    return list;
}

std::optional<std::array<double, 3>> ReferenceColorMetric::oklab(QStringView text)
{
    // Read in place, as the search reads it for every signature point:
    // the characters other than "#", of which three stand for six.
    char16_t digits[6];
    int count = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('#'))
            continue;
        // A seventh digit ends the read before it could be written past the array.
        if (count == 6)
            return std::nullopt;
        digits[count++] = c.unicode();
    }
    if (count != 3 && count != 6)
        return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 6; ++i) {
        // For three digits, i / 2 runs 0, 0, 1, 1, 2, 2 and doubles each one, so "f80" reads as
        // ff8800.
        const int digit = hexDigit(QChar(digits[count == 3 ? i / 2 : i]));
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return oklabFromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
        static_cast<int>(value & 0xFF));
}

std::array<double, 3> ReferenceColorMetric::oklabFromRgb(int red, int green, int blue)
{
    const double r = srgbDecode(red);
    const double g = srgbDecode(green);
    const double b = srgbDecode(blue);

    const double l = 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b;
    const double m = 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b;
    const double s = 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b;

    // The cube root compresses linear light towards perceived lightness and has to come between
    // the two matrices. Equal channels end up with a and b close to 0, and white with L close to
    // 1.
    const double l_ = std::cbrt(l);
    const double m_ = std::cbrt(m);
    const double s_ = std::cbrt(s);

    return {
        0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
        1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
        0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_,
    };
}

std::array<double, 3> ReferenceColorMetric::transform(const std::array<double, 3>& oklab)
{
    // Oklab's lightness estimate Lr: k1 = 0.206, k2 = 0.03, k3 = (1 + k1) / (1 + k2).
    constexpr double k1 = 0.206;
    constexpr double k3 = 1.170873786407767;
    constexpr double fourK2K3 = 0.14050485436893204;
    // The curve keeps 0 at 0 and 1 at 1 but lowers the middle: L = 0.5 becomes about 0.42.
    // Doubling a and b makes colour differences count more against lightness in squared().
    const double x = k3 * oklab[0] - k1;
    const double toe = (x + std::sqrt(x * x + fourK2K3 * oklab[0])) / 2.0;
    return {toe, 2.0 * oklab[1], 2.0 * oklab[2]};
}

// Missing components count as 0, so a short vector is accepted.
std::array<double, 3> ReferenceColorMetric::transform(const std::vector<double>& oklab)
{
    std::array<double, 3> head{};
    for (size_t i = 0; i < 3 && i < oklab.size(); ++i)
        head[i] = oklab[i];
    return transform(head);
}

double ReferenceColorMetric::squared(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = std::min(x.size(), y.size());
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = x[i] - y[i];
        sum += d * d;
    }
    return sum;
}

double ReferenceColorMetric::squared(const std::array<double, 3>& x, const std::array<double, 3>& y)
{
    double sum = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        const double d = x[i] - y[i];
        sum += d * d;
    }
    return sum;
}

ReferenceColorMetric::Families ReferenceColorMetric::membership(const std::array<double, 3>& oklab)
{
    const double L = oklab[0];
    const double a = oklab[1];
    const double b = oklab[2];
    const double chroma = std::hypot(a, b);
    const double hue = std::atan2(b, a) * 180.0 / std::numbers::pi;

    // Three ramps split the colour. e is the chromatic part, 0 up to chroma 0.015 and 1 from 0.07.
    // c is black, full up to L = 0.15 and gone at 0.3; f is white, starting at 0.82 and full at
    // 0.97. As c and f are never above 0 together, the gray remainder cannot go negative.
    const double e = unitClamped((chroma - 0.015) / 0.055);
    const double c = unitClamped((0.3 - L) / 0.15);
    const double f = unitClamped((L - 0.82) / 0.15);

    Families masses{};
    masses[Black] = c * (1.0 - e);
    masses[White] = f * (1.0 - e);
    masses[Gray] = (1.0 - c - f) * (1.0 - e);

    Families weights{};
    for (const HueRow& row : kHueRows) {
        // Shortest way round the hue circle. atan2 gives -180 to 180, and adding 540 keeps the
        // fmod argument positive for every centre in the table. Hue -10 against pink at 350 gives
        // 180 - 180 = 0.
        const double d = std::fabs(std::fmod(hue - row.centre + 540.0, 360.0) - 180.0);
        const double ratio = d / row.width;
        weights[static_cast<size_t>(row.family)] = std::exp(-0.5 * (ratio * ratio));
    }

    // Brown is dark orange or yellow: its share is full up to L = 0.44 and gone at 0.66, and it
    // fades out below hue 47 and above 75. Brown has to be taken before orange and yellow are
    // reduced, so that weight is moved and none is lost.
    const double brownShare = unitClamped((0.66 - L) / 0.22) * unitClamped((hue - 32.0) / 15.0) * unitClamped((95.0 - hue) / 20.0);
    weights[Brown] = brownShare * (weights[Orange] + weights[Yellow]);
    weights[Orange] *= 1.0 - brownShare;
    weights[Yellow] *= 1.0 - brownShare;

    // Pale red counts as pink. The share grows from L = 0.65 and stops at 0.9, so some red always
    // remains; it fades out between chroma 0.1 and 0.2. Pink is updated first because it needs the
    // unreduced red weight.
    const double paleShare = std::min(std::max((L - 0.65) * 4.0, 0.0), 0.9) * unitClamped((0.2 - chroma) / 0.1);
    weights[Pink] = weights[Pink] + paleShare * weights[Red];
    weights[Red] = weights[Red] * (1.0 - paleShare);

    constexpr int chromatic[] = {Blue, Brown, Green, Orange, Pink, Purple, Red, Yellow};
    double sum = 0.0;
    for (const int family : chromatic)
        sum += weights[static_cast<size_t>(family)];
    // Scales the hue weights to add up to e, which together with the 1 - e shared by black, white
    // and gray makes 1. The floor guards the division.
    const double total = std::max(sum, 1e-12);
    for (const int family : chromatic)
        masses[static_cast<size_t>(family)] = e * weights[static_cast<size_t>(family)] / total;
    return masses;
}

} // namespace quorvel
