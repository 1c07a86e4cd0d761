#pragma once

#include <cmath>

namespace quorvel {

// The canvas's two grid constants.
struct CanvasGrid {
    // The grid step: positions and sizes snap to it and placement searches
    // move by it.
    static constexpr double spacing = 16;
    // The clearance that non-overlapping layout keeps between items.
    static constexpr double gap = 16;

    // Nearest grid line, halves away from zero.
    static double roundSnap(double v) { return spacing * std::round(v / spacing); }
    static double upSnap(double v) { return spacing * std::ceil(v / spacing); }
    static double downSnap(double v) { return spacing * std::floor(v / spacing); }
};

} // namespace quorvel
