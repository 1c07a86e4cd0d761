#pragma once

#include "canvas_engine/canvas_rect.h"

#include <vector>

namespace quorvel {

// Dynamic bounding-volume hierarchy over rectangles keyed by non-negative
// integers chosen by the owner (array positions or handles). Items are
// inserted or moved, never removed: an owner whose item set shrinks builds
// a new tree. A plain value: copies are independent, nothing is locked.
class CanvasBoundsTree {
public:
    // Leaves are kept 32 points larger than their item on every side so that
    // most moves during a drag only rewrite the exact rectangle.
    static constexpr double fatMargin = 32;

    // Edges of a standardised rectangle; the tree works on these so that
    // unions and overlap tests cost a handful of comparisons.
    struct Box {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;

        static Box of(const CanvasRect& r) { return {r.minX(), r.minY(), r.maxX(), r.maxY()}; }
        bool operator==(const Box&) const = default;
        CanvasRect rect() const { return CanvasRect::fromEdges(minX, minY, maxX, maxY); }
        Box united(const Box& o) const
        {
            return {std::min(minX, o.minX), std::min(minY, o.minY), std::max(maxX, o.maxX), std::max(maxY, o.maxY)};
        }
        bool meets(const Box& o) const { return minX <= o.maxX && maxX >= o.minX && minY <= o.maxY && maxY >= o.minY; }
        bool contains(const Box& o) const
        {
            return o.minX >= minX && o.maxX <= maxX && o.minY >= minY && o.maxY <= maxY;
        }
        double perimeter() const { return 2 * ((maxX - minX) + (maxY - minY)); }
    };

    // Kept small (one cache line): the walks touch many nodes, and the
    // exact rectangles of the leaves live in a parallel array.
    struct Node {
        Box box; // leaf: the exact rectangle grown by the margin; internal: union of the children
        int parent = -1;
        int left = -1;
        int right = -1;
        int height = 0;
        int item = -1;

        bool isLeaf() const { return left == -1; }
        CanvasRect rect() const { return box.rect(); }
    };

    // Adds `item` with `rect`, or moves it when already present.
    void insert(int item, const CanvasRect& rect);

    // Appends every item whose exact rectangle meets `query` (closed
    // intervals: touching edges and corners count), each once. `into` is
    // not cleared first.
    void query(const CanvasRect& query, std::vector<int>& into) const;

    bool isEmpty() const { return root_ == -1; }
    bool contains(int item) const { return leafOf(item) != -1; }
    // The exact rectangle of `item`; only meaningful when contains(item).
    const CanvasRect& exactRect(int item) const { return exact_[static_cast<std::size_t>(leafOf(item))].rect; }
    // The exact rectangle held by a leaf node.
    const CanvasRect& exactOfNode(int node) const { return exact_[static_cast<std::size_t>(node)].rect; }

    // Structure, for checks of its invariants.
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<int>& freeSlots() const { return free_; }
    int root() const { return root_; }
    int leafOf(int item) const
    {
        return item >= 0 && static_cast<std::size_t>(item) < leaves_.size() ? leaves_[item] : -1;
    }
    int leafCount() const { return leafCount_; }

private:
    struct Exact {
        CanvasRect rect; // as last inserted
        Box box;         // its edges
    };

    int allocate(const Node& node, const Exact& exact);
    void attach(int leaf);
    void detach(int leaf);
    void update(int index);
    int balance(int index);
    void replaceChild(int parent, int oldChild, int newChild);

    std::vector<Node> nodes_;
    std::vector<Exact> exact_; // by node index; meaningful for leaves
    std::vector<int> free_;
    std::vector<int> leaves_; // item -> leaf index, -1 when absent
    int leafCount_ = 0;
    int root_ = -1;
};

} // namespace quorvel
