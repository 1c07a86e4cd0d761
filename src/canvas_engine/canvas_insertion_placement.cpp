/*
 * Finds a grid-aligned spot near a wished point where a new rectangle keeps the grid gap to
 * existing ones. Both origin overloads first test the snapped point, the anchor, and call
 * searchOrigin only when it is blocked. That search probes the nearest queued cell, asks
 * ObstacleGrid what stands in the way and queues the cells just past each blocker's sides. When
 * the probes or the queue run out, it settles for a spot beyond the bounds of all obstacles. The
 * place method treats its elements as one block, finds an origin for that block and shifts every
 * element by the same offset.
 */
#include "canvas_engine/canvas_insertion_placement.h"

#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace {

// Upper limit on what a caller may ask for; a probe limit of zero or less skips the search and
// goes straight to the fallback.
constexpr int maxProbes = 128;
// Each expanded blocker offers four cells, so one probe adds at most 64 to the frontier.
constexpr std::size_t blockersExpanded = 16;
constexpr std::size_t frontierLimit = 256;

struct CellHash {
    std::size_t operator()(const CanvasPoint& p) const noexcept
    {
        // Adding zero folds -0 into +0 so that equal cells hash alike.
        const double x = p.x + 0.0;
        const double y = p.y + 0.0;
        return std::hash<double>()(x) * 31 + std::hash<double>()(y);
    }
};

// Obstacles bucketed on a coarse uniform grid. Built in one pass, which on
// large boards is far cheaper than a bounds tree for the few probes of one
// search; it reports exactly the obstacles meeting a rectangle.
class ObstacleGrid {
public:
    explicit ObstacleGrid(const std::vector<CanvasRect>& rects)
        : rects_(rects)
        , seen_(rects.size(), 0)
    {
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const CanvasRect& r = rects[i];
            const long x0 = cell(r.minX()), x1 = cell(r.maxX());
            const long y0 = cell(r.minY()), y1 = cell(r.maxY());
            // An obstacle over many cells would be costly to register, so it goes on a list that
            // indexed queries check in full. One spanning 0 to 5000 by 0 to 4000 covers 10 by 8
            // cells, 80 in all, and is listed there.
            if ((x1 - x0 + 1) * (y1 - y0 + 1) > maxCellsPerObstacle) {
                oversized_.push_back(static_cast<int>(i));
                continue;
            }
            for (long y = y0; y <= y1; ++y) {
                for (long x = x0; x <= x1; ++x)
                    cells_[key(x, y)].push_back(static_cast<int>(i));
            }
        }
    }

    // Appends the obstacles whose rectangle meets `q` (closed intervals).
    void query(const CanvasRect& q, std::vector<int>& into)
    {
        // A new stamp per query makes all earlier marks stale without clearing seen_, and an
        // obstacle registered in several cells is still reported once.
        ++stamp_;
        auto consider = [&](int i) {
            if (seen_[static_cast<std::size_t>(i)] == stamp_)
                return;
            seen_[static_cast<std::size_t>(i)] = stamp_;
            if (rects_[static_cast<std::size_t>(i)].intersects(q))
                into.push_back(i);
        };
        // A query wider than the obstacles are many (a block spanning the
        // board) would visit more empty cells than a plain scan costs.
        const double spanned = (std::floor(q.maxX() / cellSize) - std::floor(q.minX() / cellSize) + 1)
                               * (std::floor(q.maxY() / cellSize) - std::floor(q.minY() / cellSize) + 1);
        // The count is made in doubles, before any conversion to long, and the negated test also
        // sends a NaN to the plain scan. A query from 0 to 2000 by 0 to 600 spans 4 by 2 cells, so
        // with five obstacles all of them are scanned instead.
        if (!(spanned <= static_cast<double>(rects_.size()))) {
            for (std::size_t i = 0; i < rects_.size(); ++i)
                consider(static_cast<int>(i));
            return;
        }
        for (int i : oversized_)
            consider(i);
        const long x0 = cell(q.minX()), x1 = cell(q.maxX());
        const long y0 = cell(q.minY()), y1 = cell(q.maxY());
        for (long y = y0; y <= y1; ++y) {
            for (long x = x0; x <= x1; ++x) {
                const auto it = cells_.find(key(x, y));
                if (it == cells_.end())
                    continue;
                for (int i : it->second)
                    consider(i);
            }
        }
    }

private:
    static constexpr double cellSize = 512;
    static constexpr long maxCellsPerObstacle = 64;

    // Floor keeps cells equally wide across zero: -1 falls in cell -1, where truncation would put
    // it in cell 0.
    static long cell(double v) { return static_cast<long>(std::floor(v / cellSize)); }
    static std::uint64_t key(long x, long y)
    {
        // The casts to 32 bits keep a negative y from spilling its sign bits into the half that
        // holds x. Cells whose keys coincide only add candidates, which the intersects test then
        // filters.
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
    }

    // A reference, not a copy: the vector must outlive the grid and stay unchanged, since cells_
    // and oversized_ hold indices into it.
    const std::vector<CanvasRect>& rects_;
    std::unordered_map<std::uint64_t, std::vector<int>> cells_;
    std::vector<int> oversized_;
    std::vector<unsigned> seen_;
    unsigned stamp_ = 0;
};

