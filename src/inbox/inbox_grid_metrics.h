#pragma once

#include <QSizeF>

namespace quorvel {

// The Waiting Room grid's arithmetic: equal columns of at least 240 points
// (one column below that), previews scaled to their column and never
// enlarged.
struct InboxGridMetrics {
    static constexpr double kPadding = 24;
    static constexpr double kColumnGap = 28;
    static constexpr double kRowGap = 28;
    static constexpr double kMinimumColumn = 240;
    static constexpr double kPreviewMaximumHeight = 360;
    static constexpr double kDefaultWidth = 700;

    static int columns(double gridWidth);
    static double itemWidth(double gridWidth);
    // The height of an element's preview in a column of `itemWidth`.
    static double previewHeight(QSizeF elementSize, double itemWidth);
    // The zoom that fits an element into a space without enlarging it;
    // sizes below one point count as one.
    static double previewZoom(QSizeF space, QSizeF elementSize);
};

} // namespace quorvel
