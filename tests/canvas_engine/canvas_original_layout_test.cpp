/*
 * Exercises a collision resolver that takes the base list, the ids being moved, their overriding
 * elements and a snap flag, and returns a map from id to resolved element. Moved elements take
 * their override and push the others away until a 16-point gap is free, and pushed elements land
 * on the 16-point grid. The tests cover single pushes, a chain of pushes, and inputs where nothing
 * may be pushed.
 */
#include "canvas_engine/canvas_original_layout.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::enginetest::makeElement;

namespace {

CanvasElement movedTo(CanvasElement e, double x, double y)
{
    e.position = QPointF(x, y);
    return e;
}

TEST(CanvasOriginalLayout, PushTable)
{
    // The pushed axis is rounded away from the dragged element. To the right the free edge is 100
    // + 16 = 116, which becomes 128; the nearest grid line, 112, would leave just 12. To the left
    // it is -16 - 50 = -66, which becomes -80. The other axis lands on the grid too, so 110
    // becomes 112 and 40 becomes 48.
    const CanvasElement drag = makeElement(0, 0, 100, 100);
    struct Case {
        const char* name;
        CanvasRect other;
        QPointF expected;
    } cases[] = {
        {"16 right is clear", {116, 0, 50, 50}, {116, 0}},
        {"16 below is clear", {0, 116, 50, 50}, {0, 116}},
        {"15.5 right is pushed right after rounding", {115.5, 0, 50, 50}, {128, 0}},
        {"equal penetration pushes horizontally", {110, 110, 20, 20}, {128, 112}},
        {"same centre x pushes right", {25, 0, 50, 100}, {128, 0}},
        {"left of centre pushes left", {-30, 40, 50, 50}, {-80, 48}},
    };
    for (const Case& c : cases) {
        const CanvasElement other = makeElement(c.other.x, c.other.y, c.other.width, c.other.height);
        const auto result =
            CanvasOriginalLayout::resolveCollisions({drag, other}, {drag.id}, {{drag.id, drag}}, false);
        EXPECT_EQ(result.value(other.id).position, c.expected) << c.name;
        EXPECT_EQ(result.value(drag.id), drag) << c.name;
    }
}

TEST(CanvasOriginalLayout, PushesChainAndNeverMoveDraggedElements)
{
    const CanvasElement a = makeElement(0, 0, 100, 100);
    const CanvasElement b = makeElement(200, 0, 100, 100);
    const CanvasElement c = makeElement(320, 0, 100, 100);
    const CanvasElement pinned = makeElement(800, 0, 100, 100);
    // b comes before c: pushed in the same pass; c then clears b.
    const auto result = CanvasOriginalLayout::resolveCollisions(
        {a, b, c, pinned}, {a.id, pinned.id}, {{a.id, movedTo(a, 150, 0)}, {pinned.id, movedTo(pinned, 330, 50)}}, false);
    EXPECT_EQ(result.value(a.id).position, QPointF(150, 0));
    EXPECT_EQ(result.value(pinned.id).position, QPointF(330, 50));
    const double bx = result.value(b.id).position.x();
    const double cx = result.value(c.id).position.x();
    // The dragged right edge is 250, so b can't start before 266, and c needs b's width plus a gap
    // after that. Bounds are used because grid rounding may push further.
    EXPECT_GE(bx, 266);
    EXPECT_GE(cx, bx + 116);
}

TEST(CanvasOriginalLayout, OverridesSnapsAndEmptyInputs)
{
    const CanvasElement a = makeElement(0, 0, 100, 100);
    // It overlaps the first element on purpose: with no moving ids even an existing collision is
    // left alone.
    const CanvasElement b = makeElement(50, 50, 100, 100);
    EXPECT_EQ(CanvasOriginalLayout::resolveCollisions({a, b}, {}, {}, false),
              (QHash<QUuid, CanvasElement>{{a.id, a}, {b.id, b}}));

    // Each axis goes to the nearest grid line: 7.9 down to 0, 24.5 up to 32.
    const auto snapped = CanvasOriginalLayout::resolveCollisions({a}, {a.id}, {{a.id, movedTo(a, 7.9, 24.5)}}, true);
    EXPECT_EQ(snapped.value(a.id).position, QPointF(0, 32));

    // An override outside the base is stored but pushes nothing.
    const CanvasElement stranger = makeElement(0, 0, 100, 100);
    const auto result =
        CanvasOriginalLayout::resolveCollisions({a}, {stranger.id}, {{stranger.id, stranger}}, false);
    EXPECT_EQ(result.value(stranger.id), stranger);
    EXPECT_EQ(result.value(a.id), a);
}

} // namespace