// With a spacing of 16, the point (23, 24) becomes (16, 32).
CanvasPoint anchorOf(CanvasPoint near)
{
    return {CanvasGrid::roundSnap(near.x), CanvasGrid::roundSnap(near.y)};
}

// `all` are every obstacle (bounding the fallback); `indexed` are the
// distinct obstacles the search probes. The caller has found the anchor
// blocked.
CanvasPoint searchOrigin(CanvasSize size, CanvasPoint near, const std::vector<CanvasRect>& all,
                         const std::vector<CanvasRect>& indexed, int probeLimit)
{
    const double w = size.width;
    const double h = size.height;
    const double gap = CanvasGrid::gap;
    const CanvasPoint anchor = anchorOf(near);
    auto tooClose = [&](const CanvasRect& a, const CanvasRect& b) { return CanvasContactSolver::overlaps(a, b, gap); };

    // Squared distance to the anchor, then y, then x. The tie-breaks order any two distinct cells,
    // so the result doesn't depend on the order in which cells were queued.
    auto precedes = [&](const CanvasPoint& a, const CanvasPoint& b) {
        const double da = (a.x - anchor.x) * (a.x - anchor.x) + (a.y - anchor.y) * (a.y - anchor.y);
        const double db = (b.x - anchor.x) * (b.x - anchor.x) + (b.y - anchor.y) * (b.y - anchor.y);
        if (da != db)
            return da < db;
        if (a.y != b.y)
            return a.y < b.y;
        return a.x < b.x;
    };

    const int probes = std::clamp(probeLimit, 0, maxProbes);
    if (probes >= 1) {
        ObstacleGrid obstacles(indexed);
        // Cells are marked when queued, not when probed, so none is queued twice. The anchor is
        // probed first because its blockers supply the first neighbours.
        std::unordered_set<CanvasPoint, CellHash> visited{anchor};
        std::vector<CanvasPoint> frontier{anchor};
        std::vector<int> found;
        std::vector<CanvasRect> blockers;
        for (int probe = 0; probe < probes && !frontier.empty(); ++probe) {
            // The first free cell found is the nearest one queued at that moment, which need not
            // be the nearest free cell on the whole grid.
            std::sort(frontier.begin(), frontier.end(), precedes);
            const CanvasPoint c = frontier.front();
            frontier.erase(frontier.begin());

            const CanvasRect candidate(c.x, c.y, w, h);
            found.clear();
            obstacles.query(candidate.grownBy(gap), found);
            blockers.clear();
            for (int i : found) {
                if (tooClose(indexed[static_cast<std::size_t>(i)], candidate))
                    blockers.push_back(indexed[static_cast<std::size_t>(i)]);
            }
            if (blockers.empty())
                return c;
            // Query order depends on how obstacles fall into buckets. Sorting by position and then
            // size fixes which blockers are expanded when there are more than the limit.
            std::sort(blockers.begin(), blockers.end(), [](const CanvasRect& a, const CanvasRect& b) {
                if (a.minY() != b.minY())
                    return a.minY() < b.minY();
                if (a.minX() != b.minX())
                    return a.minX() < b.minX();
                const double aw = a.maxX() - a.minX(), bw = b.maxX() - b.minX();
                if (aw != bw)
                    return aw < bw;
                return (a.maxY() - a.minY()) < (b.maxY() - b.minY());
            });
            const std::size_t expanded = std::min(blockers.size(), blockersExpanded);
            for (std::size_t b = 0; b < expanded; ++b) {
                const CanvasRect& r = blockers[b];
                // Each cell steps past one side and keeps the other coordinate. Snapping away from
                // the blocker can widen the gap but never narrow it: for a blocker from 0 to 100
                // and a width of 50, the right cell is 116 raised to 128 and the left cell is -66
                // lowered to -80.
                const CanvasPoint cells[4] = {
                    {CanvasGrid::upSnap(r.maxX() + gap), c.y},
                    {CanvasGrid::downSnap(r.minX() - w - gap), c.y},
                    {c.x, CanvasGrid::upSnap(r.maxY() + gap)},
                    {c.x, CanvasGrid::downSnap(r.minY() - h - gap)},
                };
                for (const CanvasPoint& cell : cells) {
                    if (visited.insert(cell).second)
                        frontier.push_back(cell);
                }
            }
            // Keeps the nearest cells. Dropped ones remain in visited and so aren't queued again.
            if (frontier.size() > frontierLimit) {
                std::sort(frontier.begin(), frontier.end(), precedes);
                frontier.resize(frontierLimit);
            }
        }
    }

    // Nothing free within the search: just beyond the bounds of everything.
    CanvasRect u = all.front();
    // The list has at least one entry here: with no obstacles, both callers find the anchor free
    // and return before searching.
    for (const CanvasRect& r : all)
        u = u.united(r);
    // Clearing the union on one axis clears every obstacle whatever the other coordinate is, so
    // these four need no further test.
    const CanvasPoint options[4] = {
        {CanvasGrid::upSnap(u.maxX() + gap), anchor.y},
        {CanvasGrid::downSnap(u.minX() - w - gap), anchor.y},
        {anchor.x, CanvasGrid::upSnap(u.maxY() + gap)},
        {anchor.x, CanvasGrid::downSnap(u.minY() - h - gap)},
    };
    CanvasPoint best = options[0];
    for (int i = 1; i < 4; ++i) {
        if (precedes(options[i], best))
            best = options[i];
    }
    return best;
}

} // namespace

