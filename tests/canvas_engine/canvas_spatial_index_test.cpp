/*
 * Tests a lookup structure that finds elements by area. It is filled from an element list or by
 * insert, and answers through query, which finds rectangles that touch an area, and collisions,
 * which also counts those closer than a 16-point gap. Ids get consecutive handles that outlive a
 * change of rectangle. Fixed cases pin the edges, and a random run compares the answers with a
 * plain scan of the same rectangles.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <map>

using namespace quorvel;
using quorvel::enginetest::makeElement;

namespace {

TEST(CanvasSpatialIndex, EmptyListAnswersNothing)
{
    const CanvasSpatialIndex index(QList<CanvasElement>{});
    EXPECT_TRUE(index.query({-1e6, -1e6, 2e6, 2e6}).isEmpty());
    EXPECT_TRUE(index.collisions({0, 0, 10, 10}).isEmpty());
    EXPECT_FALSE(index.rect(QUuid::createUuid()).has_value());
    EXPECT_EQ(index.nextHandle(), 0);
}

TEST(CanvasSpatialIndex, HandlesFollowListOrderAndRepeatedIdsKeepTheFirst)
{
    const CanvasElement a = makeElement(0, 0, 10, 10);
    const CanvasElement b = makeElement(100, 0, 10, 10);
    CanvasElement aAgain = a;
    aAgain.position = QPointF(500, 500);
    // The repeated id keeps handle 0 and uses up no new one, so the next is 2, but its rectangle
    // is replaced by the later one. The old place must be cleared as well, or the query at the
    // origin would still find it.
    const CanvasSpatialIndex index(QList<CanvasElement>{a, b, aAgain});
    EXPECT_EQ(index.handle(a.id), 0);
    EXPECT_EQ(index.handle(b.id), 1);
    EXPECT_EQ(index.nextHandle(), 2);
    EXPECT_EQ(index.rect(a.id), CanvasRect(500, 500, 10, 10));
    EXPECT_TRUE(index.query({0, 0, 5, 5}).isEmpty());
    EXPECT_EQ(index.query({505, 505, 0, 0}), QSet<QUuid>{a.id});
}

TEST(CanvasSpatialIndex, CollisionsAreTestedPerAxisWithTheGap)
{
    const CanvasElement base = makeElement(0, 0, 100, 100);
    // A collision needs both axes to be closer than 16. At (110, 110) each axis is 10 away, so it
    // counts; at (116, 0) the y ranges coincide but x is exactly one gap away, so it doesn't.
    struct Case {
        const char* name;
        CanvasRect probe;
        bool collides;
    } cases[] = {
        {"16 right", {116, 0, 50, 50}, false},
        {"16 below", {0, 116, 50, 50}, false},
        {"10 diagonal", {110, 110, 20, 20}, true},
        {"overlapping", {50, 50, 10, 10}, true},
        {"15.9 right", {115.9, 0, 10, 10}, true},
    };
    const CanvasSpatialIndex index(QList<CanvasElement>{base});
    for (const Case& c : cases)
        EXPECT_EQ(!index.collisions(c.probe).isEmpty(), c.collides) << c.name;
    // Without exclusion an element collides with itself; with it, not.
    EXPECT_EQ(index.collisions(canvasRectOf(base)), QList<QUuid>{base.id});
    EXPECT_TRUE(index.collisions(canvasRectOf(base), base.id).isEmpty());
}

TEST(CanvasSpatialIndex, ZeroSizeQueryOnASharedEdgeFindsBoth)
{
    const CanvasElement left = makeElement(0, 0, 50, 50);
    const CanvasElement right = makeElement(50, 0, 50, 50);
    const CanvasSpatialIndex index(QList<CanvasElement>{left, right});
    // Edges belong to their rectangles: the point x 50 is the right edge of one and the left edge
    // of the other, so both are found.
    EXPECT_EQ(index.query({50, 25, 0, 0}), (QSet<QUuid>{left.id, right.id}));
}

// Inserts and moves of random elements against a scan of the true
// rectangles: queries and gap collisions agree with brute force.
TEST(CanvasSpatialIndex, MatchesBruteForceOnRandomRectangles)
{
    std::mt19937 rng(7);
    QList<CanvasElement> elements;
    for (int i = 0; i < 400; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 4000);
        elements.push_back(makeElement(r.x, r.y, r.width, r.height));
    }
    CanvasSpatialIndex index(elements);
    // A second record of each rectangle, updated together with the index; if the two drift apart,
    // the comparison means nothing.
    std::map<QUuid, CanvasRect> truth;
    for (const CanvasElement& e : elements)
        truth[e.id] = canvasRectOf(e);

    std::uniform_int_distribution<int> pick(0, 399);
    std::uniform_real_distribution<double> jitter(-80, 80);
    for (int round = 0; round < 400; ++round) {
        const QUuid id = elements[pick(rng)].id;
        // Each third round throws the element anywhere on the board, the others shift it by up to
        // 80 per axis, so both long jumps and small moves of existing entries are covered.
        const CanvasRect moved = round % 3 == 0 ? enginetest::randomRect(rng, 4000)
                                                : truth[id].translated(std::round(jitter(rng)), std::round(jitter(rng)));
        index.insert(id, moved);
        truth[id] = moved;
        // Comparing costs a full scan per probe, so it runs in 20 of the 400 rounds, after the
        // moves in between have piled up.
        if (round % 20 != 0)
            continue;
        for (int q = 0; q < 10; ++q) {
            const CanvasRect probe = enginetest::randomRect(rng, 4000);
            QSet<QUuid> expectedQuery;
            QSet<QUuid> expectedCollisions;
            for (const auto& [k, r] : truth) {
                if (r.intersects(probe))
                    expectedQuery.insert(k);
                if (CanvasContactSolver::overlaps(r, probe, 16))
                    expectedCollisions.insert(k);
            }
            EXPECT_EQ(index.query(probe), expectedQuery);
            const QList<QUuid> found = index.collisions(probe);
            EXPECT_EQ(QSet<QUuid>(found.begin(), found.end()), expectedCollisions);
            // The set above hides repeats, so the length is what shows that collisions lists each
            // id once.
            EXPECT_EQ(found.size(), expectedCollisions.size());
        }
    }
    // Elements that no probe happened to hit are still checked here, one by one.
    for (const auto& [k, r] : truth)
        EXPECT_EQ(index.rect(k), r);
}

} // namespace
