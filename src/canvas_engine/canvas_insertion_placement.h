#pragma once

#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QList>

#include <optional>
#include <vector>

namespace quorvel {



// Where new things go on a board: a grid-aligned origin near a point where
// a rectangle of the given size keeps at least the grid gap from every
// existing element, searched outward along the edges of whatever blocks it.
struct CanvasInsertionPlacement {
    // Every caller searches with this many probes.
    static constexpr int standardProbeLimit = 128;

    static CanvasPoint origin(CanvasSize size, CanvasPoint near, const QList<CanvasElement>& avoiding,
                              int probeLimit = standardProbeLimit);

    // The same search over bare rectangles (each one an obstacle).
    static CanvasPoint origin(CanvasSize size, CanvasPoint near, const std::vector<CanvasRect>& avoiding,
                              int probeLimit = standardProbeLimit);

    // The new elements moved as one block (offsets between them kept) clear
    // of `avoiding`, near their own top-left corner or, with `beside`, two
    // grid steps right of it and top-aligned on the grid.
    static QList<CanvasElement> place(const QList<CanvasElement>& newElements, const QList<CanvasElement>& avoiding,
                                      const std::optional<CanvasElement>& beside = std::nullopt);
};

} // namespace quorvel
