/*
 * Feeds element lists, viewports, selections and drags to a CanvasInteraction and checks which
 * elements it shows, in what order, what a point hits and what its index holds. The first tests
 * use small boards with results worked out by hand; the later ones build random boards from fixed
 * seeds and compare the engine with a plain scan of the list. Time comes from scripted ticks, so a
 * drag advances only when a test delivers a refresh, calls a frame itself or lets an update run
 * one. A viewport has to be given before anything is visible, and a drag has to begin before its
 * updates count.
 */
#include "canvas_engine/canvas_contact_solver.h"
#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_interaction.h"
#include "engine_test_support.h"

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::enginetest::idFromText;
using quorvel::enginetest::makeElement;
using quorvel::enginetest::ScriptedTicks;

namespace {

// The copy keeps the id, so the engine takes the result as the same element in a new place; the
// original stays as it was for later comparison.
CanvasElement moved(const CanvasElement& e, double x, double y)
{
    CanvasElement m = e;
    m.position = QPointF(x, y);
    return m;
}

CanvasElement rotated(CanvasElement e, double degrees)
{
    e.rotation = degrees;
    return e;
}

// Owns an engine together with the script that drives its clock. The engine receives the tick
// source through a unique_ptr, and the raw pointer stays behind only so that tick() can reach it;
// nothing here may delete it.
struct Engine {
    // Must stay declared ahead of engine: members are initialised in declaration order, and the
    // constructor hands this pointer to engine.
    ScriptedTicks* ticks = new ScriptedTicks;
    CanvasInteraction engine;
    double time = 0;

