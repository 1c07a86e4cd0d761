/*
 * Keeps fattened leaf boxes in a height-balanced binary tree, so that rectangles near a given one
 * are found without testing them all. An insertion or move goes through attach and detach, which
 * splice a leaf in or out and then climb to the root, refreshing boxes and heights and rotating
 * where needed. Queries prune on the tree's boxes but decide on the exact rectangles. Nodes refer
 * to each other by index, and nodes_ and exact_ share those indices.
 */
#include "canvas_engine/canvas_bounds_tree.h"

#include <QtGlobal>

#include <array>

namespace quorvel {

namespace {

CanvasBoundsTree::Box fattened(const CanvasRect& r)
{
    const double m = CanvasBoundsTree::fatMargin;
    return {r.minX() - m, r.minY() - m, r.maxX() + m, r.maxY() + m};
}

// A traversal stack that lives on the call stack for trees of ordinary
// height and spills to the heap only for degenerate ones.
class WalkStack {
public:
    void push(int v)
    {
        if (size_ < inline_.size()) {
            inline_[size_++] = v;
        } else {
            spill_.push_back(v);
        }
    }
    bool empty() const { return size_ == 0 && spill_.empty(); }
    int pop()
    {
        if (!spill_.empty()) {
            const int v = spill_.back();
            spill_.pop_back();
            return v;
        }
        return inline_[--size_];
    }

private:
    // A walk holds at most one waiting sibling per level plus the node to visit next, so 96 slots
    // cover a tree of height 95.
    std::array<int, 96> inline_{};
    std::size_t size_ = 0;
    std::vector<int> spill_;
};

} // namespace

void CanvasBoundsTree::insert(int item, const CanvasRect& rect)
{
    Q_ASSERT(item >= 0);
    const int existing = leafOf(item);
    if (existing != -1) {
        Exact& exact = exact_[static_cast<std::size_t>(existing)];
        if (exact.rect == rect)
            return;
        exact = {rect, Box::of(rect)};
        // An item with edges 0 to 100 gets a box from -32 to 132. A shift by 30 stays inside and
        // leaves the tree alone; a shift by 40 ends at 140 and makes the leaf move.
        if (nodes_[existing].box.contains(exact.box))
            return;
        detach(existing);
        // The box must be regrown before attach, which chooses the leaf's new place by it.
        nodes_[existing].box = fattened(rect);
        attach(existing);
        return;
    }
    Node node;
    node.box = fattened(rect);
    node.item = item;
    const int index = allocate(node, {rect, Box::of(rect)});
    if (static_cast<std::size_t>(item) >= leaves_.size())
        leaves_.resize(static_cast<std::size_t>(item) + 1, -1);
    leaves_[item] = index;
    ++leafCount_;
    attach(index);
}

void CanvasBoundsTree::query(const CanvasRect& q, std::vector<int>& into) const
{
    if (root_ == -1)
        return;
    const Box qb = Box::of(q);
    WalkStack stack;
    stack.push(root_);
    while (!stack.empty()) {
        const int index = stack.pop();
        const Node& node = nodes_[index];
        if (!node.box.meets(qb))
            continue;
        if (node.isLeaf()) {
            // The fattened box alone would report too much: an item ending at 100 passes the test
            // above for a query starting at 110, but fails this one.
            if (exact_[static_cast<std::size_t>(index)].box.meets(qb))
                into.push_back(node.item);
        } else {
            stack.push(node.left);
            stack.push(node.right);
        }
    }
}

// Takes a freed slot first. Otherwise both arrays grow together and may move in memory, so no
// reference into nodes_ may be held across this call.
int CanvasBoundsTree::allocate(const Node& node, const Exact& exact)
{
    if (!free_.empty()) {
        const int index = free_.back();
        free_.pop_back();
        nodes_[index] = node;
        exact_[static_cast<std::size_t>(index)] = exact;
        return index;
    }
    nodes_.push_back(node);
    exact_.push_back(exact);
    return static_cast<int>(nodes_.size()) - 1;
}

void CanvasBoundsTree::replaceChild(int parent, int oldChild, int newChild)
{
    if (parent == -1) {
        root_ = newChild;
        return;
    }
    Node& p = nodes_[parent];
    if (p.left == oldChild)
        p.left = newChild;
    else
        p.right = newChild;
}

void CanvasBoundsTree::attach(int leaf)
{
    if (root_ == -1) {
        root_ = leaf;
        nodes_[leaf].parent = -1;
        return;
    }
    const Box leafBox = nodes_[leaf].box;
    int current = root_;
    while (!nodes_[current].isLeaf()) {
        const Node& node = nodes_[current];
        const Box& p = nodes_[node.left].box;
        const Box& q = nodes_[node.right].box;
        // The cost of a side is how much its perimeter grows. A box of 10 by 10 stretched to 30 by
        // 10 goes from 40 to 80 and costs 40; ties go left.
        const double growP = p.united(leafBox).perimeter() - p.perimeter();
        const double growQ = q.united(leafBox).perimeter() - q.perimeter();
        current = growP <= growQ ? node.left : node.right;
    }
    const int sibling = current;
    const int oldParent = nodes_[sibling].parent;
    Node internal;
    internal.box = leafBox.united(nodes_[sibling].box);
    internal.parent = oldParent;
    internal.left = sibling;
    internal.right = leaf;
    internal.height = nodes_[sibling].height + 1;
    internal.item = -1;
    const int created = allocate(internal, Exact{});
    nodes_[sibling].parent = created;
    nodes_[leaf].parent = created;
    replaceChild(oldParent, sibling, created);

    // balance may put another node at the top of this subtree, so the climb goes on from the index
    // it returns.
    for (int i = created; i != -1;) {
        update(i);
        i = balance(i);
        i = nodes_[i].parent;
    }
}

// Unhooks a leaf but keeps its slot and its entry in leaves_, ready for attach. The sibling moves
// up into the parent's place, and the parent's slot is freed for reuse.
void CanvasBoundsTree::detach(int leaf)
{
    if (leaf == root_) {
        root_ = -1;
        return;
    }
    const int parent = nodes_[leaf].parent;
    const int sibling = nodes_[parent].left == leaf ? nodes_[parent].right : nodes_[parent].left;
    const int grand = nodes_[parent].parent;
    nodes_[sibling].parent = grand;
    replaceChild(grand, parent, sibling);
    free_.push_back(parent);
    for (int i = grand; i != -1;) {
        update(i);
        i = balance(i);
        i = nodes_[i].parent;
    }
}

void CanvasBoundsTree::update(int index)
{
    Node& node = nodes_[index];
    if (node.isLeaf())
        return;
    const Node& l = nodes_[node.left];
    const Node& r = nodes_[node.right];
    node.box = l.box.united(r.box);
    node.height = 1 + std::max(l.height, r.height);
}

// Rotates when the children's heights differ by two or more and returns the subtree's new top. The
// heights below must already be current. With b at 0, c at 2 and c's children at 1 and 0, c keeps
// the taller child and a takes the shorter, leaving a at height 1 and c at 2.
int CanvasBoundsTree::balance(int a)
{
    if (nodes_[a].isLeaf() || nodes_[a].height < 2)
        return a;
    const int b = nodes_[a].left;
    const int c = nodes_[a].right;
    const int d = nodes_[c].height - nodes_[b].height;
    if (d >= -1 && d <= 1)
        return a;

    if (d >= 2) {
        // The right child rises.
        const int f = nodes_[c].left;
        const int g = nodes_[c].right;
        const int aParent = nodes_[a].parent;
        nodes_[c].parent = aParent;
        replaceChild(aParent, a, c);
        nodes_[a].parent = c;
        nodes_[c].left = a;
        if (nodes_[f].height > nodes_[g].height) {
            nodes_[c].right = f;
            nodes_[a].right = g;
            nodes_[g].parent = a;
        } else {
            nodes_[c].right = g;
            nodes_[a].right = f;
            nodes_[f].parent = a;
        }
        // a now sits below c, so its box and height must be right before c's are derived from
        // them.
        update(a);
        update(c);
        return c;
    }

    // The left child rises.
    const int dd = nodes_[b].left;
    const int e = nodes_[b].right;
    const int aParent = nodes_[a].parent;
    nodes_[b].parent = aParent;
    replaceChild(aParent, a, b);
    nodes_[a].parent = b;
    nodes_[b].right = a;
    if (nodes_[dd].height > nodes_[e].height) {
        nodes_[b].left = dd;
        nodes_[a].left = e;
        nodes_[e].parent = a;
    } else {
        nodes_[b].left = e;
        nodes_[a].left = dd;
        nodes_[dd].parent = a;
    }
    update(a);
    update(b);
    return b;
}

} // namespace quorvel
