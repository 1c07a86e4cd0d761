/*
 * Checks where new elements land on a board: on the 16-point grid, at least one gap from what is
 * there, and as near as possible to a requested point. origin places a single block, and place
 * moves a group of elements as one block while keeping their offsets. Fixed tables cover rounding,
 * ties and the fallback beyond all obstacles. referenceOrigin repeats the search in a plain, slow
 * form, and the last test requires equal answers on random boards.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::enginetest::makeElement;

namespace {

TEST(CanvasInsertionPlacement, OriginTable)
{
    struct Case {
        const char* name;
        CanvasSize size;
        CanvasPoint near;
        std::vector<CanvasRect> avoid;
        int probes;
        CanvasPoint expected;
    } cases[] = {
        {"anchor rounds halves away from zero", {10, 10}, {8, -8}, {}, 128, {16, -16}},
        {"anchor rounds to nearest", {10, 10}, {7.9, 7.9}, {}, 128, {0, 0}},
        {"nothing to avoid, any size", {5000, 5000}, {100, 7}, {}, 128, {96, 0}},
        {"free anchor", {100, 100}, {0, 0}, {{300, 300, 50, 50}}, 128, {0, 0}},
        {"tie goes to the smaller y", {100, 100}, {0, 0}, {{0, 0, 100, 100}}, 128, {0, -128}},
        {"exactly one gap away does not block", {100, 100}, {0, 0}, {{116, 0, 100, 100}}, 128, {0, 0}},
        // Blocked anchor without a search: the fallback beyond all bounds.
        {"zero probes falls back", {100, 100}, {0, 0}, {{0, 0, 100, 100}, {400, 400, 10, 10}}, 0, {0, -128}},
        {"negative probes fall back", {100, 100}, {0, 0}, {{-50, -50, 200, 100}}, -3, {0, 80}},
    };
    // In the tie case the blocker spans 0..100, so the candidates are 128 and -128 on each axis,
    // all equally far, and (0, -128) has the smallest y. With -3 probes the fallback below the
    // blocker wins: its bottom is 50, and 50 + 16 = 66 rounds up to 80, nearer than 176 to any
    // other side.
    for (const Case& c : cases) {
        EXPECT_EQ(CanvasInsertionPlacement::origin(c.size, c.near, c.avoid, c.probes), c.expected) << c.name;
    }
}

TEST(CanvasInsertionPlacement, PaletteNearTheCameraLandsOnTheGrid)
{
    // An empty board: the palette's origin snaps from (100, 7) to (96, 0).
    EXPECT_EQ(CanvasInsertionPlacement::origin({240, 120}, {100, 7}, QList<CanvasElement>{}), (CanvasPoint{96, 0}));
}

TEST(CanvasInsertionPlacement, SearchFindsTheNearestClearCellAroundBlockers)
{
    // A wall of elements around the anchor; the result is clear of all of
    // them and on the grid.
    QList<CanvasElement> wall;
    // Elements of 100 on a pitch of 120 leave lanes only 20 points wide, so the block cannot fit
    // inside the wall and must go around it.
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j)
            wall.push_back(makeElement(i * 120.0, j * 120.0, 100, 100));
    }
    const CanvasPoint o = CanvasInsertionPlacement::origin({100, 100}, {0, 0}, wall);
    const CanvasRect placed(o.x, o.y, 100, 100);
    for (const CanvasElement& e : wall)
        EXPECT_FALSE(CanvasContactSolver::overlaps(canvasRectOf(e), placed, 16));
    // Multiples of 16 are exact in a double, so the remainder is exactly zero; for a negative
    // coordinate it is -0.0, which compares equal.
    EXPECT_EQ(std::fmod(o.x, 16.0), 0.0);
    EXPECT_EQ(std::fmod(o.y, 16.0), 0.0);
}

TEST(CanvasInsertionPlacement, ProbeLimitIsCappedAt128)
{
    // A huge field of blockers in every direction exhausts the search; 1000
    // probes give the same fallback as 128.
    QList<CanvasElement> field;
    for (int i = -30; i <= 30; ++i) {
        for (int j = -30; j <= 30; ++j)
            field.push_back(makeElement(i * 110.0, j * 110.0, 100, 100));
    }
    const CanvasPoint capped = CanvasInsertionPlacement::origin({100, 100}, {0, 0}, field, 128);
    EXPECT_EQ(CanvasInsertionPlacement::origin({100, 100}, {0, 0}, field, 1000), capped);
}

TEST(CanvasInsertionPlacement, PlaceMovesTheGroupAsOneBlock)
{
    // An empty group gives an empty result, even with an element to place it beside.
    EXPECT_TRUE(CanvasInsertionPlacement::place({}, {makeElement(0, 0, 10, 10)}, makeElement(0, 0, 10, 10)).isEmpty());

    const CanvasElement a = makeElement(3, 5, 100, 100);
    const CanvasElement b = makeElement(143, 5, 100, 100);
    const CanvasElement blocker = makeElement(0, 0, 100, 100);
    const QList<CanvasElement> placed = CanvasInsertionPlacement::place({a, b}, {blocker});
    ASSERT_EQ(placed.size(), 2);
    EXPECT_EQ(placed[0].id, a.id);
    // The offset of 140 is no multiple of 16: the group is snapped as a whole, not element by
    // element.
    EXPECT_EQ(placed[1].position.x() - placed[0].position.x(), 140);
    EXPECT_EQ(placed[1].position.y(), placed[0].position.y());
    for (const CanvasElement& e : placed)
        EXPECT_FALSE(CanvasContactSolver::overlaps(canvasRectOf(e), canvasRectOf(blocker), 16));
}

TEST(CanvasInsertionPlacement, BlocksSpanningMostOfTheCanvasArePlacedLikeSmallOnes)
{
    // Copies of elements far apart on the board form one block as wide and
    // high as the board; its search must cost what a small block's does.
    struct Case {
        const char* name;
        double spread;
    } cases[] = {
        {"a million points", 1e6},
        {"a hundred million points", 1e8},
        {"the largest coordinates", 9e8},
    };
    for (const Case& c : cases) {
        const CanvasElement a = makeElement(0, 0, 100, 100);
        const CanvasElement b = makeElement(c.spread, c.spread, 100, 100);
        const CanvasElement copyA = makeElement(32, 32, 100, 100);
        const CanvasElement copyB = makeElement(c.spread + 32, c.spread + 32, 100, 100);
        const QList<CanvasElement> placed = CanvasInsertionPlacement::place({copyA, copyB}, {a, b});
        ASSERT_EQ(placed.size(), 2) << c.name;
        EXPECT_EQ(placed[1].position - placed[0].position, copyB.position - copyA.position) << c.name;
        for (const CanvasElement& copy : placed) {
            for (const CanvasElement& original : {a, b})
                EXPECT_FALSE(CanvasContactSolver::overlaps(canvasRectOf(copy), canvasRectOf(original), 16)) << c.name;
        }
        const std::vector<CanvasRect> avoid{canvasRectOf(a), canvasRectOf(b)};
        // The group counts as one solid rectangle, including the empty space between the copies.
        // The search starts from its top-left corner, (32, 32), and place must agree with origin
        // on the same block.
        const CanvasRect block = canvasRectOf(copyA).united(canvasRectOf(copyB));
        EXPECT_EQ(CanvasInsertionPlacement::origin({block.width, block.height}, {32, 32}, avoid),
                  (CanvasPoint{placed[0].position.x(), placed[0].position.y()}))
            << c.name;
    }
}

TEST(CanvasInsertionPlacement, PlaceBesideAnElement)
{
    const CanvasElement beside = makeElement(0, 0, 100, 80);
    const CanvasElement fresh = makeElement(900, 900, 50, 50);
    const QList<CanvasElement> placed = CanvasInsertionPlacement::place({fresh}, {beside}, beside);
    ASSERT_EQ(placed.size(), 1);
    // The new element takes the top edge of its neighbour and a grid position to its right; its
    // own starting point (900, 900) does not show in the result.
    EXPECT_EQ(placed[0].position, QPointF(144, 0));
}

} // namespace

namespace {

// The search written out with a scan of every obstacle per probe.
CanvasPoint referenceOrigin(CanvasSize size, CanvasPoint near, const std::vector<CanvasRect>& avoid, int probeLimit)
{
    const double g = 16;
    const CanvasPoint anchor{16 * std::round(near.x / 16), 16 * std::round(near.y / 16)};
    auto blockersOf = [&](CanvasPoint c) {
        std::vector<CanvasRect> b;
        for (const CanvasRect& r : avoid) {
            if (CanvasContactSolver::overlaps(r, CanvasRect(c.x, c.y, size.width, size.height), g))
                b.push_back(r);
        }
        return b;
    };
    // A clear anchor is returned before any probe is counted, so even a limit of zero accepts it.
    // An empty obstacle list ends here too.
    if (blockersOf(anchor).empty())
        return anchor;
    auto dist = [&](CanvasPoint p) { return (p.x - anchor.x) * (p.x - anchor.x) + (p.y - anchor.y) * (p.y - anchor.y); };
    // Distance comes first, then y, then x. Squared distance gives the same order as the true one,
    // and the two tie-breaks make the choice unique.
    auto precedes = [&](CanvasPoint a, CanvasPoint b) {
        return std::make_tuple(dist(a), a.y, a.x) < std::make_tuple(dist(b), b.y, b.x);
    };
    // Cells stay in visited even after they are cut from the frontier, so none is queued twice.
    std::vector<CanvasPoint> visited{anchor}, frontier{anchor};
    // The first pass spends a probe on the anchor, already known to be blocked, to gather its
    // neighbours. A zero or negative limit skips the loop and goes to the fallback.
    for (int probe = 0; probe < std::min(probeLimit, 128) && !frontier.empty(); ++probe) {
        std::sort(frontier.begin(), frontier.end(), precedes);
        const CanvasPoint c = frontier.front();
        frontier.erase(frontier.begin());
        std::vector<CanvasRect> blockers = blockersOf(c);
        if (blockers.empty())
            return c;
        // Sorting before the cut to 16 makes the kept blockers independent of the order of the
        // obstacle list.
        std::sort(blockers.begin(), blockers.end(), [](const CanvasRect& a, const CanvasRect& b) {
            return std::make_tuple(a.y, a.x, a.width, a.height) < std::make_tuple(b.y, b.x, b.width, b.height);
        });
        blockers.resize(std::min<std::size_t>(blockers.size(), 16));
        for (const CanvasRect& r : blockers) {
            // Each blocker offers four cells, sliding the block along one axis until it is just
            // clear. Rounding goes away from the blocker so the gap survives: for a blocker at
            // 0..100 and a width of 100, 116 becomes 128 and -116 becomes -128.
            for (CanvasPoint cell : {CanvasPoint{16 * std::ceil((r.maxX() + g) / 16), c.y},
                                     CanvasPoint{16 * std::floor((r.minX() - size.width - g) / 16), c.y},
                                     CanvasPoint{c.x, 16 * std::ceil((r.maxY() + g) / 16)},
                                     CanvasPoint{c.x, 16 * std::floor((r.minY() - size.height - g) / 16)}}) {
                if (std::find(visited.begin(), visited.end(), cell) == visited.end()) {
                    visited.push_back(cell);
                    frontier.push_back(cell);
                }
            }
        }
        // Only the 256 nearest cells are kept, which bounds the work but may drop a distant way
        // out.
        if (frontier.size() > 256) {
            std::sort(frontier.begin(), frontier.end(), precedes);
            frontier.resize(256);
        }
    }
    // The list cannot be empty here, because an empty one leaves the anchor clear and returns
    // earlier.
    CanvasRect u = avoid.front();
    for (const CanvasRect& r : avoid)
        u = u.united(r);
    // Each option lies wholly beyond the union of all obstacles on one side, so it is clear
    // without another check.
    CanvasPoint options[] = {{16 * std::ceil((u.maxX() + g) / 16), anchor.y},
                             {16 * std::floor((u.minX() - size.width - g) / 16), anchor.y},
                             {anchor.x, 16 * std::ceil((u.maxY() + g) / 16)},
                             {anchor.x, 16 * std::floor((u.minY() - size.height - g) / 16)}};
    CanvasPoint best = options[0];
    for (const CanvasPoint& o : options) {
        if (precedes(o, best))
            best = o;
    }
    return best;
}

TEST(CanvasInsertionPlacement, MatchesAScanOfEveryObstacleOnRandomBoards)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> near(-200, 2200);
    std::uniform_int_distribution<int> side(2, 40);
    for (int board = 0; board < 40; ++board) {
        std::vector<CanvasRect> avoid;
        const int count = 50 + board * 10;
        for (int i = 0; i < count; ++i) {
            CanvasRect r = enginetest::randomRect(rng, 2000);
            // Every 37th obstacle becomes very wide, so the search also meets rectangles that
            // reach far past their origin.
            if (i % 37 == 0)
                r.width = 6000; // spans many grid cells
            avoid.push_back(r);
        }
        for (int q = 0; q < 5; ++q) {
            // Sizes run from 16 to 320 in steps of 8, so many are not whole grid steps and the
            // outward rounding matters.
            const CanvasSize size{8.0 * side(rng), 8.0 * side(rng)};
            const CanvasPoint p{near(rng), near(rng)};
            EXPECT_EQ(CanvasInsertionPlacement::origin(size, p, avoid, 128), referenceOrigin(size, p, avoid, 128))
                << "board " << board << " probe " << q;
        }
    }
}

} // namespace