    explicit Engine(const QList<CanvasElement>& elements)
        : engine(elements, std::unique_ptr<CanvasFrameTickSource>(ticks))
    {
    }
    // One display refresh delivered to the engine.
    void tick(double dt = 1.0 / 60)
    {
        // Refreshes carry a running timestamp, not a step length, so time has to keep growing
        // across calls for the engine to see dt pass.
        time += dt;
        ticks->refresh(time);
        // Delivers events the refresh may have queued, so that a check right after tick() sees
        // their effect without a running event loop.
        QCoreApplication::sendPostedEvents();
    }
};

// Spans -1000 to 3000 on both axes, which covers the small boards, so visibility does not
// interfere where a test is about something else.
const CanvasRect wide{-1000, -1000, 4000, 4000};

// Counts a signal's emissions.
struct Emissions {
    int count = 0;
    template <typename Sender, typename Signal>
    Emissions(Sender* sender, Signal signal)
    {
        // The lambda captures this and the connection has no receiver object, so it lasts as long
        // as the sender. The counter must therefore stay at its address, and the sender must not
        // emit once the counter is gone.
        QObject::connect(sender, signal, [this] { ++count; });
    }
};

TEST(CanvasInteraction, EmptyBoardShowsAndHitsNothing)
{
    Engine e({});
    e.engine.updateViewport(wide, {});
    EXPECT_TRUE(e.engine.visibleIDs().isEmpty());
    EXPECT_FALSE(e.engine.hit({0, 0}).has_value());
}

// The list given to the constructor is not enough to show anything, not even an element at the
// origin; culling waits for updateViewport.
TEST(CanvasInteraction, NothingIsVisibleBeforeTheFirstViewport)
{
    Engine e({makeElement(0, 0, 10, 10)});
    EXPECT_TRUE(e.engine.visibleIDs().isEmpty());
}

TEST(CanvasInteraction, VisibilityCullsByVisualBoundsButKeepsSelectedAndMoving)
{
    const CanvasElement inside = makeElement(0, 0, 50, 50);
    const CanvasElement outside = makeElement(5000, 5000, 50, 50);
    const CanvasElement selectedFar = makeElement(-9000, 0, 50, 50);
    const CanvasElement movingFar = makeElement(0, 9000, 50, 50);
    // 200 x 20 turned upright: its box spans x 90..110, clear of the bounds.
    const CanvasElement turned = rotated(makeElement(0, 0, 200, 20), 90);
    // This pair straddles the angle at which an element starts to count as turned: 0.00005 degrees
    // is treated as upright, 0.0002 as rotated.
    const CanvasElement barely = rotated(makeElement(0, 30, 10, 10), 0.00005);
    const CanvasElement tilted = rotated(makeElement(0, 30, 10, 10), 0.0002);
    Engine e({inside, outside, selectedFar, movingFar, turned, barely, tilted});
    EXPECT_EQ(e.engine.rotatedIDs(), (QSet<QUuid>{turned.id, tilted.id}));

    // The view ends at y 15, so the two small cards at y 30..40 are out, and the turned card is
    // out although its unturned rectangle, x 0..200, would overlap. The far selected card stays in
    // purely because it is selected.
    e.engine.updateViewport({0, 0, 60, 15}, {selectedFar.id});
    QSet<QUuid> visible(e.engine.visibleIDs().begin(), e.engine.visibleIDs().end());
    EXPECT_EQ(visible, (QSet<QUuid>{inside.id, selectedFar.id}));

    e.engine.updateViewport({0, 0, 60, 60}, {selectedFar.id});
    // Starting a drag alone must bring movingFar in; no new viewport follows. The view is now 60
    // high, which also admits the two cards at y 30..40.
    e.engine.begin({inside, outside, selectedFar, movingFar, turned, barely, tilted}, {movingFar.id});
    visible = QSet<QUuid>(e.engine.visibleIDs().begin(), e.engine.visibleIDs().end());
    EXPECT_TRUE(visible.contains(movingFar.id));
    EXPECT_TRUE(visible.contains(barely.id));
    EXPECT_TRUE(visible.contains(tilted.id));
    EXPECT_FALSE(visible.contains(outside.id));
}

TEST(CanvasInteraction, HitTestEdgesAndRotation)
{
    const CanvasElement plain = makeElement(0, 0, 100, 50);
    // 100 x 20 centred at (350, 10), turned by 90 degrees: covers x 340..360, y -40..60.
    const CanvasElement turned = rotated(makeElement(300, 0, 100, 20), 90);
    Engine e({plain, turned});
    // Elements are half-open: a point on the left or top edge belongs to them, one on the right or
    // bottom edge does not, so cards that share an edge do not both claim it.
    struct Case {
        CanvasPoint point;
        std::optional<QUuid> hit;
    } cases[] = {
        {{0, 0}, plain.id},        // top-left corner: min edges are in
        {{0, 25}, plain.id},       // left edge
        {{50, 0}, plain.id},       // top edge
        {{100, 25}, std::nullopt}, // right edge is out
        {{50, 50}, std::nullopt},  // bottom edge is out
        {{350, -30}, turned.id},   // inside the turned shape, outside its rectangle
        {{320, 10}, std::nullopt}, // inside the rectangle, outside the turned shape
        {{390, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = e.engine.hit(c.point);
        EXPECT_EQ(got ? std::optional<QUuid>(got->id) : std::nullopt, c.hit) << c.point.x << "," << c.point.y;
    }
}

TEST(CanvasInteraction, StackingOrdersSelectedFirstThenZIndexThenIdText)
{
    // The two ids differ in their first digit, so by text 0... sorts below B..., which settles the
    // order of a and b at their common zIndex 5.
    const QUuid low = idFromText("{00000000-0000-0000-0000-00000000000A}");
    const QUuid high = idFromText("{B0000000-0000-0000-0000-000000000000}");
    const CanvasElement a = makeElement(0, 0, 100, 100, 5, high);
    const CanvasElement b = makeElement(0, 0, 100, 100, 5, low);
    const CanvasElement top = makeElement(0, 0, 100, 100, 20000);
    Engine e({a, b, top});

    e.engine.updateViewport(wide, {});
    // The visible list runs bottom to top, so its last entry is the one a hit in the shared area
    // returns.
    EXPECT_EQ(e.engine.visibleIDs(), (QList<QUuid>{b.id, a.id, top.id}));
    EXPECT_EQ(e.engine.hit({50, 50})->id, top.id);

    // A selected card lies above every unselected one, whatever their zIndex.
    e.engine.updateViewport(wide, {b.id});
    EXPECT_EQ(e.engine.visibleIDs(), (QList<QUuid>{a.id, top.id, b.id}));
    EXPECT_EQ(e.engine.hit({50, 50})->id, b.id);

    // With both selected, the selection no longer separates them and zIndex ties at 5, so the id
    // text decides; top, at 20000, is still below both.
    e.engine.updateViewport(wide, {a.id, b.id});
    EXPECT_EQ(e.engine.hit({50, 50})->id, a.id); // same zIndex: the larger id text wins
}

TEST(CanvasInteraction, ConfiguringTheSameListRebuildsNothing)
{
    const CanvasElement a = makeElement(0, 0, 100, 100);
    const CanvasElement b = makeElement(200, 0, 100, 100);
    Engine e({a, b});
    e.engine.updateViewport(wide, {});
    // Held across the configure calls below, to tell whether the engine keeps the same node for an
    // element or makes a new one.
    const auto node = e.engine.geometry(a);
    Emissions nodeSpy(node.get(), &CanvasGeometryNode::rectChanged);
    Emissions visibleSpy(&e.engine, &CanvasInteraction::visibleIDsChanged);
    Emissions elementsSpy(&e.engine, &CanvasInteraction::elementsChanged);
    e.engine.configure({a, b});
    EXPECT_EQ(nodeSpy.count, 0);
    EXPECT_EQ(visibleSpy.count, 0);
    // elementsChanged is emitted for each configure, even with an equal list, while the node and
    // visibility signals fire only on a real difference.
    EXPECT_EQ(elementsSpy.count, 1);
    EXPECT_EQ(e.engine.geometry(a), node);

    // A changed rectangle rebuilds: the node takes the new rectangle.
    e.engine.configure({moved(a, 10, 0), b});
    EXPECT_EQ(nodeSpy.count, 1);
    EXPECT_EQ(node->rect(), CanvasRect(10, 0, 100, 100));
    // Nodes of vanished elements go.
    e.engine.configure({b});
    // Once a has been dropped from the list, asking for its geometry gives a different node,
    // although the id and rectangle match those of the one held here.
    EXPECT_NE(e.engine.geometry(moved(a, 10, 0)), node);
}

// A drag board: the neighbour starts 20 units right of the dragged card, close enough to be
// pushed, while far sits 500 units below and stays out of the plan. Member order matters, since
// board copies the three cards and the engine is built from board.
class DragTest : public ::testing::Test {
protected:
    CanvasElement dragged = makeElement(0, 0, 100, 100);
    CanvasElement neighbour = makeElement(120, 0, 100, 100);
    CanvasElement far = makeElement(0, 600, 100, 100);
    QList<CanvasElement> board{dragged, neighbour, far};
    Engine e{board};

    void SetUp() override { e.engine.updateViewport(wide, {}); }
};

TEST_F(DragTest, UpdateBeforeBeginDoesNothing)
{
    bool committed = false;
    // The commit flag is set and a callback is given, yet without a begin() neither the callback
    // nor the clock may start.
    e.engine.update({{dragged.id, moved(dragged, 50, 0)}}, true, [&](const auto&) { committed = true; }, true);
    EXPECT_FALSE(committed);
    EXPECT_FALSE(e.engine.clock().isRunning());
}

// Follows one drag through its whole life: begin, updates, commit, the committed list coming back
// through configure, and the ticks that bring the nodes to rest.
TEST_F(DragTest, DragPushesCommitsEchoesAndSettles)
{
    const auto dragNode = e.engine.geometry(dragged);
    const auto pushedNode = e.engine.geometry(neighbour);
    e.engine.begin(board, {dragged.id});
    EXPECT_EQ(e.engine.moving(), QSet<QUuid>{dragged.id});

    // The first event's frame runs inside the event.
    e.engine.update({{dragged.id, moved(dragged, 30, 0)}}, false, {}, true);
    EXPECT_EQ(dragNode->rect().x, 30);
    EXPECT_TRUE(e.engine.clock().isRunning());
    for (int i = 0; i < 5; ++i)
        e.tick();
    e.engine.update({{dragged.id, moved(dragged, 50, 0)}}, false, {}, true);
    for (int i = 0; i < 5; ++i)
        e.tick();
    // Only a lower bound, because the neighbour is still on its way after these few frames and its
    // exact place depends on the animation.
    EXPECT_GT(pushedNode->rect().x, 120);

    CanvasInteraction::Layout committed;
    // The callback runs before update returns, which is why committed can be checked on the next
    // line. It carries final places, not the animated ones on screen.
    e.engine.update({{dragged.id, moved(dragged, 48, 0)}}, true,
                    [&](const CanvasInteraction::Layout& layout) { committed = layout; }, true);
    ASSERT_TRUE(committed.contains(dragged.id));
    EXPECT_EQ(committed.value(dragged.id).position, QPointF(48, 0));
    // The dragged card ends at 48 + 100 = 148 and the neighbour comes to rest 16 units further, at
    // 164. The far card was not displaced, so the layout leaves it out.
    EXPECT_EQ(committed.value(neighbour.id).position, QPointF(164, 0));
    EXPECT_FALSE(committed.contains(far.id));

    // The commit comes back as the next element list: still settling.
    QList<CanvasElement> next;
    // Cards missing from the layout fall back to their old state. The order of board is kept on
    // purpose: a reordered list would abandon the motion instead of letting it settle.
    for (const CanvasElement& el : board)
        next.push_back(committed.value(el.id, el));
    e.engine.configure(next);
    ASSERT_NE(e.engine.motion(), nullptr);
    EXPECT_TRUE(e.engine.expectedCommit().has_value());

    // Runs until the motion ends by itself; the cap of 300 ticks, five seconds of scripted time,
    // keeps a motion that fails to settle from looping forever.
    for (int i = 0; i < 300 && e.engine.motion(); ++i)
        e.tick();
    EXPECT_EQ(e.engine.motion(), nullptr);
    EXPECT_FALSE(e.engine.clock().isRunning());
    EXPECT_TRUE(e.engine.moving().isEmpty());
    EXPECT_EQ(dragNode->rect(), CanvasRect(48, 0, 100, 100));
    EXPECT_EQ(pushedNode->rect(), CanvasRect(164, 0, 100, 100));
    EXPECT_EQ(e.engine.index().rect(neighbour.id), CanvasRect(164, 0, 100, 100));
    // At the start x 140 lay on the neighbour, 120..220. Now the dragged card covers 48..148 and
    // the neighbour 164..264, so the hit test must be using the settled rectangles.
    ASSERT_TRUE(e.engine.hit({140, 50}).has_value());
    EXPECT_EQ(e.engine.hit({140, 50})->id, dragged.id);
    EXPECT_EQ(e.engine.hit({170, 50})->id, neighbour.id);
}

TEST_F(DragTest, ReorderedListAbandonsTheDragButZIndexChangesDoNot)
{
    e.engine.begin(board, {dragged.id});
    e.engine.update({{dragged.id, moved(dragged, 30, 0)}}, false, {}, true);

    // Same cards in the same order, only the stacking differs: the drag goes on, and the new
    // zIndex shows in the visible order at once.
    QList<CanvasElement> restacked = board;
    restacked[2].zIndex = -5;
    e.engine.configure(restacked);
    ASSERT_NE(e.engine.motion(), nullptr);
    EXPECT_EQ(e.engine.visibleIDs().front(), far.id);

    // The same three cards in another order end the drag without a commit, and the index goes back
    // to the rectangle from the list, x 0 rather than the dragged 30.
    e.engine.configure({board[1], board[0], board[2]});
    EXPECT_EQ(e.engine.motion(), nullptr);
    EXPECT_FALSE(e.engine.clock().isRunning());
    EXPECT_EQ(e.engine.index().rect(dragged.id), CanvasRect(0, 0, 100, 100));
}

TEST_F(DragTest, OverviewDuringADragShowsTheAffectedElements)
{
    e.engine.setOverviewEnabled(true);
    Emissions spy(&e.engine, &CanvasInteraction::activeOverviewIDsChanged);
    // Enabling what is already enabled must not emit again.
    e.engine.setOverviewEnabled(true);
    EXPECT_EQ(spy.count, 0);
    e.engine.setOverviewEnabled(false);

    e.engine.begin(board, {dragged.id});
    // At x 40 the dragged card reaches 140 and overlaps the neighbour at 120, so the plan affects
    // both but not far. The last argument is false, so no frame runs inside the update and the
    // test steps one itself.
    e.engine.update({{dragged.id, moved(dragged, 40, 0)}}, false, {}, false);
    e.engine.frame(1.0 / 60);
    e.engine.setOverviewEnabled(true);
    EXPECT_EQ(e.engine.activeOverviewIDs(), (QSet<QUuid>{dragged.id, neighbour.id}));
    EXPECT_EQ(e.engine.overview().rectangles.value(dragged.id), CanvasRect(40, 0, 100, 100));
    // Cancelling clears the overview's data even though the overview itself is still enabled.
    e.engine.cancel();
    EXPECT_TRUE(e.engine.activeOverviewIDs().isEmpty());
    EXPECT_TRUE(e.engine.overview().rectangles.isEmpty());
}

// A drag whose plan has touched at most 64 rectangles gets a frame inside
// each pointer event; beyond that, only the clock moves it.
TEST(CanvasInteraction, ImmediateFramesStopAbove64AffectedRectangles)
{
    // The dragged card counts too: 63 neighbours make 64 affected rectangles, still within the
    // limit, and 64 neighbours make 65.
    for (const int neighbours : {63, 64}) {
        QList<CanvasElement> row{makeElement(0, 0, 100, 100)};
        // A pitch of 116 leaves gaps of 16, the distance cards are held apart, so moving the first
        // card by 10 pushes each card in the row in turn.
        for (int k = 1; k <= neighbours; ++k)
            row.push_back(makeElement(116.0 * k, 0, 100, 100));
        Engine e(row);
        e.engine.updateViewport({0, 0, 100000, 200}, {});
        e.engine.begin(row, {row[0].id});
        e.engine.update({{row[0].id, moved(row[0], 10, 0)}}, false, {}, true);
        ASSERT_EQ(e.engine.motion()->planner().affected().size(), static_cast<std::size_t>(neighbours + 1));
        e.engine.update({{row[0].id, moved(row[0], 20, 0)}}, false, {}, true);
        // No tick is delivered here, so only frames inside the updates can move the card. Both
        // rows reach 10 with the first event; with the second, the row of 64 affected goes on to
        // 20 and the row of 65 stays at 10 until the clock would run.
        EXPECT_EQ(e.engine.index().rect(row[0].id)->x, neighbours == 63 ? 20 : 10) << neighbours;
    }
}

} // namespace

namespace {

// The hit test written out over every element, for comparison.
std::optional<QUuid> referenceHit(const QList<CanvasElement>& elements, const QSet<QUuid>& selection, CanvasPoint p)
{
    std::optional<QUuid> best;
    // Tuples compare field by field, which gives the stacking rule directly: selected over
    // unselected, then the larger zIndex, then the larger id text.
    std::tuple<bool, qint64, QString> bestKey;
    for (const CanvasElement& e : elements) {
        const CanvasRect r = canvasRectOf(e);
        // Turns the point back about the element's centre, then shifts it so that the unturned
        // top-left corner is the origin. For a 100 x 20 card centred at (350, 10) and turned by 90
        // degrees, the point (350, -30) has dx 0 and dy -40, which gives lx -40 + 50 = 10 and ly 0
        // + 10 = 10: inside.
        const double theta = -e.rotation * M_PI / 180;
        const double dx = p.x - r.midX(), dy = p.y - r.midY();
        const double lx = dx * std::cos(theta) - dy * std::sin(theta) + r.width / 2;
        const double ly = dx * std::sin(theta) + dy * std::cos(theta) + r.height / 2;
        if (!(lx >= 0 && lx < r.width && ly >= 0 && ly < r.height))
            continue;
        const auto key = std::make_tuple(selection.contains(e.id), e.zIndex, e.id.toString(QUuid::WithoutBraces).toUpper());
        // The test on best is needed for the first candidate: an unselected card with a negative
        // zIndex would lose against the default key of false, 0 and empty text.
        if (!best || bestKey < key) {
            best = e.id;
            bestKey = key;
        }
    }
    return best;
}

TEST(CanvasInteraction, HitTestMatchesAScanOfEveryElement)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> angle(-180, 180);
    std::uniform_int_distribution<int> z(0, 5);
    std::uniform_real_distribution<double> coordinate(-50, 1100);
    QList<CanvasElement> elements;
    for (int i = 0; i < 300; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 1000);
        CanvasElement e = makeElement(r.x, r.y, r.width, r.height, z(rng));
        // One card in three is turned, so upright and turned shapes overlap and compete for the
        // same points.
        if (i % 3 == 0)
            e.rotation = angle(rng);
        elements.push_back(e);
    }
    Engine e(elements);
    QSet<QUuid> selection{elements[4].id, elements[9].id};
    e.engine.updateViewport(wide, selection);
    std::vector<CanvasPoint> points;
    for (int i = 0; i < 3000; ++i)
        points.push_back({std::round(coordinate(rng)), std::round(coordinate(rng))});
    for (const CanvasElement& el : elements) {
        // Adds three corners of each upright card: the top-left one is inside, the other two lie
        // on the excluded right and bottom edges. Turned cards are skipped because their position
        // is not a corner of the shape they cover.
        if (el.rotation == 0) {
            points.push_back({el.position.x(), el.position.y()});
            points.push_back({el.position.x() + el.size.width(), el.position.y()});
            points.push_back({el.position.x(), el.position.y() + el.size.height()});
        }
    }
    for (const CanvasPoint& p : points) {
        const auto got = e.engine.hit(p);
        ASSERT_EQ(got ? std::optional<QUuid>(got->id) : std::nullopt, referenceHit(elements, selection, p))
            << p.x << "," << p.y;
    }
}

} // namespace

