/*
 * Checks small geometry pieces apart from the engines that use them: change notices from a
 * geometry node, the view frame of a card, snapping to the 16-point grid, and rectangle
 * arithmetic. Most tests run a table of inputs and expected values.
 */
#include "canvas_engine/canvas_geometry_node.h"
#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_positioned_card.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

TEST(CanvasGeometryNode, EveryAssignmentNotifiesEvenOfAnEqualValue)
{
    CanvasGeometryNode node({0, 0, 10, 10});
    int notified = 0;
    QObject::connect(&node, &CanvasGeometryNode::rectChanged, [&] { ++notified; });
    node.setRect({0, 0, 10, 10});
    node.setRect({5, 0, 10, 10});
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(node.rect(), CanvasRect(5, 0, 10, 10));
}

TEST(CanvasPositionedCard, FramesAndCentresTheCardInTheView)
{
    struct Case {
        CanvasRect rect;
        CanvasPoint camera;
        double zoom;
        CanvasRect expected;
    } cases[] = {
        {{0, 0, 100, 50}, {0, 0}, 1, {400, 300, 100, 50}}, // centre at (450, 325)
        {{0, 0, 100, 50}, {50, 25}, 2, {300, 250, 200, 100}},
        {{10, 20, 0, 0}, {0, 0}, 3, {430, 360, 0, 0}}, // zero size: its centre point
    };
    // The camera point maps to the view centre (400, 300) and offsets from it scale with the zoom.
    // In the second case x is (0 - 50) * 2 + 400 = 300 and the width 100 * 2 = 200.
    for (const Case& c : cases)
        EXPECT_EQ(CanvasPositionedCard::viewFrame(c.rect, c.camera, c.zoom, {800, 600}), c.expected);
}

TEST(CanvasGrid, SnapsRoundHalvesAwayFromZero)
{
    // 24.5 is 1.53 steps of 16, so it rounds to 32, while -24 is exactly -1.5 steps and goes to
    // -32. The expected -0.0 compares equal to 0.0.
    struct Case {
        double v, round, up, down;
    } cases[] = {
        {8, 16, 16, 0}, {-8, -16, -0.0, -16}, {7.9, 0, 16, 0}, {24.5, 32, 32, 16}, {-24, -32, -16, -32}, {32, 32, 32, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanvasGrid::roundSnap(c.v), c.round) << c.v;
        EXPECT_EQ(CanvasGrid::upSnap(c.v), c.up) << c.v;
        EXPECT_EQ(CanvasGrid::downSnap(c.v), c.down) << c.v;
    }
}

TEST(CanvasRect, UnionAndIntersectionCountEdgesAndEmptyRectangles)
{
    // A zero-size rectangle still extends the union (QRectF::united would ignore it).
    EXPECT_EQ(CanvasRect(0, 0, 10, 10).united({50, 50, 0, 0}), CanvasRect(0, 0, 50, 50));
    // Touching edges intersect (QRectF::intersects would say no).
    EXPECT_TRUE(CanvasRect(0, 0, 10, 10).intersects({10, 0, 5, 5}));
    EXPECT_TRUE(CanvasRect(0, 0, 10, 10).intersects({5, 5, 0, 0}));
    // There is no tolerance here, unlike the overlap test of the contact solver.
    EXPECT_FALSE(CanvasRect(0, 0, 10, 10).intersects({10.001, 0, 5, 5}));
    // Negative extents read in standardised form.
    EXPECT_EQ(CanvasRect(10, 10, -10, -10).standardized(), CanvasRect(0, 0, 10, 10));
    EXPECT_EQ(horizontalSeparation({0, 0, 10, 10}, {30, 0, 10, 10}), 20);
    // The spans 0..10 and 5..15 share 5 points, and a negative separation gives that depth.
    EXPECT_EQ(verticalSeparation({0, 0, 10, 10}, {0, 5, 10, 10}), -5);
}

} // namespace
