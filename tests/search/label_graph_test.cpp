/*
 * Checks how text records on a board become labels for other records, and how records are gathered
 * into clusters. ReferenceLabelGraph decides which records are labels, weighs a label against a
 * target by placement and returns edges; ReferenceClusterer takes the same records with those
 * edges and returns titled, arranged clusters. Most tests pin single rules with hand-placed
 * rectangles. The last one generates boards and compares the edges with those of a plain double
 * loop built on the same isLabel and association calls.
 */
#include "search/placed_records.h"
#include "search/signals/reference_clusterer.h"
#include "search/signals/reference_label_graph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;

namespace {

using placed_records::kBoard;
using placed_records::rect;

} // namespace

TEST(LabelGraph, AssociationWeightsByPlacement)
{
    // Rectangles are x, y, width, height. In the first case the label ends at y 40 and the target
    // starts at 140, so a gap of 100 gives exp(-100/200). In the second the target lies 50 to the
    // right, giving exp(-50/200), and standing beside the label costs a further factor of 0.9. The
    // third target is off in both directions and gets nothing. A label containing its target gives
    // 0.95 at 1000 by 1000, but no edge at 2100 by 2000.
    const struct {
        ReferenceRecord label;
        ReferenceRecord target;
        double weight; // 0: no edge
        const char* relation;
    } cases[] = {
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 200, 40, QStringLiteral("L")), rect(QStringLiteral("bbbbbbbb"), 0, 140, 200, 200), std::exp(-0.5), "Nearby label"},
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 100, 40, QStringLiteral("L")), rect(QStringLiteral("bbbbbbbb"), 150, 0, 200, 200), 0.9 * std::exp(-0.25), "Nearby label"},
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 50, 20, QStringLiteral("L")), rect(QStringLiteral("bbbbbbbb"), 100, 100, 200, 200), 0, ""},
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 1000, 1000, QStringLiteral("L")), rect(QStringLiteral("bbbbbbbb"), 100, 100, 500, 500), 0.95, "Inside label region"},
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 2100, 2000, QStringLiteral("L")), rect(QStringLiteral("bbbbbbbb"), 100, 100, 500, 500), 0, ""},
    };
    for (const auto& c : cases) {
        const auto result = ReferenceLabelGraph::association(c.label, c.target);
        if (c.weight == 0) {
            EXPECT_FALSE(result);
            continue;
        }
        // Must stop the test here, because the next lines dereference the optional.
        ASSERT_TRUE(result);
        EXPECT_NEAR(result->first, c.weight, 1e-9);
        EXPECT_EQ(result->second, QString::fromLatin1(c.relation));
    }
}

// The nearby label stands where the first case above earns exp(-0.5) for the same target, yet the
// member's one edge goes to a heading thousands of units away: a shared section replaces the
// placement edge.
TEST(LabelGraph, SectionHeadingsWinOverProximity)
{
    ReferenceRecord heading = rect(QStringLiteral("aaaaaaaa"), 5000, 5000, 200, 40, QStringLiteral("Moodboard"));
    // Differs from the heading's text by a leading space and by case; the match has to ignore
    // both.
    heading.fields.insert(QStringLiteral("quorvel.section"), QStringLiteral(" moodboard"));
    ReferenceRecord nearby = rect(QStringLiteral("cccccccc"), 0, 0, 200, 40, QStringLiteral("Other"));
    ReferenceRecord member = rect(QStringLiteral("bbbbbbbb"), 0, 140, 200, 200);
    member.fields.insert(QStringLiteral("quorvel.section"), QStringLiteral("Moodboard"));
    const QList<ReferenceLabelGraph::Edge> edges = ReferenceLabelGraph::edges({heading, nearby, member});
    ASSERT_EQ(edges.size(), 1);
    EXPECT_EQ(edges[0].relation, QStringLiteral("Section"));
    EXPECT_EQ(edges[0].label, heading.id());
    EXPECT_FALSE(ReferenceLabelGraph::isLabel(rect(QStringLiteral("dddddddd"), 0, 0, 1, 1, QString(161, QLatin1Char('x')))));
}