namespace {

// New element lists that drop, add and move elements: the engine's index,
// visible set and hit tests follow each list exactly.
TEST(CanvasInteraction, NewListsAddMoveAndRemoveElementsLikeAScan)
{
    std::mt19937 rng(23);
    QList<CanvasElement> pool;
    for (int i = 0; i < 200; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 2000);
        pool.push_back(makeElement(r.x, r.y, r.width, r.height));
    }
    Engine e({});
    const CanvasRect view{500, 500, 900, 700};
    // Set once and not repeated in the loop, so the visible set has to follow each configure by
    // itself.
    e.engine.updateViewport(view, {});
    std::bernoulli_distribution keep(0.7), move(0.2);
    std::uniform_real_distribution<double> jitter(-100, 100);
    for (int round = 0; round < 30; ++round) {
        QList<CanvasElement> list;
        // Taken by value: a shift applies to this round's list only, and a card dropped now can
        // return at its original place later.
        for (CanvasElement el : pool) {
            if (!keep(rng))
                continue;
            if (move(rng))
                el.position += QPointF(std::round(jitter(rng)), std::round(jitter(rng)));
            list.push_back(el);
        }
        e.engine.configure(list);

        QSet<QUuid> expectedVisible;
        for (const CanvasElement& el : list) {
            ASSERT_EQ(e.engine.index().rect(el.id), canvasRectOf(el));
            if (canvasRectOf(el).intersects(view))
                expectedVisible.insert(el.id);
        }
        // The loop above only proves that listed cards are present; the equal count shows that
        // dropped ones have left the index.
        EXPECT_EQ(e.engine.index().count(), list.size());
        EXPECT_EQ(QSet<QUuid>(e.engine.visibleIDs().begin(), e.engine.visibleIDs().end()), expectedVisible);
        for (int q = 0; q < 50; ++q) {
            const CanvasPoint p{std::round(std::uniform_real_distribution<double>(0, 2200)(rng)),
                                std::round(std::uniform_real_distribution<double>(0, 2200)(rng))};
            const auto got = e.engine.hit(p);
            ASSERT_EQ(got ? std::optional<QUuid>(got->id) : std::nullopt, referenceHit(list, {}, p));
        }
    }
}

