// Which elements show pins, how annotations group into pins, which video
// annotations show at a moment, and where the floating note goes.

#include "annotations/annotation_pins.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

using namespace AnnotationPins;

// The body repeats n as text, so the tests can compute a position from it or list results as plain
// numbers. The id comes from n too, so numbered(7).id finds the same annotation in any list built
// here.
ElementAnnotation numbered(int n, std::optional<double> time = std::nullopt)
{
    ElementAnnotation a;
    a.id = QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
    a.body = QString::number(n);
    a.anchor.time = time;
    return a;
}

QList<ElementAnnotation> numberedList(int count)
{
    QList<ElementAnnotation> list;
    for (int i = 0; i < count; ++i)
        list.append(numbered(i));
    return list;
}

TEST(AnnotationPins, CellKeys)
{
    const struct {
        QPointF point;
        std::optional<QString> key;
    } cases[] = {
        { { 3 * 32 + 1, -40 }, QStringLiteral("3:-1") },
        { { -31.9, 31.9 }, QStringLiteral("0:0") },
        { { 63, 0 }, QStringLiteral("1:0") },
        { { 65, 0 }, QStringLiteral("2:0") },
        { { std::numeric_limits<double>::quiet_NaN(), 0 }, std::nullopt },
        { { std::numeric_limits<double>::infinity(), 0 }, std::nullopt },
        { { 1e300, 5 }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cellKey(c.point), c.key) << c.point.x() << "," << c.point.y();
}

TEST(AnnotationPins, GroupsByCellInTextOrder)
{
    // Points chosen per annotation: cells 10:0, 2:0, 2:0, -1:0, and one with no cell.
    const QList<ElementAnnotation> list = numberedList(5);
    // By the division above, 65 and 75 both fall in column 2 and share a pin, while 325 falls in
    // column 10 and -40 in column -1.
    const QHash<QUuid, QPointF> points { { list[0].id, { 10 * 32 + 5, 5 } }, { list[1].id, { 2 * 32 + 1, 1 } },
        { list[2].id, { 2 * 32 + 11, 1 } }, { list[3].id, { -40, 3 } },
        { list[4].id, { std::numeric_limits<double>::infinity(), 0 } } };
    const auto pointOf = [&](const ElementAnnotation& a) { return points.value(a.id); };

    // Pins are ordered by the text of their keys, where "-" sorts before digits and "10:0" before
    // "2:0". The order is not numeric, and annotations without a cell follow after all the others.
    const QList<Group> groups = grouped(list, std::nullopt, false, 200, pointOf);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0], (Group { list[3] }));           // -1:0
    EXPECT_EQ(groups[1], (Group { list[0] }));           // 10:0 before 2:0
    EXPECT_EQ(groups[2], (Group { list[1], list[2] }));  // 2:0, counted
    EXPECT_EQ(groups[3], (Group { list[4] }));           // no cell: its own pin

    // The open annotation keeps its own first pin and never merges.
    const QList<Group> open = grouped(list, list[2].id, false, 200, pointOf);
    EXPECT_EQ(open[0], (Group { list[2] }));
    EXPECT_EQ(open[2], (Group { list[0] }));
    EXPECT_EQ(open[3], (Group { list[1] }));
}

TEST(AnnotationPins, MergesAboveShareOrInOverview)
{
    // Steps of 100 are wider than a 32-point cell, so no two of these share one. Any merging below
    // comes from the count or the overview, not from the positions.
    const auto apart = [](const ElementAnnotation& a) { return QPointF(a.body.toInt() * 100.0, 0); };
    const struct {
        int count;
        int budget;
        // An overview merges even three annotations. Otherwise the rows fit a limit of 40 or the
        // budget, whichever is smaller, and reaching the limit exactly still keeps separate pins.
        bool overview;
        qsizetype pins;
    } cases[] = {
        { 41, 200, false, 1 }, { 40, 200, false, 40 }, { 28, 28, false, 28 }, { 29, 28, false, 1 },
        { 3, 200, true, 1 },
    };
    for (const auto& c : cases) {
        const QList<Group> groups = grouped(numberedList(c.count), std::nullopt, c.overview, c.budget, apart);
        EXPECT_EQ(groups.size(), c.pins) << c.count << " at budget " << c.budget;
    }
    // The open annotation counts towards the limit although it keeps its own pin. The other 40
    // alone would have stayed apart, but 41 in total merges them.
    const QList<Group> withOpen = grouped(numberedList(41), numbered(7).id, false, 200, apart);
    ASSERT_EQ(withOpen.size(), 2);
    EXPECT_EQ(withOpen[1].size(), 40);
}

// The 200 pins are shared by whole division: 200 / 3 gives 66 and 200 / 7 gives 28. With no owners
// the budget stays 200 instead of dividing by zero, and beyond 200 owners each still gets one.
TEST(AnnotationPins, Budgets)
{
    const std::pair<qsizetype, int> cases[] = { { 0, 200 }, { 1, 200 }, { 2, 100 }, { 3, 66 }, { 7, 28 }, { 101, 1 },
        { 200, 1 }, { 201, 1 } };
    for (const auto& [owners, budget] : cases)
        EXPECT_EQ(pinBudget(owners), budget) << owners;
}

