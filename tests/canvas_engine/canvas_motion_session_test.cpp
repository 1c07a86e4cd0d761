/*
 * Drives an animated drag frame by frame and compares what is planned, shown and finally
 * committed. Each test builds a session, passes pointer positions to update with a flag for
 * release, and calls step with the frame time to advance the picture. Between those calls it reads
 * the heading, the planning input, the pending path, the presented rectangles or the final layout.
 * Rectangles are addressed by handle, which follows the order of the element list, so index 0 is
 * the first element given. The last test runs random drags through all these stages.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_motion_session.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::enginetest::makeElement;

namespace {

// Works on a copy that keeps the id, so the session matches the moved element to its original.
CanvasElement at(const CanvasElement& e, double x, double y)
{
    CanvasElement moved = e;
    moved.position = QPointF(x, y);
    return moved;
}

// Builds the one-entry map that update expects; the position is absolute, not a distance from the
// last call.
QHash<QUuid, CanvasElement> drag(const CanvasElement& e, double x, double y)
{
    return {{e.id, at(e, x, y)}};
}

// The second element is far enough away that the drags in these tests don't reach it, so any
// movement it shows comes from its own starting state.
class CanvasMotionSessionTest : public ::testing::Test {
protected:
    CanvasElement a = makeElement(0, 0, 100, 100);
    CanvasElement b = makeElement(1000, 1000, 100, 100);
};

TEST_F(CanvasMotionSessionTest, WithoutUpdatesNothingMovesAndOnlyPresentedElementsAreListed)
{
    // The third argument gives b a shown rectangle and velocity that differ from its element. The
    // picture starts at x 1040 while the committed layout stays at 1000.
    CanvasMotionSession session({a, b}, nullptr, {{b.id, {CanvasRect(1040, 1000, 100, 100), {5, 0}}}});
    EXPECT_TRUE(session.step(1.0 / 60).empty());
    const auto presented = session.presentedState();
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.value(b.id).rect, CanvasRect(1040, 1000, 100, 100));
    EXPECT_EQ(presented.value(b.id).velocity, (CanvasSize{5, 0}));
    EXPECT_EQ(session.layout().keys(), QList<QUuid>{b.id});
    EXPECT_EQ(session.finalLayout().value(b.id).position, QPointF(1000, 1000));
}

TEST_F(CanvasMotionSessionTest, HeadingFollowsTheLeadingElementWithHysteresis)
{
    // A turn or reversal has to pass 12 points from the anchor: 12 keeps the heading, 12.5 across
    // and 13 back replace it with the offset from the anchor, as in -3 - 10 = -13. Progress along
    // the heading drags the anchor with it but drops the sideways part, so (30, 5) leaves it at
    // (30, 0). Until an anchor exists the heading is the latest move, hence 5 - 0.01 = 4.99.
    struct Case {
        const char* name;
        std::vector<CanvasPoint> moves;
        CanvasSize heading;
        std::optional<CanvasPoint> anchor;
    } cases[] = {
        {"tiny first move sets no anchor", {{0.005, 0.004}}, {0.005, 0.004}, std::nullopt},
        {"first move anchors", {{10, 0}}, {10, 0}, CanvasPoint{10, 0}},
        {"12 across keeps the axis", {{10, 0}, {10, 12}}, {10, 0}, CanvasPoint{10, 0}},
        {"12.5 across turns the axis", {{10, 0}, {10, 12.5}}, {0, 12.5}, CanvasPoint{10, 12.5}},
        {"anchor follows forward progress", {{10, 0}, {30, 5}}, {10, 0}, CanvasPoint{30, 0}},
        {"12 back keeps the heading", {{10, 0}, {-2, 0}}, {10, 0}, CanvasPoint{10, 0}},
        {"13 back reverses it", {{10, 0}, {-3, 0}}, {-13, 0}, CanvasPoint{-3, 0}},
        {"no anchor waits for real movement", {{0.005, 0}, {0.01, 0}, {5, 0}}, {4.99, 0}, CanvasPoint{5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasMotionSession session({a, b});
        for (const CanvasPoint& p : c.moves)
            session.update(drag(a, p.x, p.y), false);
        // Differences such as 5 - 0.01 aren't exact in binary, so the heading needs a tolerance.
        EXPECT_NEAR(session.heading().width, c.heading.width, 1e-9);
        EXPECT_NEAR(session.heading().height, c.heading.height, 1e-9);
        EXPECT_EQ(session.intentAnchor(), c.anchor);
    }
}

TEST_F(CanvasMotionSessionTest, LookAheadStretchesTowardTheHeadingUntilRelease)
{
    CanvasMotionSession session({a, b});
    session.update(drag(a, -10, 0), false);
    // The look-ahead adds 24 points on the side the drag is heading for: the left edge goes from
    // -10 to -34, the width from 100 to 124, and the right edge stays at 90.
    EXPECT_EQ(session.planningInput().at(0), CanvasRect(-34, 0, 124, 100));
    session.update(drag(a, -10, 0), true);
    EXPECT_EQ(session.planningInput().at(0), CanvasRect(-10, 0, 100, 100));

    CanvasMotionSession still({a, b});
    // A move this small gives no direction to stretch towards, so the planner gets the plain
    // rectangle.
    still.update(drag(a, 0.004, 0.004), false);
    EXPECT_EQ(still.planningInput().at(0), CanvasRect(0.004, 0.004, 100, 100));
}

TEST_F(CanvasMotionSessionTest, CollinearPointerPositionsMergeInThePendingPath)
{
    CanvasMotionSession session({a, b});
    session.update(drag(a, 10, 0), false);
    session.update(drag(a, 20, 0), false);
    session.update(drag(a, 30, 0), false);
    // Three positions on one line leave a single entry that holds the newest, so a fast pointer
    // doesn't lengthen the path. Corners and reversals must stay separate, since the planner would
    // otherwise miss places the drag passed through.
    ASSERT_EQ(session.pendingPath().size(), 1u);
    EXPECT_EQ(session.pendingPath().back().at(0).x, 30);
    session.update(drag(a, 30, 10), false); // a right angle
    EXPECT_EQ(session.pendingPath().size(), 2u);
    session.update(drag(a, 30, 0), false); // a reversal
    EXPECT_EQ(session.pendingPath().size(), 3u);
    // Even a frame of zero length consumes the path.
    session.step(0);
    EXPECT_TRUE(session.pendingPath().empty());
}

TEST_F(CanvasMotionSessionTest, FrameTimeIsClampedToAThirtiethOfASecond)
{
    CanvasMotionSession session({a, b});
    session.update(drag(a, 200, 0), false);
    // This frame takes in the drag before the release, so the release starts from a shown position
    // of 200.
    session.step(0);
    session.update(drag(a, 216, 0), true);
    session.step(0.1);
    EXPECT_DOUBLE_EQ(session.releaseElapsed(), 1.0 / 30);
    // A negative frame time counts as zero: the elapsed time neither grows nor runs back.
    session.step(-1);
    EXPECT_DOUBLE_EQ(session.releaseElapsed(), 1.0 / 30);
}

TEST_F(CanvasMotionSessionTest, ReleaseEasesOverAQuarterSecondAndThenSettles)
{
    CanvasMotionSession session({a, b});
    session.update(drag(a, 200, 0), false);
    session.step(1.0 / 60);
    session.update(drag(a, 216, 0), true);
    double previous = 200;
    // Seven frames of 1/30 second make about 0.233, just short of the quarter second, so the
    // element must still be on its way. The eighth passes it and must land exactly on 216.
    for (int i = 1; i <= 7; ++i) {
        session.step(1.0 / 30);
        const double x = session.presentation().rectangles()[0].x;
        EXPECT_GT(x, previous);
        EXPECT_LT(x, 216);
        previous = x;
        EXPECT_FALSE(session.settled()) << i;
    }
    session.step(1.0 / 30);
    EXPECT_EQ(session.presentation().rectangles()[0].x, 216);
    EXPECT_TRUE(session.settled());
    EXPECT_TRUE(session.step(1.0 / 30).empty());
}

TEST_F(CanvasMotionSessionTest, DisplacedElementApproachesMonotonicallyAndSnapsOn)
{
    // b is shown 100 points right of its place and nothing holds it there.
    CanvasMotionSession session({a, b}, nullptr, {{b.id, {CanvasRect(1100, 1000, 100, 100), {0, 0}}}});
    // Without an update nothing moves, so a small drag of the other element is needed to start the
    // animation.
    session.update(drag(a, 5, 0), false);
    double previous = 1100;
    for (int i = 0; i < 200; ++i) {
        session.step(1.0 / 60);
        const double x = session.presentation().rectangles()[1].x;
        EXPECT_LE(x, previous);
        EXPECT_GE(x, 1000);
        previous = x;
    }
    // Exact equality is intended: an approach that only gets ever closer would never come to rest,
    // so the last bit has to be jumped and the velocity cleared.
    EXPECT_EQ(session.presentation().rectangles()[1].x, 1000);
    EXPECT_EQ(session.velocities()[1], (CanvasSize{0, 0}));
    EXPECT_TRUE(session.isResting());
}

TEST_F(CanvasMotionSessionTest, FinalLayoutKeepsTheDraggedSizeDespiteTheLookAhead)
{
    const CanvasElement c = makeElement(130, 0, 100, 100);
    CanvasMotionSession session({a, c});
    session.update(drag(a, 20, 0), false);
    session.step(1.0 / 60);
    // The planner sees the dragged element as 20..144, which would put its neighbour at 160. The
    // final layout uses the real width: 20 + 100 + 16 = 136.
    EXPECT_EQ(session.planner().rectangles()[0].width, 124);
    const auto final = session.finalLayout();
    EXPECT_EQ(final.value(a.id).size, QSizeF(100, 100));
    EXPECT_EQ(final.value(a.id).position, QPointF(20, 0));
    EXPECT_EQ(final.value(c.id).position, QPointF(136, 0));
}

// Scripted drags through random boards: the committed layout keeps every
// pair at least one gap apart, and once settled the screen shows exactly it.
TEST(CanvasMotionSession, DragsSettleOnALayoutWithoutCrowding)
{
    std::mt19937 rng(31);
    int boardsWithPushes = 0;
    for (int board = 0; board < 10; ++board) {
        QList<CanvasElement> elements;
        // Sizes run from 32 to 112 on a spacing of 140, so neighbours start at least 28 apart and
        // no board is crowded before the drag.
        std::uniform_int_distribution<int> cell(2, 7);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 5; ++col)
                elements.push_back(makeElement(col * 140.0, row * 140.0, 16.0 * cell(rng), 16.0 * cell(rng)));
        }
        const int dragged = std::uniform_int_distribution<int>(0, 24)(rng);
        CanvasMotionSession session(elements);
        CanvasPoint p{elements[dragged].position.x(), elements[dragged].position.y()};
        std::uniform_real_distribution<double> move(-25, 25);
        for (int i = 0; i < 30; ++i) {
            p = {p.x + std::round(move(rng)), p.y + std::round(move(rng))};
            session.update(drag(elements[dragged], p.x, p.y), false);
            session.step(1.0 / 60);
        }
        session.update(drag(elements[dragged], p.x, p.y), true);
        // Read before the release animation runs, so the loop below can show that the picture ends
        // on this very layout.
        const auto final = session.finalLayout();
        if (final.size() > 1)
            ++boardsWithPushes;
        QList<CanvasElement> result;
        // The final layout doesn't list elements that stayed put; those fall back to their
        // original.
        for (const CanvasElement& e : elements)
            result.push_back(final.value(e.id, e));
        // The spacing is only promised when the planner turned no command down, so other boards
        // skip the pair check.
        if (session.planner().rejectedCommands() == 0) {
            for (int i = 0; i < result.size(); ++i) {
                for (int j = i + 1; j < result.size(); ++j) {
                    EXPECT_FALSE(CanvasContactSolver::overlaps(canvasRectOf(result[i]), canvasRectOf(result[j]), 16))
                        << "board " << board << ": " << i << " and " << j;
                }
            }
        }
        // The cap of 400 frames keeps a session that never settles from hanging the test.
        for (int i = 0; i < 400 && !session.settled(); ++i)
            session.step(1.0 / 60);
        ASSERT_TRUE(session.settled());
        for (const auto& e : final)
            EXPECT_EQ(session.presentation().rectangles()[session.handles().value(e.id)], canvasRectOf(e));
    }
    EXPECT_GE(boardsWithPushes, 5); // the drags really shoved neighbours
}

} // namespace
