/*
 * Resolves collisions in repeated passes over the base list, without a contact solver. Moved
 * elements take their overrides and are never pushed; they push neighbours closer than one grid
 * step, and those become pushers in turn. Passes go on until nothing changes or the limit is
 * reached. List order matters, since each push is visible to the pairs checked after it.
 */
#include "canvas_engine/canvas_original_layout.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"

#include <cmath>

namespace quorvel {

QHash<QUuid, CanvasElement> CanvasOriginalLayout::resolveCollisions(const QList<CanvasElement>& base,
                                                                    const QSet<QUuid>& moving,
                                                                    const QHash<QUuid, CanvasElement>& overrides,
                                                                    bool snapMoving)
{
    const double step = CanvasGrid::spacing;
    QHash<QUuid, CanvasElement> result;
    for (const CanvasElement& e : base)
        result.insert(e.id, e);
    for (const QUuid& id : moving) {
        const auto it = overrides.constFind(id);
        if (it == overrides.constEnd())
            continue;
        CanvasElement element = *it;
        if (snapMoving) {
            // Each moved element snaps on its own, so distances within a group can change.
            element.position = QPointF(CanvasGrid::roundSnap(element.position.x()),
                                       CanvasGrid::roundSnap(element.position.y()));
        }
        result.insert(id, element);
    }
    const qsizetype n = base.size();
    if (n == 0)
        return result;

    QSet<QUuid> active = moving;
    // Pushed elements can push one another back and forth, so the number of passes is bounded.
    const qsizetype passLimit = std::max<qsizetype>(n * n, 1);
    bool changed = true;
    for (qsizetype pass = 0; changed && pass < passLimit; ++pass) {
        changed = false;
        for (const CanvasElement& pusher : base) {
            if (!active.contains(pusher.id))
                continue;
            const CanvasRect m = canvasRectOf(result.value(pusher.id));
            for (const CanvasElement& other : base) {
                if (moving.contains(other.id) || other.id == pusher.id)
                    continue;
                const auto found = result.find(other.id);
                if (found == result.end())
                    continue;
                const CanvasRect o = canvasRectOf(*found);
                const double sx = horizontalSeparation(m, o);
                const double sy = verticalSeparation(m, o);
                // A full step of separation on either axis is enough to be clear.
                if (!(sx < step && sy < step))
                    continue;
                double x = CanvasGrid::roundSnap(found->position.x());
                double y = CanvasGrid::roundSnap(found->position.y());
                const double px = step - sx;
                const double py = step - sy;
                // Pushes along the axis that needs less, horizontally on a tie. With a step of 20,
                // sx = 5 and sy = 0, the shortfalls are 15 and 20, so the element moves one whole
                // step sideways.
                if (px <= py) {
                    const double push = step * std::ceil(px / step);
                    // Away from the pusher's centre; equal centres send it right, or down in the
                    // other branch.
                    x += o.midX() >= m.midX() ? push : -push;
                } else {
                    const double push = step * std::ceil(py / step);
                    y += o.midY() >= m.midY() ? push : -push;
                }
                // Counting real moves alone is what lets the passes end early.
                if (x != found->position.x() || y != found->position.y()) {
                    found->position = QPointF(x, y);
                    active.insert(other.id);
                    changed = true;
                }
            }
        }
    }
    return result;
}

} // namespace quorvel
