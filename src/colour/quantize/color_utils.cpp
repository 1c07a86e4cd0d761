/*
 * Converts colours through a chain with XYZ in the middle: channel bytes become linear values on
 * 0...100, a matrix takes these to XYZ, and labF() bends the white-relative values into L*a*b*.
 * The way back runs the inverse steps and ends in delinearized(), which rounds and clamps to a
 * byte. The L* functions need only Y and skip the rest. Alpha is ignored on the way in and is 255
 * in every colour made here.
 */
#include "colour/quantize/color_utils.h"

#include "colour/quantize/math_utils.h"

#include <cmath>

namespace quorvel {

namespace {

// The two branches of labF() meet at this value: it is the cube of 6/29, and (kKappa * kEpsilon +
// 16) / 116 = 24/116 is 6/29 too. That point is L* 8.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

double linearizedByFormula(int channel)
{
    const double normalized = channel / 255.0;
    // Bytes 0 to 10 take the straight part (10/255 is about 0.0392), 11 and above the power curve.
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Every palette converts tens of thousands of channel bytes; the table holds
// the very same values the formula gives, computed once.
const std::array<double, 256>& linearizedTable()
{
    // Built on the first call; C++ makes other threads wait until it is complete, and afterwards
    // it is only read.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int channel = 0; channel < 256; ++channel)
            values[static_cast<size_t>(channel)] = linearizedByFormula(channel);
        return values;
    }();
    return table;
}

} // namespace

// Each row adds up to the matching part of whitePointD65 divided by 100 (the first to about
// 0.95047), so white gets a* and b* close to 0. Changing one without the other would tint the
// greys.
const std::array<Vec3, 3> ColorUtils::srgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

const std::array<Vec3, 3> ColorUtils::xyzToSrgb = {{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

const Vec3 ColorUtils::whitePointD65 = {95.047, 100.0, 108.883};

Argb ColorUtils::argbFromRgb(int red, int green, int blue)
{
    // The masks wrap instead of clamping, 256 becoming 0, so callers must pass channels already
    // within 0...255.
    return 0xFF000000u | (static_cast<Argb>(red & 0xFF) << 16) | (static_cast<Argb>(green & 0xFF) << 8)
        | static_cast<Argb>(blue & 0xFF);
}

Argb ColorUtils::argbFromLinrgb(const Vec3& linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

double ColorUtils::linearized(int channel)
{
    if (channel >= 0 && channel <= 255)
        return linearizedTable()[static_cast<size_t>(channel)];
    return linearizedByFormula(channel);
}

int ColorUtils::delinearized(double component)
{
    const double normalized = component / 100.0;
    double delinearized;
    // Negative values from out-of-gamut colours take this branch too, as std::pow would give NaN
    // for them.
    if (normalized <= 0.0031308)
        delinearized = normalized * 12.92;
    else
        delinearized = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    const double scaled = std::round(delinearized * 255.0);
    // Clamped while still a double, because casting one that doesn't fit an int is undefined. NaN
    // fails both comparisons and gives 0.
    if (scaled > 255.0)
        return 255;
    return scaled > 0.0 ? static_cast<int>(scaled) : 0;
}

Vec3 ColorUtils::xyzFromArgb(Argb argb)
{
    const Vec3 linear{linearized(redFromArgb(argb)), linearized(greenFromArgb(argb)), linearized(blueFromArgb(argb))};
    return MathUtils::matrixMultiply(linear, srgbToXyz);
}

Argb ColorUtils::argbFromXyz(double x, double y, double z)
{
    const auto& m = xyzToSrgb;
    const double linearR = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    const double linearG = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    const double linearB = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    return argbFromRgb(delinearized(linearR), delinearized(linearG), delinearized(linearB));
}

double ColorUtils::labF(double t)
{
    if (t > kEpsilon)
        return std::pow(t, 1.0 / 3.0);
    return (kKappa * t + 16.0) / 116.0;
}

double ColorUtils::labInvf(double f)
{
    const double cubed = f * f * f;
    // kEpsilon bounds t, not f, so the cube is what gets compared.
    if (cubed > kEpsilon)
        return cubed;
    return (116.0 * f - 16.0) / kKappa;
}

Vec3 ColorUtils::labFromArgb(Argb argb)
{
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / whitePointD65[0]);
    const double fy = labF(xyz[1] / whitePointD65[1]);
    const double fz = labF(xyz[2] / whitePointD65[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Argb ColorUtils::argbFromLab(double l, double a, double b)
{
    // L* depends on Y alone, so fy comes first, and a* and b* then give fx and fz as offsets from
    // it.
    const double fy = (l + 16.0) / 116.0;
    const double fx = a / 500.0 + fy;
    const double fz = fy - b / 200.0;
    const double x = labInvf(fx) * whitePointD65[0];
    const double y = labInvf(fy) * whitePointD65[1];
    const double z = labInvf(fz) * whitePointD65[2];
    return argbFromXyz(x, y, z);
}

double ColorUtils::lstarFromY(double y)
{
    return 116.0 * labF(y / 100.0) - 16.0;
}

double ColorUtils::lstarFromArgb(Argb argb)
{
    return lstarFromY(xyzFromArgb(argb)[1]);
}

double ColorUtils::yFromLstar(double lstar)
{
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

Argb ColorUtils::argbFromLstar(double lstar)
{
    // The Y row of srgbToXyz adds up to 1, so a grey has the same linear value in each channel as
    // its Y, and one conversion serves all three.
    const int component = delinearized(yFromLstar(lstar));
    // The product repeats the byte in red, green and blue: 0x80 becomes 0x808080.
    return 0xFF000000u + static_cast<Argb>(component) * 0x010101u;
}

} // namespace quorvel
