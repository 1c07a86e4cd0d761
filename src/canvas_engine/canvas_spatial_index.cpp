#include "canvas_engine/canvas_spatial_index.h"

#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"

namespace quorvel {

CanvasSpatialIndex::CanvasSpatialIndex(const QList<CanvasElement>& elements)
{
    handles_.reserve(elements.size());
    ids_.reserve(static_cast<std::size_t>(elements.size()));
    rects_.reserve(static_cast<std::size_t>(elements.size()));
    for (const CanvasElement& element : elements)
        insert(element.id, canvasRectOf(element));
}

void CanvasSpatialIndex::insert(const QUuid& id, const CanvasRect& rect)
{
    int h;
    const auto it = handles_.constFind(id);
    if (it != handles_.constEnd()) {
        h = it.value();
        rects_[static_cast<std::size_t>(h)] = rect;
    } else {
        h = nextHandle_++;
        handles_.insert(id, h);
        ids_.push_back(id);
        rects_.push_back(rect);
    }
    tree_.insert(h, rect);
}

std::optional<CanvasRect> CanvasSpatialIndex::rect(const QUuid& id) const
{
    const auto it = handles_.constFind(id);
    if (it == handles_.constEnd())
        return std::nullopt;
    return rects_[static_cast<std::size_t>(it.value())];
}

std::optional<int> CanvasSpatialIndex::handle(const QUuid& id) const
{
    const auto it = handles_.constFind(id);
    if (it == handles_.constEnd())
        return std::nullopt;
    return it.value();
}

QSet<QUuid> CanvasSpatialIndex::query(const CanvasRect& rect) const
{
    std::vector<int> found;
    tree_.query(rect, found);
    QSet<QUuid> result;
    result.reserve(static_cast<qsizetype>(found.size()));
    for (int h : found) {
        if (h >= 0 && h < nextHandle_)
            result.insert(ids_[static_cast<std::size_t>(h)]);
    }
    return result;
}

QList<QUuid> CanvasSpatialIndex::collisions(const CanvasRect& rect, const std::optional<QUuid>& excluding) const
{
    std::vector<int> found;
    tree_.query(rect.grownBy(CanvasGrid::gap), found);
    QList<QUuid> result;
    for (int h : found) {
        if (h < 0 || h >= nextHandle_)
            continue;
        const QUuid& id = ids_[static_cast<std::size_t>(h)];
        if (excluding && id == *excluding)
            continue;
        if (CanvasContactSolver::overlaps(rects_[static_cast<std::size_t>(h)], rect, CanvasGrid::gap))
            result.push_back(id);
    }
    return result;
}

} // namespace quorvel