// Lists that keep the indexed elements in place, moving some and appending
// others, update the index element by element: it must answer exactly as a
// scan of the true rectangles, and keep list positions as handles.
TEST(CanvasInteraction, MovesAndAppendsUpdateTheIndexLikeAScan)
{
    std::mt19937 rng(31);
    QList<CanvasElement> list;
    for (int i = 0; i < 300; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 3000);
        list.push_back(makeElement(r.x, r.y, r.width, r.height));
    }
    Engine e({});
    e.engine.configure(list);
    // Picks among the first 300 cards only; appended ones stay where they were added.
    std::uniform_int_distribution<int> pick(0, 299);
    std::uniform_real_distribution<double> jitter(-150, 150);
    for (int round = 0; round < 40; ++round) {
        for (int moves = 0; moves < 1 + round % 5; ++moves) {
            // A reference into the list, so shifts build up from round to round, unlike a board
            // drawn afresh. The same card may be picked more than once in a round.
            CanvasElement& element = list[pick(rng)];
            element.position += QPointF(std::round(jitter(rng)), std::round(jitter(rng)));
        }
        if (round % 4 == 0) {
            const CanvasRect r = enginetest::randomRect(rng, 3000);
            list.push_back(makeElement(r.x, r.y, r.width, r.height));
        }
        e.engine.configure(list);

        ASSERT_EQ(e.engine.index().count(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            // Since no card is removed or reordered, each handle must stay equal to the list
            // position, including those of the cards appended in every fourth round.
            ASSERT_EQ(e.engine.index().handle(list[i].id), std::optional<int>(static_cast<int>(i)));
            ASSERT_EQ(e.engine.index().rect(list[i].id), canvasRectOf(list[i]));
        }
        for (int q = 0; q < 20; ++q) {
            const CanvasRect probe = enginetest::randomRect(rng, 3000);
            QSet<QUuid> expected;
            for (const CanvasElement& element : list) {
                if (canvasRectOf(element).intersects(probe))
                    expected.insert(element.id);
            }
            ASSERT_EQ(e.engine.index().query(probe), expected);
        }
    }
}

} // namespace

