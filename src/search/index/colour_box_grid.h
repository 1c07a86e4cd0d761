#pragma once

// The grid the colour boxes of the search index are filed by.
//
// A box is filed under the cell of its low corner, and the cells are wider
// than any box, so a box that overlaps a query box has its low corner no
// farther than one box extent below the query's low corner and no higher
// than its high corner: a search reads the rows of those few cells only and
// keeps the exact overlap test on them.

#include <QtGlobal>

#include <array>
#include <vector>

namespace quorvel {

struct ColourBoxGrid {
    // How far apart, along each axis, the colour points that share one box
    // may lie: a third of the default search radius.
    static constexpr double kBoxExtent = 0.06;
    static constexpr double kCellSize = 0.0625;
    // Cells along each axis; a coordinate beyond them falls into the
    // outermost cell on its side (the cells still keep their order).
    static constexpr int kAxisCells = 128;

    using Corner = std::array<double, 3>;

    // The cell of a box whose low corner is `low`.
    static qint64 cell(const Corner& low);

    // A run of cell numbers, both ends included.
    struct CellRange {
        qint64 first = 0, last = 0;
        bool operator==(const CellRange&) const = default;
    };
    // The runs of cells that hold every box overlapping the box from `low`
    // to `high`: one run of cells along the third axis for each cell of the
    // first two, or one run for each cell of the first axis when a wide box
    // would make too many.
    static std::vector<CellRange> cellsOverlapping(const Corner& low, const Corner& high);

    // A box edge as the index stores it: rounded outwards to single
    // precision, as the R-tree the boxes were once kept in stored them (and
    // a missing number as zero), so boxes carried over from such a file and
    // boxes written now hold the same edges and answer the same searches.
    static double lowEdge(double value);
    static double highEdge(double value);
};

} // namespace quorvel