TEST(AnnotationPins, OwnersPutTheDraftFirstAndCapAt200)
{
    QHash<QUuid, CanvasElement> elements;
    QList<QUuid> visible;
    for (int i = 0; i < 250; ++i) {
        CanvasElement e;
        // One annotation makes the element an owner. Elements are keyed by their own ids, so these
        // must be distinct for all 250 to be in the table.
        e.annotations = { numbered(i) };
        elements.insert(e.id, e);
        visible.append(e.id);
    }
    CanvasElement bare; // no annotations
    elements.insert(bare.id, bare);
    // After both prepends the unknown id is at index 0 and the bare element at 1, so real owners
    // start at index 2. Neither of the two uses up a place under the cap.
    visible.prepend(bare.id);
    visible.prepend(QUuid::createUuid()); // not in the table

    QList<CanvasElement> owners = annotatedOwners(std::nullopt, visible, elements);
    ASSERT_EQ(owners.size(), 200);
    EXPECT_EQ(owners.first().id, visible[2]);
    // 200 owners starting at index 2 end at 201.
    EXPECT_EQ(owners.last().id, visible[201]);

    const QUuid draft = visible[230];
    owners = annotatedOwners(draft, visible, elements);
    ASSERT_EQ(owners.size(), 200);
    EXPECT_EQ(owners.first().id, draft);
    // The draft's element takes one of the 200 places, so the list in visible order ends one
    // earlier, at 200.
    EXPECT_EQ(owners.last().id, visible[200]);

    // Being the draft's element isn't enough: without annotations it has no pins to show.
    EXPECT_TRUE(annotatedOwners(bare.id, { bare.id }, elements).isEmpty());
    EXPECT_TRUE(annotatedOwners(std::nullopt, {}, elements).isEmpty());
}

TEST(AnnotationPins, VideoMomentsWithinAQuarterSecond)
{
    // The third annotation has no time and so shows at every moment. The quarters are exact in
    // binary, so 2.75 tests the edge itself: it is 0.25 from both 2.5 and 3.0, and both show. At
    // 2.74 the distance to 3.0 is 0.26 and that one drops out.
    const QList<ElementAnnotation> list { numbered(1, 3.0), numbered(2, 10.0), numbered(3), numbered(4, 2.5) };
    const struct {
        double time;
        std::optional<QUuid> draft;
        QList<int> shown;
    } cases[] = {
        { 2.8, std::nullopt, { 1, 3 } },
        { 2.75, std::nullopt, { 1, 3, 4 } }, // exactly a quarter second either side
        { 2.74, std::nullopt, { 3, 4 } },
        { 2.74, numbered(2).id, { 2, 3, 4 } }, // the draft's annotation at any time
        { 10.25, std::nullopt, { 2, 3 } },
    };
    for (const auto& c : cases) {
        QList<int> shown;
        for (const ElementAnnotation& a : videoPassing(list, c.time, c.draft))
            shown.append(a.body.toInt());
        EXPECT_EQ(shown, c.shown) << c.time;
    }
}

// A note normally sits right of its anchor: 500 + 14 + 220 / 2 = 624. Near the right edge it flips
// to the left, 900 - 124 = 776. The width shrinks to the viewport less 24, as 200 gives 176, but
// not below 120. Centres keep a margin of 12, so 122 high at the top gives 12 + 61 = 73. When a
// note is taller than the viewport its top edge wins: 12 + 188 / 2 = 106.
TEST(AnnotationPins, NotePlacement)
{
    const struct {
        QSizeF viewport;
        QPointF anchor;
        bool editing;
        double textHeight;
        bool matches;
        bool error;
        double width;
        double height;
        QPointF centre;
    } cases[] = {
        { { 1000, 800 }, { 500, 300 }, false, 20, true, false, 220, 40, { 624, 300 } },
        { { 1000, 800 }, { 900, 40 }, false, 20, true, false, 220, 40, { 776, 40 } },
        { { 1000, 800 }, { 900, 40 }, true, 20, true, false, 220, 122, { 776, 73 } },
        { { 200, 800 }, { 50, 300 }, false, 20, true, false, 176, 40, { 100, 300 } },
        { { 100, 800 }, { 10, 300 }, false, 20, true, false, 120, 40, { 28, 300 } },
        { { 1000, 150 }, { 500, 140 }, true, 20, false, true, 220, 188, { 624, 106 } },
    };
    for (const auto& c : cases) {
        const NotePlacement p = placeNote(c.viewport, c.anchor, c.editing, c.textHeight, c.matches, c.error);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.estimatedHeight, c.height);
        EXPECT_EQ(p.centre, c.centre) << c.viewport.width() << "x" << c.viewport.height();
    }
    EXPECT_EQ(noteTextHeight(18), 20);
    EXPECT_EQ(noteTextHeight(57.2), 60);
    // Long text stops at 112, so the note can't grow without limit.
    EXPECT_EQ(noteTextHeight(500), 112);
}

} // namespace
} // namespace quorvel
