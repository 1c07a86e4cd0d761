/*
 * Pins the moved elements in a contact solver and translates its rectangles back into elements by
 * id. Solver indices are positions in the base list, and the handle table maps ids to them. Each
 * resolve updates the stored result and the preview in place, so both carry over into the next
 * call.
 */
#include "canvas_engine/canvas_layout_session.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"

#include <set>

namespace quorvel {

CanvasLayoutSession::CanvasLayoutSession(const QList<CanvasElement>& base)
    : base_(base)
    , solver_(canvasRectsOf(base), CanvasGrid::gap)
{
    for (int i = 0; i < base_.size(); ++i) {
        handles_.insert(base_[i].id, i);
        result_.insert(base_[i].id, base_[i]);
    }
}

QHash<QUuid, CanvasElement> CanvasLayoutSession::resolve(const QSet<QUuid>& moving,
                                                         const QHash<QUuid, CanvasElement>& overrides,
                                                         bool snapMoving)
{
    double dx = 0, dy = 0;
    if (snapMoving) {
        // The first moving element in base order sets one shift for the whole group, which keeps
        // its inner spacing. With a grid of 20, an x of 47 gives a shift of -7 for all. If that
        // element has no override, the shift stays zero.
        for (const CanvasElement& e : base_) {
            if (!moving.contains(e.id))
                continue;
            const auto it = overrides.constFind(e.id);
            if (it != overrides.constEnd()) {
                const double x = it->position.x(), y = it->position.y();
                dx = CanvasGrid::roundSnap(x) - x;
                dy = CanvasGrid::roundSnap(y) - y;
            }
            break;
        }
    }

    CanvasContactSolver::RectMap pinned;
    for (const QUuid& id : moving) {
        const auto h = handles_.constFind(id);
        const auto o = overrides.constFind(id);
        // Unknown ids and moving elements without an override are not pinned.
        if (h == handles_.constEnd() || o == overrides.constEnd())
            continue;
        pinned[h.value()] = canvasRectOf(*o).translated(dx, dy);
    }

    const std::vector<int> changed = solver_.solve(pinned);
    // A set, since the three sources can name the same index.
    std::set<int> publish(changed.begin(), changed.end());
    publish.insert(solver_.affected().begin(), solver_.affected().end());
    for (const auto& entry : pinned)
        publish.insert(entry.first);

    for (int i : publish) {
        const CanvasElement& original = base_[i];
        const CanvasElement element = withCanvasRect(original, solver_.rectangles()[static_cast<std::size_t>(i)]);
        result_.insert(element.id, element);
        // An element back at its base state must leave the preview, which holds differences alone.
        if (element == original)
            preview_.remove(element.id);
        else
            preview_.insert(element.id, element);
    }
    return result_;
}

} // namespace quorvel
