#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

// Packed colour: alpha in bits 24..31, then red, green and blue.
using Argb = uint32_t;

// A three-component colour value (linear RGB or XYZ on 0...100, or L*a*b*).
using Vec3 = std::array<double, 3>;

// Conversions between packed sRGB colours, linear RGB, CIE XYZ and CIE
// 1976 L*a*b* (D65). The transfer-curve thresholds and matrices are fixed
// constants: palettes are compared byte for byte, so they must not drift.
class ColorUtils {
public:
    ColorUtils() = delete;

    static const std::array<Vec3, 3> srgbToXyz;
    static const std::array<Vec3, 3> xyzToSrgb;
    static const Vec3 whitePointD65;

    static Argb argbFromRgb(int red, int green, int blue);
    static Argb argbFromLinrgb(const Vec3& linrgb);
    static int alphaFromArgb(Argb argb) { return static_cast<int>((argb >> 24) & 0xFF); }
    static int redFromArgb(Argb argb) { return static_cast<int>((argb >> 16) & 0xFF); }
    static int greenFromArgb(Argb argb) { return static_cast<int>((argb >> 8) & 0xFF); }
    static int blueFromArgb(Argb argb) { return static_cast<int>(argb & 0xFF); }
    static bool isOpaque(Argb argb) { return alphaFromArgb(argb) == 255; }

    static double linearized(int channel);
    static int delinearized(double component);

    static Vec3 xyzFromArgb(Argb argb);
    static Argb argbFromXyz(double x, double y, double z);

    static double labF(double t);
    static double labInvf(double f);
    static Vec3 labFromArgb(Argb argb);
    static Argb argbFromLab(double l, double a, double b);

    static double lstarFromY(double y);
    static double lstarFromArgb(Argb argb);
    static double yFromLstar(double lstar);
    static Argb argbFromLstar(double lstar);
};

} // namespace quorvel
