#pragma once

#include "colour/quantize/color_utils.h"

namespace quorvel {

// Small numeric helpers of the colour module.
class MathUtils {
public:
    MathUtils() = delete;

    // Element i is the dot product of the vector with row i.
    static Vec3 matrixMultiply(const Vec3& row, const std::array<Vec3, 3>& matrix);
    static int clampInt(int min, int max, int input);
    static double clampDouble(double min, double max, double input);
    static double signum(double value);
    static double lerp(double start, double stop, double amount);
    static int sanitizeDegreesInt(int degrees);
    static double sanitizeDegreesDouble(double degrees);
    static double rotationDirection(double from, double to);
    static double differenceDegrees(double a, double b);
};

} // namespace quorvel
