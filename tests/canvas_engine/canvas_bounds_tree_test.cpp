/*
 * Exercises a bounds tree that maps item ids to rectangles and reports which items meet a query
 * rectangle. The tests insert, move and query, then read the node array directly to check its
 * shape, the reuse of nodes and the free list. A leaf box is padded by 32 points, so a small move
 * leaves the nodes alone while queries still answer by the exact rectangle. expectWellFormed
 * checks the structure after larger runs, and the last test compares answers with a plain scan.
 */
#include "canvas_engine/canvas_bounds_tree.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

using namespace quorvel;

namespace {

// Orders a copy of the ids, so that comparisons do not depend on the order in which a query finds
// items.
std::vector<int> sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<int> queryTree(const CanvasBoundsTree& tree, const CanvasRect& q)
{
    std::vector<int> found;
    tree.query(q, found);
    return found;
}

// Walks the tree checking links, heights, unions and the leaf map.
void expectWellFormed(const CanvasBoundsTree& tree, bool strictlyBalanced = true)
{
    if (tree.root() == -1)
        return;
    int leaves = 0;
    // The parent passed down must match the stored link, with -1 standing for no parent at the
    // root. A failed ASSERT returns from this one call of the lambda only, so the walk goes on
    // with the siblings.
    std::function<void(int, int)> walk = [&](int i, int parent) {
        const auto& node = tree.nodes()[i];
        ASSERT_EQ(node.parent, parent);
        if (node.isLeaf()) {
            ++leaves;
            EXPECT_EQ(node.height, 0);
            EXPECT_EQ(tree.leafOf(node.item), i);
            // The padded box must cover the exact rectangle, otherwise a search that prunes by box
            // could miss the item.
            EXPECT_TRUE(node.rect().contains(tree.exactOfNode(i)));
            return;
        }
        walk(node.left, i);
        walk(node.right, i);
        const auto& l = tree.nodes()[node.left];
        const auto& r = tree.nodes()[node.right];
        EXPECT_EQ(node.height, 1 + std::max(l.height, r.height));
        // Equality, not mere containment: an ancestor box left too large after a move fails here
        // too.
        EXPECT_EQ(node.box, l.box.united(r.box));
        if (strictlyBalanced) {
            EXPECT_LE(std::abs(l.height - r.height), 1);
        }
    };
    walk(tree.root(), -1);
    EXPECT_EQ(leaves, tree.leafCount());
}

TEST(CanvasBoundsTree, FirstItemIsRootSecondMakesOneInternalNode)
{
    CanvasBoundsTree tree;
    tree.insert(7, {0, 0, 10, 10});
    ASSERT_EQ(tree.nodes().size(), 1u);
    EXPECT_EQ(tree.root(), 0);
    // The box grows by 32 on each side: the origin moves to -32 and the extent becomes 10 + 2 * 32
    // = 74.
    EXPECT_EQ(tree.nodes()[0].rect(), CanvasRect(-32, -32, 74, 74));

    tree.insert(9, {100, 0, 10, 10});
    ASSERT_EQ(tree.nodes().size(), 3u);
    const auto& root = tree.nodes()[tree.root()];
    EXPECT_FALSE(root.isLeaf());
    EXPECT_EQ(tree.nodes()[root.left].item, 7);
    EXPECT_EQ(tree.nodes()[root.right].item, 9);
    EXPECT_EQ(root.height, 1);
}

TEST(CanvasBoundsTree, SameRectangleAndSmallMovesKeepTheStructure)
{
    CanvasBoundsTree tree;
    for (int i = 0; i < 10; ++i)
        tree.insert(i, {i * 50.0, 0, 40, 40});
    const auto nodesBefore = tree.nodes().size();
    const auto freeBefore = tree.freeSlots();
    const int leaf = tree.leafOf(3);
    const CanvasRect fat = tree.nodes()[leaf].rect();

    tree.insert(3, {150, 0, 40, 40});
    // Item 3 began at x 150..190, y 0..40, padded to 118..222 and -32..72. The new 170..210 by
    // 10..50 still fits, so the leaf box need not change.
    tree.insert(3, {170, 10, 40, 40}); // inside the 32-point margin
    EXPECT_EQ(tree.nodes().size(), nodesBefore);
    EXPECT_EQ(tree.freeSlots(), freeBefore);
    EXPECT_EQ(tree.leafOf(3), leaf);
    EXPECT_EQ(tree.nodes()[leaf].rect(), fat);
    // Queries see the new exact rectangle at once and not the old one.
    EXPECT_EQ(sorted(queryTree(tree, {205, 45, 1, 1})), std::vector<int>{3});
    // The point at x 151 is still inside the padded box of item 3, but its exact rectangle now
    // starts at 170, and item 2 ends at 140.
    EXPECT_EQ(sorted(queryTree(tree, {151, 1, 1, 1})), std::vector<int>{});
}

TEST(CanvasBoundsTree, MovingBeyondTheMarginReattachesInPlace)
{
    CanvasBoundsTree tree;
    tree.insert(0, {0, 0, 20, 20});
    tree.insert(1, {100, 0, 20, 20});
    tree.insert(2, {200, 0, 20, 20});
    const int leaf = tree.leafOf(1);
    const auto freeBefore = tree.freeSlots();
    const auto count = tree.nodes().size();

    // The padded box spans x 68..152 and the new right edge is 160, so the leaf must move. Its new
    // box starts at 140 - 32 = 108, while the leaf index and the free list stay as they were.
    tree.insert(1, {140, 0, 20, 20});
    EXPECT_EQ(tree.leafOf(1), leaf);
    EXPECT_EQ(tree.freeSlots(), freeBefore);
    EXPECT_EQ(tree.nodes().size(), count);
    EXPECT_EQ(tree.nodes()[leaf].rect(), CanvasRect(108, -32, 84, 84));
    expectWellFormed(tree);
}

TEST(CanvasBoundsTree, TwoHundredSquaresInARowStayBalanced)
{
    CanvasBoundsTree tree;
    for (int i = 0; i < 200; ++i)
        tree.insert(i, {i * 20.0, 0, 10, 10});
    // 200 leaves under two-child parents need 199 internal nodes.
    EXPECT_EQ(tree.nodes().size(), 399u);
    expectWellFormed(tree);
}

TEST(CanvasBoundsTree, ClosedIntervalsAndMarginsInQueries)
{
    CanvasBoundsTree tree;
    tree.insert(1, {0, 0, 10, 10});
    struct Case {
        CanvasRect query;
        bool found;
    } cases[] = {
        {{10, 0, 5, 5}, true},      // touches the right edge
        {{10, 10, 5, 5}, true},     // touches a corner
        {{-5, -5, 5, 5}, true},     // touches the top-left corner
        {{5, 5, 0, 0}, true},       // zero-size point inside
        {{10.5, 0, 5, 5}, false},   // only in the margin
        {{-20, -20, 10, 10}, false} // only in the margin
    };
    for (const Case& c : cases)
        EXPECT_EQ(!queryTree(tree, c.query).empty(), c.found) << c.query.x << "," << c.query.y;
}

TEST(CanvasBoundsTree, QueryAppendsAndLeavesEmptyTreeResultsAlone)
{
    CanvasBoundsTree empty;
    std::vector<int> found{42};
    empty.query({0, 0, 100, 100}, found);
    EXPECT_EQ(found, std::vector<int>{42});

    CanvasBoundsTree tree;
    tree.insert(5, {0, 0, 10, 10});
    tree.query({0, 0, 100, 100}, found);
    EXPECT_EQ(found, (std::vector<int>{42, 5}));
}

// Random inserts and moves against a scan of the true rectangles.
TEST(CanvasBoundsTree, MatchesBruteForceOnRandomRectangles)
{
    std::mt19937 rng(1234);
    CanvasBoundsTree tree;
    std::map<int, CanvasRect> truth;
    std::uniform_int_distribution<int> pickItem(0, 299);
    std::uniform_real_distribution<double> jitter(-60, 60);
    for (int round = 0; round < 3000; ++round) {
        const int item = pickItem(rng);
        CanvasRect r = enginetest::randomRect(rng, 3000);
        // On even rounds a known item shifts by up to 60 points per axis, which covers moves
        // inside and beyond the 32-point margin; otherwise it jumps to a fresh rectangle.
        if (truth.count(item) && round % 2 == 0)
            r = truth[item].translated(std::round(jitter(rng)), std::round(jitter(rng))); // a drag-sized move
        tree.insert(item, r);
        truth[item] = r;
        if (round % 50 == 0) {
            for (int q = 0; q < 20; ++q) {
                const CanvasRect query = enginetest::randomRect(rng, 3000);
                std::vector<int> expected;
                // std::map iterates in ascending key order, so the expected ids are already
                // sorted.
                for (const auto& [k, rect] : truth) {
                    if (rect.intersects(query))
                        expected.push_back(k);
                }
                const std::vector<int> found = sorted(queryTree(tree, query));
                EXPECT_EQ(found, expected); // also: each item once

            }
        }
    }
    expectWellFormed(tree, false);
    // n leaves need 2n - 1 live nodes, and the remaining slots must be on the free list; a leaked
    // slot breaks the sum.
    EXPECT_EQ(tree.nodes().size(), 2 * truth.size() - 1 + tree.freeSlots().size());
}

} // namespace
