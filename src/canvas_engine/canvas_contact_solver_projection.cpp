// Projection of the working rectangles onto the standing contacts: per axis a
// system of difference constraints (second >= first + size of first + gap),
// solved by bound propagation along a topological order, a bounded dual
// relaxation toward the targets, and a final forward pass that makes every
// constraint hold exactly.
#include "canvas_engine/canvas_contact_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quorvel {

namespace {

// Bounds built from sums of doubles can cross by a rounding error, so projectAxis treats a
// crossing up to this size as still feasible.
constexpr double feasibilityTolerance = 0.000001;
constexpr double relaxationTolerance = 0.00001;
constexpr int maxRelaxationSweeps = 32;

} // namespace

// Returns the contacts of one axis as a graph, built on first use and then kept. Rectangle indices
// are mapped to dense slots in order of first appearance, so the per-node arrays are sized by the
// contacts and not by the whole board. A graph with a cycle is cached too, with valid false. The
// cache mirrors contacts_ as it was when built, so a change to contacts_ has to reset it.
const CanvasContactSolver::Graph& CanvasContactSolver::graph(bool vertical)
{
    std::optional<Graph>& cached = graphs_[vertical ? 1 : 0];
    if (cached)
        return *cached;

    Graph g;
    for (const Contact& c : contacts_) {
        if (c.vertical == vertical)
            g.edges.push_back(c);
    }
    std::unordered_map<int, int> slotOf;
    slotOf.reserve(g.edges.size() * 2);
    auto slot = [&](int index) {
        auto [it, added] = slotOf.emplace(index, static_cast<int>(g.nodes.size()));
        if (added)
            g.nodes.push_back(index);
        return it->second;
    };
    std::vector<int> firstSlot(g.edges.size()), secondSlot(g.edges.size());
    for (std::size_t k = 0; k < g.edges.size(); ++k) {
        firstSlot[k] = slot(g.edges[k].first);
        secondSlot[k] = slot(g.edges[k].second);
    }
    const std::size_t n = g.nodes.size();
    // Compressed adjacency: counts go one place to the right, and the running sum then turns them
    // into ranges, so slot s owns outEdges from outStart[s] up to outStart[s + 1]. For edges A-B
    // and A-C with slots 0, 1, 2, outStart goes from 0,2,0,0 to 0,2,2,2 and inStart ends as
    // 0,0,1,2.
    g.outStart.assign(n + 1, 0);
    g.inStart.assign(n + 1, 0);
    for (std::size_t k = 0; k < g.edges.size(); ++k) {
        ++g.outStart[firstSlot[k] + 1];
        ++g.inStart[secondSlot[k] + 1];
    }
    for (std::size_t s = 0; s < n; ++s) {
        g.outStart[s + 1] += g.outStart[s];
        g.inStart[s + 1] += g.inStart[s];
    }
    g.outEdges.resize(g.edges.size());
    g.inEdges.resize(g.edges.size());
    {
        // Copies serve as write cursors, because outStart and inStart must still hold the range
        // starts afterwards.
        std::vector<int> outFill(g.outStart.begin(), g.outStart.end() - 1);
        std::vector<int> inFill(g.inStart.begin(), g.inStart.end() - 1);
        // Edge positions go in ascending order, so each list keeps edge order.
        for (std::size_t k = 0; k < g.edges.size(); ++k) {
            g.outEdges[outFill[firstSlot[k]]++] = static_cast<int>(k);
            g.inEdges[inFill[secondSlot[k]]++] = static_cast<int>(k);
        }
    }

    // Kahn's algorithm, starting from the sources in ascending index order.
    std::vector<int> inDegree(n);
    for (std::size_t s = 0; s < n; ++s)
        inDegree[s] = g.inStart[s + 1] - g.inStart[s];
    std::vector<int> sources;
    for (std::size_t s = 0; s < n; ++s) {
        if (inDegree[s] == 0)
            sources.push_back(static_cast<int>(s));
    }
    // Slots follow contact order, so sorting by rectangle index makes the order of the sources
    // independent of how the contacts were listed.
    std::sort(sources.begin(), sources.end(), [&](int a, int b) { return g.nodes[a] < g.nodes[b]; });
    std::vector<int> list = std::move(sources);
    // The list is both queue and result and grows during the scan, so it is walked by index:
    // push_back may invalidate iterators.
    for (std::size_t at = 0; at < list.size(); ++at) {
        const int s = list[at];
        for (int e = g.outStart[s]; e < g.outStart[s + 1]; ++e) {
            const int k = g.outEdges[e];
            const int second = secondSlot[k];
            if (--inDegree[second] == 0)
                list.push_back(second);
        }
    }
    g.slotOfOrder = list;
    g.order.reserve(list.size());
    for (int s : list)
        g.order.push_back(g.nodes[s]);
    // Nodes on a cycle, or reachable from one, never get down to in-degree zero and are left out
    // of the order. A shorter order therefore means the constraints contradict each other.
    g.valid = g.order.size() == n;
    cached = std::move(g);
    return *cached;
}

// Solves x, then y, and writes rectangles only once both have succeeded, so a false result leaves
// them as they were. Sizes never change here, which is why the two axes can be solved
// independently.
bool CanvasContactSolver::project(const std::vector<int>& working, const RectMap& pinned, const RectMap* desired)
{
    projectionResidual_ = 0;
    if (!projectAxis(false, working, pinned, desired))
        return false;
    if (!projectAxis(true, working, pinned, desired))
        return false;
    for (int t : working) {
        const CanvasRect& r = rectangles_[t];
        set(t, CanvasRect(projectedX_[t], projectedY_[t], r.width, r.height));
    }
    return true;
}