// A short note the AI put in a section under another name is one of the
// section's items, tied to its heading, and labels nothing itself; the same
// note without the section, or named like it, is a label as before.
TEST(LabelGraph, AShortNoteInANamedSectionIsAMemberNotALabel)
{
    const auto inSection = [](ReferenceRecord record, const QString& section) {
        record.fields.insert(QStringLiteral("quorvel.section"), section);
        return record;
    };
    ReferenceRecord heading = inSection(rect(QStringLiteral("aaaaaaaa"), 0, 0, 600, 40, QStringLiteral("Words")), QStringLiteral("Words"));
    ReferenceRecord note = inSection(rect(QStringLiteral("bbbbbbbb"), 0, 60, 200, 120, QStringLiteral("quiet warm paper")), QStringLiteral("words "));
    ReferenceRecord picture = inSection(rect(QStringLiteral("cccccccc"), 0, 200, 200, 200), QStringLiteral("Words"));
    EXPECT_TRUE(ReferenceLabelGraph::isLabel(heading));
    EXPECT_FALSE(ReferenceLabelGraph::isLabel(note));
    EXPECT_TRUE(ReferenceLabelGraph::isLabel(rect(QStringLiteral("bbbbbbbb"), 0, 60, 200, 120, QStringLiteral("quiet warm paper"))));
    EXPECT_TRUE(ReferenceLabelGraph::isLabel(inSection(rect(QStringLiteral("dddddddd"), 0, 0, 9, 9, QStringLiteral(" Words")), QStringLiteral("words"))));

    const QList<ReferenceLabelGraph::Edge> edges = ReferenceLabelGraph::edges({heading, note, picture});
    ASSERT_EQ(edges.size(), 2);
    for (const ReferenceLabelGraph::Edge& edge : edges) {
        EXPECT_EQ(edge.label, heading.id());
        EXPECT_EQ(edge.relation, QStringLiteral("Section"));
    }
    const QList<ReferenceCluster> clusters = ReferenceClusterer::clusters({heading, note, picture}, edges, 0.8, 2);
    ASSERT_EQ(clusters.size(), 1);
    EXPECT_EQ(clusters[0].title, QStringLiteral("Words"));
    // Three records go in and two are members: the heading supplies the title instead of being
    // counted.
    EXPECT_EQ(clusters[0].memberIDs.size(), 2);
}

TEST(Clusterer, GroupsRowsAndNamesArrangements)
{
    // The gap between the squares is 300 - 200 = 100, which joins them. Further down the second
    // square starts at 650, and a gap of 450 leaves each in its own cluster.
    const QList<ReferenceCluster> row = ReferenceClusterer::clusters(
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 200, 200), rect(QStringLiteral("bbbbbbbb"), 300, 0, 200, 200)}, {}, 0.8, 2);
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0].arrangement, QStringLiteral("row"));
    EXPECT_EQ(row[0].id, QStringLiteral("cluster:AAAAAAAA-0000-4000-8000-000000000000"));
    const QList<ReferenceCluster> apart = ReferenceClusterer::clusters(
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 200, 200), rect(QStringLiteral("bbbbbbbb"), 650, 0, 200, 200)}, {}, 0.8, 2);
    EXPECT_EQ(apart.size(), 2);
    // Each point is the top left corner of a 100 by 100 square, so the cases differ only in
    // offsets. A drift of 10 still makes a row, while squares 20 apart overlap on 80 by 80, or 64
    // percent of their area, and make a stack.
    auto arrangement = [](const QList<QPointF>& origins) {
        QList<QRectF> rects;
        for (const QPointF& p : origins)
            rects.append(QRectF(p, QSizeF(100, 100)));
        return ReferenceClusterer::arrangement(rects);
    };
    EXPECT_EQ(arrangement({{0, 0}, {150, 10}, {300, 0}}), QStringLiteral("row"));
    EXPECT_EQ(arrangement({{0, 0}, {0, 150}, {0, 300}}), QStringLiteral("column"));
    EXPECT_EQ(arrangement({{0, 0}, {150, 0}, {0, 150}, {150, 150}}), QStringLiteral("grid"));
    EXPECT_EQ(arrangement({{0, 0}, {150, 100}, {300, 250}}), QStringLiteral("scattered"));
    EXPECT_EQ(arrangement({{0, 0}, {20, 20}}), QStringLiteral("stack"));
}

TEST(Clusterer, HeroNeedsOneAndAHalfTimesTheArea)
{
    // The areas are 160000 and 40000, a ratio of 4, and the hero is expected first among both the
    // members and the placements.
    const QList<ReferenceCluster> clusters = ReferenceClusterer::clusters(
        {rect(QStringLiteral("aaaaaaaa"), 0, 0, 400, 400), rect(QStringLiteral("bbbbbbbb"), 450, 0, 200, 200)}, {}, 0.8, 2);
    ASSERT_EQ(clusters.size(), 1);
    EXPECT_EQ(clusters[0].heroID, clusters[0].memberIDs.first());
    EXPECT_EQ(clusters[0].placements.first().role, QStringLiteral("hero"));
}

