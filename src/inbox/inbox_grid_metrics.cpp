/*
 * Turns a grid width into columns, item widths and preview scales. The item width follows from the
 * column count, so columns, gaps and padding together fill the grid.
 */
#include "inbox/inbox_grid_metrics.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

int InboxGridMetrics::columns(double gridWidth)
{
    const double room = std::max(gridWidth - 2 * kPadding, 0.0) + kColumnGap;
    // The extra gap in the room pairs each column with one gap: width 700 gives 680 / 268 = 2.5,
    // so two columns, each 312 wide.
    const int count = int(std::floor(room / (kMinimumColumn + kColumnGap)));
    return std::max(count, 1);
}

double InboxGridMetrics::itemWidth(double gridWidth)
{
    const int count = columns(gridWidth);
    return std::max((gridWidth - 2 * kPadding - (count - 1) * kColumnGap) / count, 1.0);
}

double InboxGridMetrics::previewHeight(QSizeF elementSize, double itemWidth)
{
    const double w = std::max(elementSize.width(), 1.0);
    const double h = std::max(elementSize.height(), 1.0);
    const double scale = std::min({1.0, std::max(itemWidth, 1.0) / w, kPreviewMaximumHeight / h});
    // An 800 by 600 element in a 312 column scales by 0.39 to a height of 234.
    return std::max(elementSize.height(), 0.0) * scale;
}

double InboxGridMetrics::previewZoom(QSizeF space, QSizeF elementSize)
{
    const double zoomWide = std::max(space.width(), 1.0) / std::max(elementSize.width(), 1.0);
    const double zoomHigh = std::max(space.height(), 1.0) / std::max(elementSize.height(), 1.0);
    return std::min({zoomWide, 1.0, zoomHigh});
}

} // namespace quorvel