CanvasPoint CanvasInsertionPlacement::origin(CanvasSize size, CanvasPoint near, const std::vector<CanvasRect>& avoiding,
                                             int probeLimit)
{
    const CanvasPoint anchor = anchorOf(near);
    const CanvasRect candidate(anchor.x, anchor.y, size.width, size.height);
    if (std::none_of(avoiding.begin(), avoiding.end(), [&](const CanvasRect& r) {
            return CanvasContactSolver::overlaps(r, candidate, CanvasGrid::gap);
        }))
        return anchor;
    return searchOrigin(size, near, avoiding, avoiding, probeLimit);
}

// Unlike the vector overload, this one merges repeated ids for the probing, while the anchor test
// and the fallback bounds still use every rectangle.
CanvasPoint CanvasInsertionPlacement::origin(CanvasSize size, CanvasPoint near, const QList<CanvasElement>& avoiding,
                                             int probeLimit)
{
    // The common case: the anchor is free, found in one pass.
    const CanvasPoint anchor = anchorOf(near);
    const CanvasRect candidate(anchor.x, anchor.y, size.width, size.height);
    if (std::none_of(avoiding.begin(), avoiding.end(), [&](const CanvasElement& e) {
            return CanvasContactSolver::overlaps(canvasRectOf(e), candidate, CanvasGrid::gap);
        }))
        return anchor;

    std::vector<CanvasRect> all;
    all.reserve(static_cast<std::size_t>(avoiding.size()));
    // A repeated id counts once in the search, at its last rectangle, as in
    // a spatial index of the list.
    std::vector<CanvasRect> indexed;
    QHash<QUuid, std::size_t> slot;
    for (const CanvasElement& element : avoiding) {
        const CanvasRect r = canvasRectOf(element);
        all.push_back(r);
        const auto it = slot.constFind(element.id);
        if (it != slot.constEnd()) {
            // Overwriting in place keeps the slots of later ids valid. For ids A, B, A, `all` gets
            // three rectangles and `indexed` two, with A's last one at position 0.
            indexed[it.value()] = r;
        } else {
            slot.insert(element.id, indexed.size());
            indexed.push_back(r);
        }
    }
    return searchOrigin(size, near, all, indexed, probeLimit);
}

// Moves the elements as a group, keeping their arrangement, so only the corner of their common
// bounds is sure to land on the grid. Without `beside` the search starts from the block's current
// corner. An empty input gives an empty list.
QList<CanvasElement> CanvasInsertionPlacement::place(const QList<CanvasElement>& newElements,
                                                     const QList<CanvasElement>& avoiding,
                                                     const std::optional<CanvasElement>& beside)
{
    if (newElements.isEmpty())
        return {};
    CanvasRect block = canvasRectOf(newElements.front());
    for (const CanvasElement& element : newElements)
        block = block.united(canvasRectOf(element));

    CanvasPoint near{block.minX(), block.minY()};
    if (beside) {
        const CanvasRect r = canvasRectOf(*beside);
        // Starts two grid steps to the right: an edge at 100 gives 132, raised to 144. `beside`
        // sets only the starting point and is avoided only if it is also in `avoiding`.
        near = {CanvasGrid::upSnap(r.maxX() + 2 * CanvasGrid::spacing), CanvasGrid::roundSnap(r.minY())};
    }
    const CanvasPoint o = origin({block.maxX() - block.minX(), block.maxY() - block.minY()}, near, avoiding,
                                 standardProbeLimit);
    // A block at x = 10 given origin 16 yields an offset of 6, so a member at 40 moves to 46.
    const double dx = o.x - block.minX();
    const double dy = o.y - block.minY();
    QList<CanvasElement> placed;
    placed.reserve(newElements.size());
    for (CanvasElement element : newElements) {
        element.position = QPointF(element.position.x() + dx, element.position.y() + dy);
        placed.push_back(std::move(element));
    }
    return placed;
}

} // namespace quorvel
