/*
 * Checks two kinds of board geometry: one-shot functions that take rectangles and return corrected
 * ones, and a session that resolves a running drag. The repair tests feed whole boards through and
 * compare positions, the release table compares single offsets, and the session tests call resolve
 * on a session built from a base list. A 16-point gap and a 16-point grid run through all the
 * numbers: rectangles exactly one gap apart are clear, and repair moves an element only downwards
 * by whole grid steps. Results are compared exactly, so the expected values must follow that
 * arithmetic.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_layout.h"
#include "canvas_engine/canvas_layout_session.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::enginetest::idFromText;
using quorvel::enginetest::makeElement;

namespace {

TEST(CanvasLayoutRepair, ListWithoutCollisionsIsUnchanged)
{
    // Both neighbours start at 116 = 100 + 16, exactly one gap away, so this also pins the limit
    // as clear: a gap test that counted equality as a collision would move them.
    const QList<CanvasElement> clear{makeElement(0, 0, 100, 100), makeElement(116, 0, 100, 100),
                                     makeElement(0, 116, 50, 50)};
    EXPECT_EQ(CanvasLayout::repair(clear), clear);
}

TEST(CanvasLayoutRepair, StepsDownInWholeGridSteps)
{
    // The step count is ceil((blocker bottom + 16 - y) / 16). Equal squares give ceil(116 / 16) =
    // 8 steps, so y 128. The second case gives ceil((40 + 16 - 3) / 16) = 4 steps, so 3 + 64 = 67,
    // which stays off the grid because the step is added to the old y, not rounded.
    struct Case {
        const char* name;
        CanvasRect first;
        CanvasRect second;
        double secondY;
    } cases[] = {
        {"equal squares keep the grid phase", {0, 0, 100, 100}, {0, 0, 100, 100}, 128},
        {"off-grid element keeps its phase", {0, 0, 100, 40}, {0, 3, 100, 100}, 67},
    };
    for (const Case& c : cases) {
        const QList<CanvasElement> in{makeElement(c.first.x, c.first.y, c.first.width, c.first.height),
                                      makeElement(c.second.x, c.second.y, c.second.width, c.second.height)};
        const QList<CanvasElement> out = CanvasLayout::repair(in);
        // The earlier element is the one that holds its place; only the later one gives way, and
        // only in y.
        EXPECT_EQ(out[0], in[0]) << c.name;
        EXPECT_EQ(out[1].position, QPointF(c.second.x, c.secondY)) << c.name;
        EXPECT_EQ(out[1].size, in[1].size) << c.name;
    }
}

TEST(CanvasLayoutRepair, LowestIdTextDecidesFirst)
{
    // Two placed blockers: the short one has the lower id text, so the first
    // step only clears it; the next pass clears the tall one.
    const QUuid low = idFromText("{00000000-0000-0000-0000-000000000001}");
    const QUuid high = idFromText("{F0000000-0000-0000-0000-000000000000}");
    // The blockers span x 0..50 and 70..120, 20 apart, so they don't collide with each other. The
    // third element spans 0..100 and meets both.
    const QList<CanvasElement> in{makeElement(0, 0, 50, 20, 0, low), makeElement(70, 0, 50, 300, 0, high),
                                  makeElement(0, 0, 100, 10)};
    const QList<CanvasElement> out = CanvasLayout::repair(in);
    // First step: k = ceil((20 + 16 - 0) / 16) = 3 -> y 48; then the tall
    // blocker: k = ceil((300 + 16 - 48) / 16) = 17 -> y 320.
    EXPECT_EQ(out[2].position, QPointF(0, 320));
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
}

TEST(CanvasLayoutRepair, RandomBoardsEndWithoutCollisions)
{
    // The fixed seed gives the same boards on each run of a build, so a failing pair can be found
    // again.
    std::mt19937 rng(5);
    for (int board = 0; board < 5; ++board) {
        QList<CanvasElement> in;
        for (int i = 0; i < 120; ++i) {
            const CanvasRect r = enginetest::randomRect(rng, 800);
            in.push_back(makeElement(r.x, r.y, r.width, r.height));
        }
        const QList<CanvasElement> out = CanvasLayout::repair(in);
        ASSERT_EQ(out.size(), in.size());
        for (int i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].id, in[i].id);
            EXPECT_EQ(out[i].position.x(), in[i].position.x());
            EXPECT_GE(out[i].position.y(), in[i].position.y());
            // randomRect rounds its positions to whole numbers, so the difference is exact and the
            // remainder can be compared with 0.0 without a tolerance.
            EXPECT_EQ(std::fmod(out[i].position.y() - in[i].position.y(), 16.0), 0.0);
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(CanvasContactSolver::overlaps(canvasRectOf(out[i]), canvasRectOf(out[j]), 16));
        }
    }
}

TEST(CanvasLayoutReleaseOffset, Table)
{
    // The expected size is an offset to add to the moved rectangles, not a position. Each axis is
    // decided by itself: it docks one gap from a neighbour if that needs no more than the reach,
    // otherwise the anchor is rounded to the grid. The third case needs exactly 8 with a reach of
    // 8 and still docks. In the last case 8 lies midway and goes up to 16, giving 8, while -24.5
    // goes to -32, giving -7.5.
    struct Case {
        const char* name;
        std::vector<CanvasRect> moving;
        CanvasPoint anchor;
        std::vector<CanvasRect> others;
        CanvasSize expected;
        double reach = 8;
    } cases[] = {
        // Neighbour's left edge 20 right of the moved right edge: docking left needs dx = 4.
        {"docks within reach", {{0, 0, 100, 100}}, {3, 5}, {{120, 0, 100, 100}}, {4, -5}},
        // 30 points away needs 14: beyond reach, the anchor snaps instead.
        {"beyond reach snaps", {{0, 0, 100, 100}}, {3, 5}, {{130, 0, 100, 100}}, {-3, -5}},
        // A 100-wide gap between two neighbours puts the moved square 8 from each.
        {"equally near neighbours keep the first", {{108, 0, 68, 68}}, {0, 0},
         {{0, 0, 100, 100}, {200, 0, 100, 100}}, {8, 0}},
        // Centred over a neighbour: docking right and left are both 166 away.
        {"equal docking prefers the right-docking candidate", {{-50, 0, 200, 100}}, {0, 0}, {{0, 0, 100, 100}},
         {166, 116}, 200},
        // Exactly one gap below the neighbour's band: not a horizontal neighbour.
        {"band exactly one gap away is ignored", {{104, 116, 50, 50}}, {4, 4}, {{0, 0, 100, 100}}, {-4, 0}},
        {"no moved rectangles snap both axes", {}, {8, -24.5}, {{0, 0, 10, 10}}, {8, -7.5}},
    };
    for (const Case& c : cases) {
        const CanvasSize got = CanvasLayout::releaseOffset(c.moving, c.anchor, c.others, c.reach);
        EXPECT_EQ(got, c.expected) << c.name << ": " << got.width << ", " << got.height;
    }
}

// The neighbour stands 20 points from the note, 4 more than the gap, so a small growth already
// pushes it. The third element is too distant to be touched and shows that a push stays local.
class CanvasLayoutSessionTest : public ::testing::Test {
protected:
    CanvasElement note = makeElement(0, 0, 100, 100);
    CanvasElement right = makeElement(120, 0, 100, 100);
    CanvasElement far = makeElement(1000, 1000, 100, 100);
    QList<CanvasElement> base{note, right, far};
};

TEST_F(CanvasLayoutSessionTest, EmptyMovingSetReturnsTheBase)
{
    CanvasLayoutSession session(base);
    // With nothing moving the result still holds an entry for each base element, while the preview
    // stays empty because no element differs from its base.
    const auto result = session.resolve({}, {}, false);
    ASSERT_EQ(result.size(), 3);
    for (const CanvasElement& e : base)
        EXPECT_EQ(result.value(e.id), e);
    EXPECT_TRUE(session.preview().isEmpty());
}

TEST_F(CanvasLayoutSessionTest, GrownNotePushesItsNeighbourAndShrinkingLetsItBack)
{
    CanvasLayoutSession session(base);
    CanvasElement grown = note;
    grown.size = QSizeF(150, 100);
    grown.kind = CanvasElementKind::note(QStringLiteral("longer text"));
    // The grown right edge is 150, so the neighbour must start at 150 + 16 = 166.
    auto result = session.resolve({note.id}, {{note.id, grown}}, false);
    EXPECT_EQ(result.value(right.id).position, QPointF(166, 0));
    // Only geometry comes from the solver; the other fields from the base.
    EXPECT_EQ(result.value(note.id).kind, note.kind);
    EXPECT_EQ(result.value(note.id).size, QSizeF(150, 100));
    EXPECT_EQ(result.value(far.id), far);
    EXPECT_TRUE(session.preview().contains(right.id));

    // The same session resolves again on purpose. The neighbour returns to 120 only if each
    // resolve starts from the base and not from the previous result.
    result = session.resolve({note.id}, {{note.id, note}}, false);
    EXPECT_EQ(result.value(right.id), right);
    EXPECT_FALSE(session.preview().contains(right.id));
    EXPECT_FALSE(session.preview().contains(note.id));
}

TEST_F(CanvasLayoutSessionTest, SnapComesFromTheFirstMovedElementInBaseOrder)
{
    // 496 is 31 * 16, so y is already on the grid and just x can show a snap.
    const CanvasElement a = makeElement(0, 496, 50, 50);
    const CanvasElement b = makeElement(200, 496, 50, 50);
    {
        CanvasLayoutSession session({a, b});
        CanvasElement a2 = a, b2 = b;
        a2.position = QPointF(7, 496);
        b2.position = QPointF(30, 496);
        // The first element snaps from 7 to 0, and that same -7 is applied to the second: 30 - 7 =
        // 23, which is off the grid. They then overlap, 0..50 against 23..73, yet neither is
        // pushed, because both belong to the moving set.
        const auto result = session.resolve({a.id, b.id}, {{a.id, a2}, {b.id, b2}}, true);
        EXPECT_EQ(result.value(a.id).position, QPointF(0, 496));
        EXPECT_EQ(result.value(b.id).position, QPointF(23, 496));
    }
    {
        // The first moved element has no override: no snapping at all.
        CanvasLayoutSession session({a, b});
        CanvasElement b2 = b;
        b2.position = QPointF(30, 496);
        const auto result = session.resolve({a.id, b.id}, {{b.id, b2}}, true);
        EXPECT_EQ(result.value(b.id).position, QPointF(30, 496));
    }
}

} // namespace