namespace {

// A camera panning over a crowded board, with the selection changing now and
// then and the board handed over again in another order half way: after
// every step the visible list holds exactly what a scan finds, bottom
// first, matches an engine that sees that viewport fresh, and names the
// index handle of each element the viewport's query found.
TEST(CanvasInteraction, PanningKeepsTheVisibleOrderOfAFreshSort)
{
    std::mt19937 rng(47);
    std::uniform_int_distribution<int> depth(-50, 50);
    QList<CanvasElement> list;
    for (int i = 0; i < 600; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 4000);
        list.push_back(makeElement(r.x, r.y, r.width, r.height, depth(rng)));
    }
    Engine e(list);
    std::uniform_int_distribution<int> pick(0, 599);
    QSet<QUuid> selection;
    CanvasRect view{0, 0, 1200, 800};
    for (int step = 0; step < 60; ++step) {
        // The view goes forward 90 for ten steps and back 40 for ten, so it drifts right while
        // cards that left on one side come back in.
        view.x += step % 20 < 10 ? 90 : -40;
        view.y += step % 7 < 3 ? 55 : -20;
        if (step % 9 == 0)
            selection = {list[pick(rng)].id, list[pick(rng)].id};
        if (step == 30) {
            // Reversing changes the list position of the cards but none of their stacking keys, so
            // the visible order must come out the same while the handles have to be renewed.
            std::reverse(list.begin(), list.end());
            e.engine.configure(list);
        }
        e.engine.updateViewport(view, selection);

        QSet<QUuid> expected = selection;
        for (const CanvasElement& element : list) {
            if (canvasRectOf(element).intersects(view))
                expected.insert(element.id);
        }
        const QList<QUuid>& visible = e.engine.visibleIDs();
        ASSERT_EQ(QSet<QUuid>(visible.begin(), visible.end()), expected) << "step " << step;
        // Looks for a neighbouring pair that is not strictly ascending. Finding none proves the
        // order bottom to top and also that no id appears twice.
        ASSERT_TRUE(std::adjacent_find(visible.begin(), visible.end(), [&](const QUuid& a, const QUuid& b) {
            return !(e.engine.stackingKey(a) < e.engine.stackingKey(b));
        }) == visible.end()) << "step " << step;

        Engine fresh(list);
        fresh.engine.updateViewport(view, selection);
        ASSERT_EQ(visible, fresh.engine.visibleIDs()) << "step " << step;

        const std::vector<int>& handles = e.engine.visibleHandles();
        ASSERT_EQ(handles.size(), static_cast<std::size_t>(visible.size())) << "step " << step;
        for (qsizetype i = 0; i < visible.size(); ++i) {
            const int handle = handles[static_cast<std::size_t>(i)];
            // -1 marks a visible card that the viewport's query did not find. Nothing is dragged
            // here, so the selection is the only reason left for such a card to be shown.
            if (handle == -1)
                ASSERT_TRUE(selection.contains(visible[i])) << "step " << step;
            else
                ASSERT_EQ(e.engine.index().id(handle), visible[i]) << "step " << step;
        }
    }
}

} // namespace

