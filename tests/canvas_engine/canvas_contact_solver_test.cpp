/*
 * Checks a solver that moves pinned rectangles to given places and pushes the others so that a gap
 * remains. Most tests call solve with a map of pins, then read back rectangles, contacts and the
 * set of affected indices. A contact names two rectangles and an axis, the first lying before the
 * second, and it carries over from one solve to the next, so the order of calls matters in many
 * tests. CanvasContactSolverProbe runs the projection step alone on contacts set by hand. The last
 * test drags one rectangle through random boards and checks every pair after each accepted step.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel {

// Reaches the projection with contacts set up by hand.
class CanvasContactSolverProbe {
public:
    static void setContacts(CanvasContactSolver& s, std::vector<CanvasContactSolver::Contact> contacts)
    {
        s.replaceContacts(std::move(contacts));
    }
    static bool project(CanvasContactSolver& s, const std::vector<int>& working,
                        const CanvasContactSolver::RectMap& pinned, const CanvasContactSolver::RectMap* desired = nullptr)
    {
        return s.project(working, pinned, desired);
    }
    // Validity is asked per axis: false picks the horizontal contacts, true the vertical ones.
    static bool graphValid(CanvasContactSolver& s, bool vertical) { return s.graph(vertical).valid; }
};

} // namespace quorvel

using namespace quorvel;
using Contact = CanvasContactSolver::Contact;

namespace {

// With sides of 100, a rectangle pushed by a neighbour at 0 comes to rest at 100 + 16 = 116; most
// expected values below follow from this sum.
constexpr double gap = 16;

std::vector<CanvasRect> squares(std::initializer_list<std::pair<double, double>> origins, double side = 100)
{
    std::vector<CanvasRect> rects;
    for (const auto& [x, y] : origins)
        rects.push_back({x, y, side, side});
    return rects;
}

// No two rectangles (other than two pinned ones) closer than the gap.
void expectClear(const CanvasContactSolver& s, const CanvasContactSolver::RectMap& pinned, double g)
{
    const auto& r = s.rectangles();
    for (std::size_t a = 0; a < r.size(); ++a) {
        for (std::size_t b = a + 1; b < r.size(); ++b) {
            // The solver leaves two pinned rectangles where the caller put them, even if they
            // overlap, so such a pair proves nothing.
            if (pinned.count(static_cast<int>(a)) && pinned.count(static_cast<int>(b)))
                continue;
            // The slack of 1e-6 keeps a pair resting at exactly one gap from failing through
            // floating-point rounding.
            EXPECT_FALSE(CanvasContactSolver::overlaps(r[a], r[b], g - 1e-6))
                << a << " and " << b << " too close: (" << r[a].x << "," << r[a].y << ") (" << r[b].x << ","
                << r[b].y << ")";
        }
    }
}

TEST(CanvasContactSolver, OverlapsUsesThePerAxisGapWithTolerance)
{
    struct Case {
        CanvasRect a, b;
        bool overlaps;
    } cases[] = {
        {{0, 0, 100, 100}, {116, 0, 100, 100}, false},      // exactly one gap right
        {{0, 0, 100, 100}, {0, 116, 100, 100}, false},      // exactly one gap below
        {{0, 0, 100, 100}, {115.9, 115.9, 10, 10}, true},   // 15.9 on both axes
        {{0, 0, 100, 100}, {110, 110, 10, 10}, true},       // diagonal, not overlapping
        {{0, 0, 100, 100}, {115.9999995, 0, 10, 10}, false}, // within the tolerance
    };
    // A pair counts as overlapping only if it is closer than the gap on both axes, so one axis
    // with 16 points or more is enough to clear it.
    for (const Case& c : cases)
        EXPECT_EQ(CanvasContactSolver::overlaps(c.a, c.b, gap), c.overlaps);
}

TEST(CanvasContactSolver, NothingPinnedChangesNothing)
{
    CanvasContactSolver s(squares({{0, 0}, {50, 0}}), gap);
    CanvasContactSolver::RectMap prefs{{1, {300, 0, 100, 100}}};
    // Without pins the preferred rectangle for 1 is ignored and the overlapping start is left as
    // it is.
    EXPECT_TRUE(s.solve({}, &prefs).empty());
    EXPECT_EQ(s.rectangles()[1], CanvasRect(50, 0, 100, 100));
}

TEST(CanvasContactSolver, SweptContactsPushNeighboursExactlyOneGapAway)
{
    struct Case {
        const char* name;
        std::vector<CanvasRect> rects;
        CanvasRect pin;
        Contact contact;
        CanvasRect pushed;
    } cases[] = {
        {"right", squares({{0, 0}, {120, 0}}), {50, 0, 100, 100}, {0, 1, false}, {166, 0, 100, 100}},
        {"down", squares({{0, 0}, {0, 120}}), {0, 50, 100, 100}, {0, 1, true}, {0, 166, 100, 100}},
        {"up", squares({{0, 240}, {0, 120}}), {0, 190, 100, 100}, {1, 0, true}, {0, 74, 100, 100}},
    };
    // In the first case rectangle 0 moves to x 50, so its right edge is at 150 and 1 must start at
    // 150 + 16 = 166. In the upward case 0 stops at y 190, so 1 must end at 174 and start at 74;
    // the contact reads (1, 0) because the upper rectangle comes first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasContactSolver s(c.rects, gap);
        const auto changed = s.solve({{0, c.pin}});
        // The result lists the pinned rectangle along with the pushed one.
        EXPECT_EQ(changed, (std::vector<int>{0, 1}));
        EXPECT_EQ(s.contacts(), std::vector<Contact>{c.contact});
        EXPECT_EQ(s.rectangles()[1], c.pushed);
        EXPECT_EQ(s.affected().count(1), 1u);
    }
}

TEST(CanvasContactSolver, ResizeInPlaceMakesNoSweepButSettlesNeighbours)
{
    CanvasContactSolver s(squares({{0, 0}, {120, 0}}), gap);
    s.solve({{0, {0, 0, 150, 100}}});
    // The origin of 0 does not move, only its right edge, from 100 to 150. The neighbour at 120 is
    // now too close and settles at 150 + 16.
    EXPECT_EQ(s.rectangles()[1].x, 166);
    ASSERT_EQ(s.contacts().size(), 1u);
    EXPECT_EQ(s.contacts()[0], (Contact{0, 1, false}));
}

TEST(CanvasContactSolver, GrazingPastMakesNoContact)
{
    // Rectangle 0 ends 30 points below 1 on the cross axis (more than gap + 8),
    // though its path crossed 1's gap zone.
    CanvasContactSolver s(squares({{0, 0}, {200, 140}}), gap);
    // Halfway along this move rectangle 0 would stand at (200, 135), almost on top of 1. Only its
    // end position decides whether a contact is kept.
    s.solve({{0, {400, 270, 100, 100}}});
    EXPECT_TRUE(s.contacts().empty());
    EXPECT_EQ(s.rectangles()[1], CanvasRect(200, 140, 100, 100));
}

TEST(CanvasContactSolver, StaleContactsAreDroppedAtTheNextSolve)
{
    CanvasContactSolver s(squares({{0, 0}, {120, 0}}), gap);
    s.solve({{0, {50, 0, 100, 100}}});
    ASSERT_EQ(s.contacts().size(), 1u);
    // Slide 0 down until the pair is more than gap + 8 apart vertically.
    s.solve({{0, {50, 125, 100, 100}}});
    // The vertical distance is now 125 - 100 = 25, just above the limit of 16 + 8 = 24.
    EXPECT_TRUE(s.contacts().empty());
}

TEST(CanvasContactSolver, TwoOverlappingPinnedRectanglesStayPut)
{
    CanvasContactSolver s(squares({{0, 0}, {300, 0}}), gap);
    s.solve({{0, {0, 0, 100, 100}}, {1, {50, 50, 100, 100}}});
    EXPECT_TRUE(s.contacts().empty());
    EXPECT_EQ(s.rectangles()[0], CanvasRect(0, 0, 100, 100));
    EXPECT_EQ(s.rectangles()[1], CanvasRect(50, 50, 100, 100));
}

TEST(CanvasContactSolver, InfeasiblePinsAreRejectedAndRestored)
{
    CanvasContactSolver s(squares({{0, 0}, {120, 0}}), gap);
    s.solve({{0, {50, 0, 100, 100}}});
    ASSERT_EQ(s.rectangles()[1].x, 166);
    // The contact from the first solve wants 1 at x 166 or more, while the new pin holds it at
    // 100. Both cannot be met, so the whole command is undone, including the pins.
    const auto result = s.solve({{0, {50, 0, 100, 100}}, {1, {100, 0, 100, 100}}});
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(s.rectangles()[1], CanvasRect(166, 0, 100, 100));
    EXPECT_EQ(s.rectangles()[0], CanvasRect(50, 0, 100, 100));
    EXPECT_EQ(s.contacts(), std::vector<Contact>{(Contact{0, 1, false})});
    // An empty result also occurs when nothing is pinned; the counter is what tells a rejection
    // apart.
    EXPECT_EQ(s.rejectedCommands(), 1);
    EXPECT_EQ(s.replans(), 2);
}

TEST(CanvasContactSolver, ReplanInTheSettleStepFlipsTheContact)
{
    CanvasContactSolver s(squares({{0, 0}, {120, 0}, {240, 0}}), gap);
    // Rectangle 1 is caught between the pins. Clear of 0 it must start at 60 + 100 + 16 = 176 or
    // later, but clear of 2 it must start at 240 - 16 - 100 = 124 or earlier, so no horizontal
    // place exists.
    const CanvasContactSolver::RectMap pins{{0, {60, 0, 100, 100}}, {2, {240, 0, 100, 100}}};
    const auto first = s.solve(pins);
    EXPECT_EQ(first, (std::vector<int>{0, 1}));
    EXPECT_EQ(s.rectangles()[1].x, 176);
    EXPECT_EQ(s.replans(), 1);
    ASSERT_FALSE(s.contacts().empty());
    // The new contact puts 1 above 0 instead of to its right. The first solve only records it; the
    // rectangle still stands at 176.
    EXPECT_EQ(s.contacts().back(), (Contact{1, 0, true}));

    s.solve(pins);
    // The second solve with the same pins acts on the flipped contact: y becomes 0 - 16 - 100 =
    // -116, and x goes back to the starting 120.
    EXPECT_EQ(s.rectangles()[1].origin(), (CanvasPoint{120, -116}));
}

TEST(CanvasContactSolver, PushedRectangleReturnsWhenTheDragGoesBack)
{
    CanvasContactSolver s(squares({{0, 0}, {120, 0}}), gap);
    s.solve({{0, {50, 0, 100, 100}}});
    ASSERT_EQ(s.affected().count(1), 1u);
    // The pushed rectangle heads for its original place, not the last pushed one, so 1 returns to
    // 120 and leaves the affected set.
    s.solve({{0, {0, 0, 100, 100}}});
    EXPECT_EQ(s.rectangles()[1], CanvasRect(120, 0, 100, 100));
    EXPECT_EQ(s.affected().count(1), 0u);
}

TEST(CanvasContactSolver, PresentedRectanglesStartAffectedAndPreparedTreesAreRefreshed)
{
    const auto rects = squares({{0, 0}, {120, 0}});
    CanvasBoundsTree prepared;
    prepared.insert(0, rects[0]);
    prepared.insert(1, {400, 0, 100, 100}); // stale: refreshed below
    // The map gives the rectangle as presented, which overrides the 120 in rects for index 1 and
    // marks it as affected from the start.
    CanvasContactSolver s(rects, gap, &prepared, {{1, {130, 0, 100, 100}}}, {});
    EXPECT_EQ(s.rectangles()[1], CanvasRect(130, 0, 100, 100));
    EXPECT_EQ(s.affected().count(1), 1u);
    std::vector<int> found;
    // The point lies within the presented 130..230 and far from the stale 400, so it is found only
    // if the index was brought up to date.
    s.index().query({135, 5, 1, 1}, found);
    EXPECT_EQ(found, std::vector<int>{1});
}

TEST(CanvasContactSolver, AlignAdoptsTheOtherContactsAndKeepsOnlyOwnOnesThatHold)
{
    const auto rects = squares({{0, 0}, {120, 0}, {0, 300}, {0, 420}});
    CanvasContactSolver planner(rects, gap);
    planner.solve({{0, {50, 0, 100, 100}}});
    CanvasContactSolver presentation(rects, 0);
    CanvasContactSolverProbe::setContacts(presentation, {{2, 3, true}, {3, 2, false}});
    // The contact (0, 1) comes from the planner, since the presentation solver has never run a
    // solve of its own.
    presentation.alignContacts(planner);
    // (2, 3) vertical holds on the planner's rectangles (20 apart >= 0); (3, 2)
    // horizontal does not (3 is not right of 2).
    EXPECT_EQ(presentation.contacts(), (std::vector<Contact>{{0, 1, false}, {2, 3, true}}));
}

// The projection on hand-made contacts.
TEST(CanvasContactProjection, Table)
{
    struct Case {
        const char* name;
        std::vector<CanvasRect> rects;
        std::vector<Contact> contacts;
        CanvasContactSolver::RectMap pinned;
        CanvasContactSolver::RectMap desired;
        bool ok;
        // Only x is compared. In the chain case each contact adds 116, giving 0, 116 and 232. In
        // the case without room, 1 must be at 116 or more because of 0, yet at 150 - 116 = 34 or
        // less because of 2.
        std::vector<double> xs; // resulting x per index (when ok)
    } cases[] = {
        {"cycle", squares({{0, 0}, {200, 0}}), {{0, 1, false}, {1, 0, false}}, {{0, {0, 0, 100, 100}}}, {}, false, {}},
        {"pushed to bound", squares({{0, 0}, {50, 0}}), {{0, 1, false}}, {{0, {0, 0, 100, 100}}}, {}, true, {0, 116}},
        {"far target kept", squares({{0, 0}, {300, 0}}), {{0, 1, false}}, {{0, {0, 0, 100, 100}}}, {}, true, {0, 300}},
        {"chain", squares({{0, 0}, {0, 0}, {0, 0}}), {{0, 1, false}, {1, 2, false}}, {{0, {0, 0, 100, 100}}}, {},
         true, {0, 116, 232}},
        {"no room", squares({{0, 0}, {50, 0}, {150, 0}}), {{0, 1, false}, {1, 2, false}},
         {{0, {0, 0, 100, 100}}, {2, {150, 0, 100, 100}}}, {}, false, {}},
        {"unconstrained goes to target", squares({{0, 0}, {500, 0}}), {}, {{0, {0, 0, 100, 100}}},
         {{1, {640, 30, 100, 100}}}, true, {0, 640}},
        {"vertical contact leaves x alone", squares({{0, 0}, {10, 50}}), {{0, 1, true}}, {{0, {0, 0, 100, 100}}},
         {{1, {10, 50, 100, 100}}}, true, {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasContactSolver s(c.rects, gap);
        CanvasContactSolverProbe::setContacts(s, c.contacts);
        std::vector<int> working;
        for (std::size_t i = 0; i < c.rects.size(); ++i)
            working.push_back(static_cast<int>(i));
        const auto before = s.rectangles();
        // With no desired map the current rectangles serve as targets, which is why the far
        // rectangle stays at 300: a contact is a lower bound and does not pull.
        const bool ok = CanvasContactSolverProbe::project(s, working, c.pinned, c.desired.empty() ? nullptr : &c.desired);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            // A failed projection must leave every rectangle as it was, so callers can try another
            // plan from the same state.
            EXPECT_EQ(s.rectangles(), before);
            continue;
        }
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_DOUBLE_EQ(s.rectangles()[i].x, c.xs[i]) << i;
    }
    CanvasContactSolver cyclic(squares({{0, 0}, {200, 0}}), gap);
    CanvasContactSolverProbe::setContacts(cyclic, {{0, 1, false}, {1, 0, false}});
    // The two contacts demand that each rectangle lie before the other, which no horizontal order
    // satisfies. The vertical graph has no contacts and stays valid.
    EXPECT_FALSE(CanvasContactSolverProbe::graphValid(cyclic, false));
    EXPECT_TRUE(CanvasContactSolverProbe::graphValid(cyclic, true));
}

// Random drags through crowded boards: after every accepted step no pair
// that is not pinned on both sides is closer than the gap, and rejected
// steps change nothing.
TEST(CanvasContactSolver, RandomDragsLeaveEveryPairAtLeastOneGapApart)
{
    std::mt19937 rng(99);
    int pushes = 0;
    for (int board = 0; board < 12; ++board) {
        // A board laid out on a loose grid so that it starts clear.
        std::vector<CanvasRect> rects;
        // Sides run from 16 to 96 points on a pitch of 160, so neighbours start at least 64 points
        // apart.
        std::uniform_int_distribution<int> cell(1, 6);
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 6; ++col)
                rects.push_back({col * 160.0, row * 160.0, 16.0 * cell(rng), 16.0 * cell(rng)});
        }
        CanvasContactSolver s(rects, gap);
        const int dragged = std::uniform_int_distribution<int>(0, 35)(rng);
        CanvasRect at = rects[dragged];
        std::uniform_real_distribution<double> move(-40, 40);
        for (int step = 0; step < 40; ++step) {
            // The pointer position builds up over all steps, even rejected ones, so the next pin
            // can lie far from where the rectangle was left.
            at = at.translated(std::round(move(rng)), std::round(move(rng)));
            const auto before = s.rectangles();
            const int rejectedBefore = s.rejectedCommands();
            const CanvasContactSolver::RectMap pins{{dragged, at}};
            const std::vector<int> changed = s.solve(pins);
            // The dragged rectangle may be in the list itself, so only a second entry shows that a
            // neighbour moved. The final check on this count keeps the test from passing on drags
            // that hit nothing.
            pushes += changed.size() > 1 ? 1 : 0;
            if (s.rejectedCommands() != rejectedBefore) {
                EXPECT_EQ(s.rectangles(), before);
                continue;
            }
            expectClear(s, pins, gap);
        }
    }
    EXPECT_GT(pushes, 50); // the drags really shoved neighbours
}

} // namespace
