#pragma once

#include "canvas_engine/canvas_bounds_tree.h"
#include "canvas_engine/canvas_rect.h"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quorvel {

// Keeps rectangles at least `gap` apart while some of them are pinned at
// places a drag asks for, moving the others as little as it can. Works on
// indices into one rectangle array; knows nothing of elements.
//
// Its model is a set of standing contacts ("a stays left of / above b by at
// least the gap") that persist between solves; each solve projects the
// rectangles onto them one axis at a time with the pinned ones fixed. An
// infeasible step flips a contact touching a pinned rectangle and retries,
// and is otherwise rejected with the previous layout restored.
class CanvasContactSolver {
public:
    struct Contact {
        int first = 0;  // stays left (horizontal) or above (vertical)
        int second = 0; // stays right or below
        bool vertical = false;

        bool operator==(const Contact&) const = default;
    };

    using RectMap = std::map<int, CanvasRect>;

    // `presented`: where rectangles currently are on screen, when not at
    // their preferred place. With a prepared tree (items are the same
    // indices), the indices in `refresh` and in `presented` are moved in it;
    // every other index must already be there at its rectangle.
    CanvasContactSolver(std::vector<CanvasRect> rectangles, double gap,
                        const CanvasBoundsTree* preparedIndex = nullptr,
                        const RectMap& presented = {}, const std::vector<int>& refresh = {});

    // Pins rectangles and settles the rest toward `preferences` (or their
    // preferred rectangles). Returns the indices whose rectangle changed,
    // ascending; an empty result with `rejectedCommands` grown means the
    // step was refused and nothing moved.
    std::vector<int> solve(const RectMap& pinned, const RectMap* preferences = nullptr);

    // Adopts the other solver's contacts and keeps those of its own that
    // still hold on the other solver's rectangles.
    void alignContacts(const CanvasContactSolver& other);

    // The too-close test of every collision question: closer than the gap
    // on both axes (with a tolerance of one millionth).
    static bool overlaps(const CanvasRect& a, const CanvasRect& b, double gap);

    const std::vector<CanvasRect>& rectangles() const { return rectangles_; }
    const std::vector<CanvasRect>& preferred() const { return preferred_; }
    const std::unordered_set<int>& affected() const { return affected_; }
    const std::vector<Contact>& contacts() const { return contacts_; }
    const CanvasBoundsTree& index() const { return index_; }
    double gap() const { return gap_; }
    double projectionResidual() const { return projectionResidual_; }
    int replans() const { return replans_; }
    int rejectedCommands() const { return rejectedCommands_; }

    static std::uint64_t pairKey(int a, int b);

private:
    // Tests drive the projection on hand-made contacts.
    friend class CanvasContactSolverProbe;

    struct ContactHash {
        std::size_t operator()(const Contact& c) const noexcept;
    };

    // Constraint graph of one orientation, with a topological order of its
    // nodes (every edge's first before its second).
    struct Graph {
        std::vector<Contact> edges;
        std::vector<int> nodes;           // indices occurring in any edge
        std::vector<int> order;           // topological order
        std::vector<int> outStart, outEdges; // CSR adjacency by node slot
        std::vector<int> inStart, inEdges;
        std::vector<int> slotOfOrder;     // node slot of each entry of `order`
        bool valid = true;
    };

    // Per-call bookkeeping of solve(): the working set and the rectangles
    // as they stood before the call.
    struct CallState;

    bool isPinned(const RectMap& pinned, int i) const { return pinned.count(i) != 0; }
    void set(int i, const CanvasRect& rect);
    std::optional<Contact> sweptContact(int moving, int other, const CanvasRect& from, const CanvasRect& to) const;
    Contact contact(int a, int b, const CallState& call) const;
    bool replan(const RectMap& pinned, std::vector<Contact>& attempted);
    std::vector<int> reject(CallState& call, std::vector<Contact> previousContacts);
    void addContact(const Contact& c);
    void replaceContacts(std::vector<Contact> contacts);
    void clearGraphs();

    // Projection onto the contacts (one axis at a time, x first).
    const Graph& graph(bool vertical);
    bool project(const std::vector<int>& working, const RectMap& pinned, const RectMap* desired);
    bool projectAxis(bool vertical, const std::vector<int>& working, const RectMap& pinned, const RectMap* desired);

    std::vector<CanvasRect> rectangles_;
    std::unordered_set<int> affected_;
    std::vector<Contact> contacts_;
    double projectionResidual_ = 0;
    int replans_ = 0;
    int rejectedCommands_ = 0;
    std::vector<CanvasRect> preferred_;
    double gap_ = 0;
    CanvasBoundsTree index_;
    std::unordered_set<Contact, ContactHash> contactSet_;
    std::unordered_set<std::uint64_t> pairs_;
    std::optional<Graph> graphs_[2];
    std::vector<double> lower_, upper_, values_;
    std::vector<double> projectedX_, projectedY_;

    // Scratch reused across calls, sized like the rectangles.
    std::vector<char> inWorking_;
    std::vector<char> journaled_;
    std::vector<CanvasRect> before_;
    std::vector<int> touched_;
    std::vector<int> queryScratch_;
    std::vector<double> multipliers_;
};

} // namespace quorvel
