#include "search/index/colour_box_grid.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// How far below the query's low corner a box's low corner may lie: the box
// extent, and a little for the edges' rounding outwards.
constexpr double kReach = ColourBoxGrid::kBoxExtent + 0.001;

// Beyond this many runs a search reads whole slabs of the first axis.
constexpr qint64 kMostRuns = 256;

// The cell of one coordinate along its axis; it never decreases as the
// coordinate grows, which is what makes the runs of a query complete.
qint64 axisCell(double value)
{
    if (std::isnan(value))
        return ColourBoxGrid::kAxisCells / 2;
    const double cell = std::floor(value / ColourBoxGrid::kCellSize) + ColourBoxGrid::kAxisCells / 2;
    return qint64(std::clamp(cell, 0.0, double(ColourBoxGrid::kAxisCells - 1)));
}

qint64 cellOf(qint64 x, qint64 y, qint64 z)
{
    return (x * ColourBoxGrid::kAxisCells + y) * ColourBoxGrid::kAxisCells + z;
}

// SQLite's R-tree rounds a double to single precision by these factors when
// the nearest float lies on the wrong side.
constexpr double kTowardsZero = 1.0 - 1.0 / 8388608.0;
constexpr double kAwayFromZero = 1.0 + 1.0 / 8388608.0;

} // namespace

qint64 ColourBoxGrid::cell(const Corner& low)
{
    return cellOf(axisCell(low[0]), axisCell(low[1]), axisCell(low[2]));
}

std::vector<ColourBoxGrid::CellRange> ColourBoxGrid::cellsOverlapping(const Corner& low, const Corner& high)
{
    qint64 first[3], last[3];
    for (size_t axis = 0; axis < 3; ++axis) {
        first[axis] = axisCell(low[axis] - kReach);
        last[axis] = axisCell(high[axis]);
    }
    std::vector<CellRange> runs;
    if (first[0] > last[0] || first[1] > last[1] || first[2] > last[2])
        return runs;
    if ((last[0] - first[0] + 1) * (last[1] - first[1] + 1) > kMostRuns) {
        for (qint64 x = first[0]; x <= last[0]; ++x)
            runs.push_back({cellOf(x, first[1], first[2]), cellOf(x, last[1], last[2])});
        return runs;
    }
    for (qint64 x = first[0]; x <= last[0]; ++x) {
        for (qint64 y = first[1]; y <= last[1]; ++y)
            runs.push_back({cellOf(x, y, first[2]), cellOf(x, y, last[2])});
    }
    return runs;
}

double ColourBoxGrid::lowEdge(double value)
{
    if (std::isnan(value))
        return 0;
    float edge = float(value);
    if (double(edge) > value)
        edge = float(value * (value < 0 ? kAwayFromZero : kTowardsZero));
    return edge;
}

double ColourBoxGrid::highEdge(double value)
{
    if (std::isnan(value))
        return 0;
    float edge = float(value);
    if (double(edge) < value)
        edge = float(value * (value < 0 ? kTowardsZero : kAwayFromZero));
    return edge;
}

} // namespace quorvel