namespace {

// The box a turned element covers, as the culling sees it.
CanvasRect turnedBox(const CanvasElement& element)
{
    const CanvasRect r = canvasRectOf(element);
    // At or below this angle the plain rectangle is used, in line with the engine, which does not
    // count a turn of 0.00005 degrees as rotation.
    if (std::abs(element.rotation) <= 0.0001)
        return r;
    const double theta = element.rotation * M_PI / 180;
    const double w = r.width, h = r.height;
    // Each side of the box adds the projections of both edges. A 200 x 20 card turned by 90
    // degrees gives a box 20 wide and 200 high about the same centre: from (0, 0) it becomes x
    // 90..110, y -90..110.
    const double bw = std::abs(w * std::cos(theta)) + std::abs(h * std::sin(theta));
    const double bh = std::abs(w * std::sin(theta)) + std::abs(h * std::cos(theta));
    return {r.midX() - bw / 2, r.midY() - bh / 2, bw, bh};
}

// Small camera steps over a crowded board with turned elements and tied
// stacking, a fixed selection, a drag that starts and is abandoned far off
// screen, and a change of zoom: after every step the visible list is what a
// scan finds, in the order of an engine that sees the viewport fresh, and
// the largest on-screen count is the largest a scan of each step counted.
TEST(CanvasInteraction, SmallCameraStepsFollowTheBoardLikeAScan)
{
    std::mt19937 rng(53);
    std::uniform_int_distribution<int> depth(-3, 3);
    std::uniform_real_distribution<double> angle(-80, 80);
    QList<CanvasElement> list;
    for (int i = 0; i < 800; ++i) {
        const CanvasRect r = enginetest::randomRect(rng, 6000);
        // Only seven depths for 800 cards, so ties are common and the id text often has to decide
        // the order.
        CanvasElement element = makeElement(r.x, r.y, r.width, r.height, depth(rng));
        if (i % 5 == 0)
            element.rotation = angle(rng);
        list.push_back(element);
    }
    const CanvasElement farAway = makeElement(-20000, -20000, 40, 40);
    list.push_back(farAway);
    Engine e(list);
    const QSet<QUuid> selection{list[3].id, list[400].id};
    CanvasRect screen{1000, 1000, 1600, 1000};
    double margin = 160;
    int largestOnScreen = 0;
    struct Step {
        double dx, dy;
    };
    const std::vector<Step> pattern{{7, 0}, {0, -13}, {-31, 22}, {60, 60}, {-3, 0}, {0, 0.5}, {45, -12}};
    QList<QUuid> before;
    quint64 serialBefore = e.engine.visibleSerial();
    int steps = 0;
    for (int step = 0; step < 70; ++step) {
        const Step s = pattern[static_cast<std::size_t>(step) % pattern.size()];
        // The sideways steps reverse after half the run, so the camera passes back over cards it
        // has left; the vertical drift goes on unchanged.
        screen = screen.translated(s.dx * (step < 35 ? 1 : -1), s.dy);
        if (step == 20)
            e.engine.begin(list, {farAway.id});
        if (step == 22)
            e.engine.cancel();
        // Width and height grow by 1.25 and the origin moves to 0.625 of the old size from the
        // centre, half of 1.25, so the centre stays put. The margin scales along, from 160 to 200.
        if (step == 50) {
            // Zoomed out by a quarter around the centre.
            screen = CanvasRect(screen.midX() - screen.width * 0.625, screen.midY() - screen.height * 0.625,
                screen.width * 1.25, screen.height * 1.25);
            margin *= 1.25;
        }
        const CanvasRect bounds = screen.grownBy(margin);
        e.engine.updateViewport(bounds, selection, screen);

        QSet<QUuid> expected = selection;
        expected.unite(e.engine.moving());
        int onScreen = 0;
        for (const CanvasElement& element : list) {
            if (turnedBox(element).intersects(bounds))
                expected.insert(element.id);
            // Counts against the screen without the margin and with the unturned rectangle, unlike
            // the visible set above, which uses the grown bounds and the turned box.
            onScreen += canvasRectOf(element).intersects(screen);
        }
        largestOnScreen = std::max(largestOnScreen, onScreen);
        const QList<QUuid>& visible = e.engine.visibleIDs();
        ASSERT_EQ(QSet<QUuid>(visible.begin(), visible.end()), expected) << "step " << step;
        // The drag begins before the viewport update of step 20 and is cancelled before that of
        // step 22, so the far card shows in exactly these two steps.
        ASSERT_EQ(visible.contains(farAway.id), step == 20 || step == 21) << "step " << step;
        // A running maximum: it must not fall when the camera reaches an emptier part of the
        // board.
        ASSERT_EQ(e.engine.maxVisibleCount(), largestOnScreen) << "step " << step;
        // A fresh engine knows of no drag and would leave out the moving card, so the comparison
        // waits until the motion is over.
        if (!e.engine.motion()) {
            Engine fresh(list);
            fresh.engine.updateViewport(bounds, selection, screen);
            ASSERT_EQ(visible, fresh.engine.visibleIDs()) << "step " << step;
        }
        const std::vector<int>& handles = e.engine.visibleHandles();
        ASSERT_EQ(handles.size(), static_cast<std::size_t>(visible.size())) << "step " << step;
        for (qsizetype i = 0; i < visible.size(); ++i) {
            const int handle = handles[static_cast<std::size_t>(i)];
            if (handle != -1) {
                ASSERT_EQ(e.engine.index().id(handle), visible[i]) << "step " << step;
            }
        }
        // A change told as a step is exactly the old list without what
        // left and with what entered, the order of the rest kept.
        if (e.engine.visibleSerial() == serialBefore) {
            ASSERT_EQ(visible, before) << "step " << step;
        } else if (const auto& told = e.engine.visibleStep()) {
            // A step applies only to the list it started from, so its from has to be the serial
            // seen after the previous viewport.
            ASSERT_EQ(told->from, serialBefore) << "step " << step;
            QSet<QUuid> left, entered;
            // Handles can be turned into ids after the change because the board's list stays the
            // same throughout the loop.
            for (int h : told->left)
                left.insert(e.engine.index().id(h));
            for (int h : told->entered)
                entered.insert(e.engine.index().id(h));
            QList<QUuid> kept;
            for (const QUuid& id : before) {
                if (!left.contains(id))
                    kept.push_back(id);
            }
            QList<QUuid> stayed;
            for (const QUuid& id : visible) {
                if (!entered.contains(id))
                    stayed.push_back(id);
            }
            ASSERT_EQ(kept, stayed) << "step " << step;
            // The sizes add up only if each id reported as entered really is in the new list; the
            // next line asks the same of the ids that left and the old list. Without this, stray
            // ids in either set would go unnoticed.
            ASSERT_EQ(stayed.size() + entered.size(), visible.size()) << "step " << step;
            ASSERT_EQ(kept.size() + left.size(), before.size()) << "step " << step;
            ++steps;
        }
        before = visible;
        serialBefore = e.engine.visibleSerial();
    }
    // Guards against an empty success: an engine that described no change as a step would skip the
    // checks above altogether.
    EXPECT_GT(steps, 20);
}

// A step that brings no element in or out publishes nothing.
TEST(CanvasInteraction, AStepThatChangesNoCardPublishesNothing)
{
    const CanvasElement a = makeElement(0, 0, 100, 100);
    const CanvasElement b = makeElement(500, 0, 100, 100);
    Engine e({a, b});
    e.engine.updateViewport({-50, -50, 300, 300}, {});
    ASSERT_EQ(e.engine.visibleIDs(), QList<QUuid>{a.id});
    Emissions spy(&e.engine, &CanvasInteraction::visibleIDsChanged);
    // These views end at x 260 and 270, well short of the second card at 500, and still cover the
    // first, so moving the bounds alone must not emit.
    e.engine.updateViewport({-40, -50, 300, 300}, {});
    e.engine.updateViewport({-30, -45, 300, 300}, {});
    EXPECT_EQ(spy.count, 0);
    // Touching the next element's edge brings it in; touching the first's
    // keeps it.
    e.engine.updateViewport({100, -45, 400, 300}, {});
    EXPECT_EQ(spy.count, 1);
    EXPECT_EQ(QSet<QUuid>(e.engine.visibleIDs().begin(), e.engine.visibleIDs().end()), (QSet<QUuid>{a.id, b.id}));
}

} // namespace
