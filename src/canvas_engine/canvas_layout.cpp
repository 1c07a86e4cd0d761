/*
 * Clears crowded boards and works out where a released drag docks. The repair takes elements in
 * list order and lowers each until it clears those already placed, so an earlier element keeps its
 * place over a later one. The release offset treats the two axes separately and picks the smallest
 * shift that leaves exactly one gap to a neighbour. Neither keeps state between calls.
 */
#include "canvas_engine/canvas_layout.h"

#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "canvas_engine/canvas_id_order.h"

#include <cmath>
#include <optional>

namespace quorvel {

QList<CanvasElement> CanvasLayout::repair(const QList<CanvasElement>& elements)
{
    const double gap = CanvasGrid::gap;
    const double step = CanvasGrid::spacing;
    CanvasSpatialIndex placed;
    QList<CanvasElement> result;
    result.reserve(elements.size());
    // The index's collision query, inlined over handles: a crowded board
    // takes many passes per element, and this loop is its whole cost.
    std::vector<int> found;
    for (CanvasElement element : elements) {
        CanvasRect r = canvasRectOf(element);
        for (;;) {
            found.clear();
            placed.queryHandles(r.grownBy(gap), found);
            // The lowest id text decides, so the result does not depend on
            // the order in which the index reports its candidates.
            int chosen = -1;
            for (int h : found) {
                if (!CanvasContactSolver::overlaps(placed.rectOfHandle(h), r, gap))
                    continue;
                if (chosen == -1 || uuidTextLess(placed.id(h), placed.id(chosen)))
                    chosen = h;
            }
            if (chosen == -1)
                break;
            const CanvasRect& blocker = placed.rectOfHandle(chosen);
            // The fewest whole steps that bring the top to the blocker's bottom plus the gap. With
            // gap and step both 20, a blocker ending at 110 and a top at 95, 35 / 20 rounds up to
            // 2 and the element drops 40. Taking at least one step makes every pass move it.
            const double k = std::ceil((blocker.maxY() + gap - r.minY()) / step);
            r.y += step * std::max(k, 1.0);
        }
        element.position = QPointF(r.x, r.y);
        // Indexed once its place is final, because later elements are tested against it.
        placed.insert(element.id, r);
        result.push_back(std::move(element));
    }
    return result;
}

CanvasSize CanvasLayout::releaseOffset(const std::vector<CanvasRect>& moving, CanvasPoint anchor,
                                       const std::vector<CanvasRect>& others, double reach)
{
    const double gap = CanvasGrid::gap;
    std::optional<double> bestX, bestY;
    auto consider = [reach](std::optional<double>& best, double candidate) {
        // On a tie the earlier candidate stays.
        if (std::abs(candidate) <= reach && (!best || std::abs(candidate) < std::abs(*best)))
            best = candidate;
    };
    for (const CanvasRect& m : moving) {
        for (const CanvasRect& o : others) {
            // Docking sideways needs vertical spans that meet once widened by the gap.
            if (m.minY() < o.maxY() + gap && o.minY() < m.maxY() + gap) {
                consider(bestX, o.maxX() + gap - m.minX());
                consider(bestX, o.minX() - gap - m.maxX());
            }
            if (m.minX() < o.maxX() + gap && o.minX() < m.maxX() + gap) {
                consider(bestY, o.maxY() + gap - m.minY());
                consider(bestY, o.minY() - gap - m.maxY());
            }
        }
    }
    // Either axis can dock while the other snaps.
    const double dx = bestX ? *bestX : CanvasGrid::roundSnap(anchor.x) - anchor.x;
    const double dy = bestY ? *bestY : CanvasGrid::roundSnap(anchor.y) - anchor.y;
    return {dx, dy};
}

} // namespace quorvel
