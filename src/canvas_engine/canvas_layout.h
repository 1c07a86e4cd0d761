#pragma once

#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QList>

#include <vector>

namespace quorvel {



// One-shot layout operations outside any animation.
struct CanvasLayout {
    // The same elements in the same order where none comes closer than the
    // grid gap to one before it: each, in list order, moves down in whole
    // grid steps until clear of those already placed.
    static QList<CanvasElement> repair(const QList<CanvasElement>& elements);

    // The correction to a drag's translation at release: per axis, dock a
    // moved rectangle exactly one gap from a neighbour within `reach`, or
    // else snap the dragged element's origin to the grid.
    static CanvasSize releaseOffset(const std::vector<CanvasRect>& moving, CanvasPoint anchor,
                                    const std::vector<CanvasRect>& others, double reach);
};

} // namespace quorvel