namespace {

// Every label against every record, straight from the rules: the edges a
// board must get however its neighbours are looked up.
QList<ReferenceLabelGraph::Edge> edgesByScanningAllPairs(const QList<ReferenceRecord>& records)
{
    QList<int> labels, others;
    QSet<QUuid> seen;
    for (int i = 0; i < records.size(); ++i) {
        if (ReferenceLabelGraph::isLabel(records[i]))
            labels.append(i);
        // A repeated element is a target once, at its first index, so it cannot take two of a
        // label's places.
        if (!seen.contains(records[i].elementID)) {
            seen.insert(records[i].elementID);
            others.append(i);
        }
    }
    if (labels.isEmpty())
        return {};
    QHash<QString, ReferenceLabelGraph::Edge> best;
    for (int li : labels) {
        QList<ReferenceLabelGraph::Edge> found;
        for (int ri : others) {
            if (records[ri].id() == records[li].id() || labels.contains(ri))
                continue;
            if (const auto association = ReferenceLabelGraph::association(records[li], records[ri]))
                found.append({kBoard, records[li].id(), records[ri].id(), association->first, association->second});
        }
        // Ties are broken by reference id, so that the cut below keeps the same edges on each run.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.weight != b.weight ? a.weight > b.weight : codePointLess(a.reference, b.reference);
        });
        // The cut to 64 targets per label comes before the choice of the best label per target. A
        // target that a label drops here can still be won by another label, even one with a lower
        // weight.
        found = found.mid(0, 64);
        for (const auto& edge : std::as_const(found)) {
            auto it = best.find(edge.reference);
            if (it == best.end())
                best.insert(edge.reference, edge);
            else if (edge.weight > it->weight || (edge.weight == it->weight && codePointLess(edge.label, it->label)))
                *it = edge;
        }
    }
    // Inserted last so that explicit edges overwrite whatever placement chose for the same
    // reference.
    for (const auto& edge : ReferenceLabelGraph::explicitEdges(records))
        best.insert(edge.reference, edge);
    // A hash has no dependable order; sorting by reference lets the test compare the two lists
    // index by index.
    QList<ReferenceLabelGraph::Edge> result = best.values();
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return codePointLess(a.reference, b.reference); });
    return result;
}

} // namespace

TEST(LabelGraph, IndexedLookupGivesTheEdgesOfAScanOfAllPairs)
{
    // Boards from mostly labels to mostly pictures, crowded and sparse, with
    // sections and a repeated element.
    const struct {
        int count;
        int labelsInTen;
        double spread;
    } boards[] = {{300, 9, 3000}, {300, 5, 6000}, {400, 1, 4000}, {200, 10, 1500}, {250, 3, 20000}};
    // A fixed seed that runs on from board to board. The low bits of such a generator repeat after
    // short periods, hence the shift by 8 before the remainder.
    quint32 seed = 7;
    const auto next = [&seed](quint32 below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (const auto& board : boards) {
        QList<ReferenceRecord> records;
        for (int i = 0; i < board.count; ++i) {
            const bool label = int(next(10)) < board.labelsInTen;
            std::optional<QString> text;
            if (label)
                text = QStringLiteral("note%1 word word").arg(i);
            ReferenceRecord r = rect(QStringLiteral("%1").arg(i + 1, 8, 10, QLatin1Char('0')), next(quint32(board.spread)),
                                     next(quint32(board.spread)), 40 + next(400), 30 + next(300), text);
            // Sections and the texts set below draw on the same three names, so a record's text
            // can match its own section, name another one, or stand without any.
            if (next(8) == 0)
                r.fields.insert(QStringLiteral("quorvel.section"), QStringLiteral("Section %1").arg(next(3)));
            if (next(10) == 0)
                r.canvasText = QStringLiteral("Section %1").arg(next(3));
            records.append(r);
        }
        // The same element again, which must not add a second edge.
        records.append(records[3]);
        const QList<ReferenceLabelGraph::Edge> expected = edgesByScanningAllPairs(records);
        const QList<ReferenceLabelGraph::Edge> edges = ReferenceLabelGraph::edges(records);
        // The loop indexes both lists, so a difference in size has to end the test.
        ASSERT_EQ(edges.size(), expected.size()) << board.count << " records, " << board.labelsInTen << " labels in ten";
        for (qsizetype i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i].label, expected[i].label);
            EXPECT_EQ(edges[i].reference, expected[i].reference);
            // Compared exactly: the lookup may skip pairs, but must not approximate a weight.
            EXPECT_EQ(edges[i].weight, expected[i].weight);
            EXPECT_EQ(edges[i].relation, expected[i].relation);
        }
        // Without this, two empty lists would pass as agreement.
        EXPECT_FALSE(expected.isEmpty());
    }
}
