/*
 * Small stateless helpers for vectors, ranges and angles in degrees. rotationDirection() wraps its
 * difference through sanitizeDegreesDouble(), while differenceDegrees() uses the angles as given.
 */
#include "colour/quantize/math_utils.h"

#include <cmath>

namespace quorvel {

Vec3 MathUtils::matrixMultiply(const Vec3& row, const std::array<Vec3, 3>& matrix)
{
    Vec3 result{};
    // Each result is the dot product of one matrix row with the vector, which acts as a column
    // despite its name.
    for (int i = 0; i < 3; ++i)
        result[i] = row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2];
    return result;
}

int MathUtils::clampInt(int min, int max, int input)
{
    if (input < min)
        return min;
    if (input > max)
        return max;
    return input;
}

double MathUtils::clampDouble(double min, double max, double input)
{
    if (input < min)
        return min;
    if (input > max)
        return max;
    return input;
}

double MathUtils::signum(double value)
{
    if (value < 0)
        return -1.0;
    if (value == 0)
        return 0.0;
    return 1.0;
}

double MathUtils::lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

int MathUtils::sanitizeDegreesInt(int degrees)
{
    degrees = degrees % 360;
    // The remainder keeps the sign of its input, so -30 stays -30 and becomes 330 here.
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

double MathUtils::sanitizeDegreesDouble(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

double MathUtils::rotationDirection(double from, double to)
{
    // From 350 to 10 the difference -340 wraps to 20, giving 1.0; exactly 180 also gives 1.0.
    return sanitizeDegreesDouble(to - from) <= 180.0 ? 1.0 : -1.0;
}

double MathUtils::differenceDegrees(double a, double b)
{
    // For 350 and 10: 340, then 160, then 20. The angles must be at most 360 apart, or the result
    // turns negative.
    return 180.0 - std::fabs(std::fabs(a - b) - 180.0);
}

} // namespace quorvel