// Solves one axis into projectedX_ or projectedY_. Contact endpoints need to be in `working`,
// since only those get fresh bounds and values here. Returns false on a cyclic graph or when the
// pinned positions contradict the contacts.
bool CanvasContactSolver::projectAxis(bool vertical, const std::vector<int>& working, const RectMap& pinned,
                                      const RectMap* desired)
{
    const Graph& g = graph(vertical);
    if (!g.valid)
        return false;

    auto position = [vertical](const CanvasRect& r) { return vertical ? r.minY() : r.minX(); };
    auto extent = [vertical](const CanvasRect& r) { return vertical ? r.maxY() - r.minY() : r.maxX() - r.minX(); };
    auto distance = [&](const Contact& c) { return extent(rectangles_[c.first]) + gap_; };
    constexpr double inf = std::numeric_limits<double>::infinity();

    for (int t : working) {
        lower_[t] = -inf;
        upper_[t] = inf;
        const auto p = pinned.find(t);
        if (p != pinned.end()) {
            // Equal bounds turn the clamp into a lock at the pinned position, which also takes
            // precedence over any desired one.
            lower_[t] = upper_[t] = position(p->second);
            values_[t] = position(p->second);
            continue;
        }
        if (desired) {
            const auto d = desired->find(t);
            if (d != desired->end()) {
                values_[t] = position(d->second);
                continue;
            }
        }
        values_[t] = position(preferred_[t]);
    }

    // Bounds implied by the pinned rectangles, forward then backward.
    for (int s : g.slotOfOrder) {
        const int n = g.nodes[s];
        for (int e = g.outStart[s]; e < g.outStart[s + 1]; ++e) {
            const Contact& c = g.edges[g.outEdges[e]];
            // Topological order means lower_[n] is final before it is passed on. With a gap of 16,
            // a first rectangle of width 100 pinned at 0 gives its second a lower bound of 116;
            // without a pin upstream the bound stays at minus infinity.
            lower_[c.second] = std::max(lower_[c.second], lower_[n] + distance(c));
        }
    }
    for (auto it = g.slotOfOrder.rbegin(); it != g.slotOfOrder.rend(); ++it) {
        const int s = *it;
        const int n = g.nodes[s];
        for (int e = g.inStart[s]; e < g.inStart[s + 1]; ++e) {
            const Contact& c = g.edges[g.inEdges[e]];
            // The mirror image, walked in reverse: with the same width and gap, a second rectangle
            // pinned at 300 limits its first to 184.
            upper_[c.first] = std::min(upper_[c.first], upper_[n] - distance(c));
        }
    }
    // The upper bound is applied last, so it wins when the two cross within the tolerance.
    auto clamp = [&](int t) {
        if (values_[t] < lower_[t])
            values_[t] = lower_[t];
        if (values_[t] > upper_[t])
            values_[t] = upper_[t];
    };
    for (int t : working) {
        if (lower_[t] > upper_[t] + feasibilityTolerance)
            return false; // the pinned rectangles leave no room
        clamp(t);
    }

    // Hildreth's dual coordinate method: least-squares projection of the
    // targets onto the edge constraints, pinned endpoints held fixed.
    if (!g.edges.empty()) {
        multipliers_.assign(g.edges.size(), 0.0);
        for (int sweep = 0; sweep < maxRelaxationSweeps; ++sweep) {
            double largest = 0;
            for (std::size_t k = 0; k < g.edges.size(); ++k) {
                const Contact& c = g.edges[k];
                // A weight of 0 marks a pinned end, leaving the free end to take the whole
                // correction. Edges with two pinned ends are skipped, as the bounds check has
                // already covered them.
                const double cj = pinned.count(c.first) ? 0 : 1;
                const double ck = pinned.count(c.second) ? 0 : 1;
                if (cj + ck <= 0)
                    continue;
                const double old = multipliers_[k];
                // The multiplier is the edge's accumulated push. With values 0 and 100 and a
                // distance of 116, the shortfall of 16 over two free ends gives 8, moving them to
                // -8 and 108. If other edges later open slack, the step turns negative and gives
                // back part of the push, but the floor at zero keeps an edge from pulling its ends
                // together.
                const double next =
                    std::max(0.0, (values_[c.first] + distance(c) - values_[c.second]) / (cj + ck) + old);
                const double step = next - old;
                multipliers_[k] = next;
                values_[c.first] -= cj * step;
                clamp(c.first);
                values_[c.second] += ck * step;
                clamp(c.second);
                largest = std::max(largest, std::abs(step));
            }
            if (largest < relaxationTolerance)
                break;
        }
    }

    // Whatever the relaxation left, this pass makes every edge hold.
    for (int s : g.slotOfOrder) {
        const int n = g.nodes[s];
        for (int e = g.outStart[s]; e < g.outStart[s + 1]; ++e) {
            const Contact& c = g.edges[g.outEdges[e]];
            const double need = values_[n] + distance(c);
            // Records the largest shortfall seen before repair, across both axes, because project
            // resets it only once.
            projectionResidual_ = std::max(projectionResidual_, need - values_[c.second]);
            // Seconds only move forward, and each is final before its own outgoing edges are read.
            // Because upper_ already leaves room for everything downstream, these pushes stay
            // within the upper bounds, pinned positions included, apart from rounding.
            if (values_[c.second] < need)
                values_[c.second] = need;
        }
    }

    std::vector<double>& out = vertical ? projectedY_ : projectedX_;
    for (int t : working)
        out[t] = values_[t];
    return true;
}

} // namespace quorvel
