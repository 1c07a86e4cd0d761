#pragma once

#include <QtGlobal>
#include <cmath>

namespace quorvel {

// The bounds every stored element keeps, whether it is read from a board
// database or written to one.
struct StoredBounds {
    static constexpr double kMaxCoordinate = 1000000000;
    static constexpr double kMaxSide = 10000000;
    static constexpr qint64 kMaxCaptureOrdinal = 63;

    // Finite coordinates within reach, finite positive sides within bounds and a
    // finite rotation.
    static bool geometryWithin(double x, double y, double width, double height, double rotation)
    {
        auto coordinate = [](double value) { return std::isfinite(value) && std::fabs(value) <= kMaxCoordinate; };
        auto side = [](double value) { return std::isfinite(value) && value > 0 && value <= kMaxSide; };
        return coordinate(x) && coordinate(y) && side(width) && side(height) && std::isfinite(rotation);
    }
};

} // namespace quorvel
