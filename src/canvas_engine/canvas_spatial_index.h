#pragma once

#include "canvas_engine/canvas_bounds_tree.h"
#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {



// Which elements of one list lie in or near a rectangle, without scanning
// the list. Elements live in a bounds tree under handles handed out from 0
// in order of first appearance and never reused, so for a list of distinct
// ids the handle of an element is its position in the list (the engine's
// drag solvers rely on that to reuse the tree). A plain value.
class CanvasSpatialIndex {
public:
    CanvasSpatialIndex() = default;
    explicit CanvasSpatialIndex(const QList<CanvasElement>& elements);

    // Adds the id with `rect`, or moves it.
    void insert(const QUuid& id, const CanvasRect& rect);

    std::optional<CanvasRect> rect(const QUuid& id) const;

    // Ids whose rectangles meet `rect` (touching counts).
    QSet<QUuid> query(const CanvasRect& rect) const;
    // The same as handles, appended to `into`; for hot paths.
    void queryHandles(const CanvasRect& rect, std::vector<int>& into) const { tree_.query(rect, into); }

    // Ids closer to `rect` than the grid gap on both axes, other than
    // `excluding`. The order is unspecified.
    QList<QUuid> collisions(const CanvasRect& rect, const std::optional<QUuid>& excluding = std::nullopt) const;

    const CanvasBoundsTree& tree() const { return tree_; }
    std::optional<int> handle(const QUuid& id) const;
    // The id of a handle (null for a handle never handed out).
    QUuid id(int handle) const
    {
        return handle >= 0 && handle < nextHandle_ ? ids_[static_cast<std::size_t>(handle)] : QUuid();
    }
    const CanvasRect& rectOfHandle(int handle) const { return rects_[static_cast<std::size_t>(handle)]; }
    int nextHandle() const { return nextHandle_; }
    int count() const { return nextHandle_; }

private:
    CanvasBoundsTree tree_;
    QHash<QUuid, int> handles_;
    std::vector<QUuid> ids_;        // handle -> id
    std::vector<CanvasRect> rects_; // handle -> rectangle
    int nextHandle_ = 0;
};

} // namespace quorvel
