// The colour boxes: a reference's near colour points share one box, every
// colour search answers as it would with a box for each point, and the grid
// the boxes are filed by loses none of them at the edges of its cells.
#include "search_test_support.h"

#include "search/index/colour_box_grid.h"
#include "search/index/reference_index.h"

#include "colour/reference_color_descriptor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace quorvel;

namespace {

const QUuid kBoxBoard = QUuid(QStringLiteral("{55555555-5555-4555-8555-555555555555}"));

QString hexOf(int red, int green, int blue)
{
    return QString::asprintf("#%02X%02X%02X", red, green, blue);
}

// Pictures measured as the palette sampler measures them: a signature from
// samples of every region, in a few tones of their own with some spread,
// and the exact colours of their palette.
QList<ReferenceRecord> measuredPictures()
{
    std::mt19937 random(71);
    std::uniform_int_distribution<int> base(0, 255);
    std::uniform_int_distribution<int> spread(-24, 24);
    std::uniform_real_distribution<double> weight(1.0, 30.0);
    const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    QList<ReferenceRecord> records;
    for (int n = 0; n < 48; ++n) {
        ReferenceRecord r;
        r.boardID = kBoxBoard;
        r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(n + 0x50000000, 8, 16, QLatin1Char('0')));
        r.kind = QStringLiteral("image");
        r.title = QStringLiteral("measured %1").arg(n);
        r.x = n * 300;
        r.width = 200;
        r.height = 150;
        r.updatedAt = 1'700'000'000 + n;
        std::vector<std::array<int, 3>> tones;
        for (int t = 0; t < 1 + n % 4; ++t)
            tones.push_back({base(random), base(random), base(random)});
        std::vector<ReferenceColorDescriptor::Sample> samples;
        QList<MetadataColor> exact;
        for (int region = 0; region < ReferenceColorDescriptor::kRegionCount; ++region) {
            for (int k = 0; k < 12; ++k) {
                const auto& tone = tones[size_t(k) % tones.size()];
                // Sampled as the sampler keys them: five bits a channel.
                const auto bits = [&](int v) { return (clamp(v + spread(random)) >> 3) * 255 / 31; };
                samples.push_back({hexOf(bits(tone[0]), bits(tone[1]), bits(tone[2])), weight(random), region});
            }
        }
        for (size_t t = 0; t < tones.size(); ++t) {
            const QString hex = hexOf(tones[t][0], tones[t][1], tones[t][2]);
            const auto lab = ReferenceColor::lab(hex);
            exact.append(MetadataColor {hex, 1.0 / double(tones.size()), {(*lab)[0], (*lab)[1], (*lab)[2]}});
        }
        std::optional<ReferenceColorDescriptor> descriptor = ReferenceColorDescriptor::build(samples, QStringLiteral("Measured"));
        descriptor->exactColors = exact;
        r.colors = exact;
        r.colorDescriptor = std::move(descriptor);
        r.shareColors();
        records.append(r);
    }
    return records;
}

// What hex searches answer: near and far tolerances, exact and dominant
// colours, for the exact colours of the pictures and for a grid of others.
QStringList hexAnswers(ReferenceIndex& index, const QList<ReferenceRecord>& records)
{
    QStringList targets;
    for (int i = 0; i < records.size(); i += 5)
        targets.append(records.at(i).colors.front().hex);
    for (int red = 0; red < 256; red += 85) {
        for (int green = 0; green < 256; green += 85) {
            for (int blue = 0; blue < 256; blue += 85)
                targets.append(hexOf(red, green, blue));
        }
    }
    QStringList lines;
    for (const QString& hex : std::as_const(targets)) {
        for (const double tolerance : {4.0, 18.0, 45.0}) {
            for (const bool exact : {false, true}) {
                for (const bool dominant : {false, true}) {
                    if (exact && tolerance != 18.0)
                        continue;
                    ReferenceQuery query;
                    query.text = QStringLiteral("color:") + hex;
                    query.colorTolerance = tolerance;
                    query.exactColor = exact;
                    query.dominantColor = dominant;
                    query.semantic = false;
                    query.limit = 200;
                    const ReferencePage page = index.search(query);
                    lines.append(QStringLiteral("%1 %2 %3 %4: %5").arg(hex).arg(tolerance).arg(exact).arg(dominant).arg(page.total));
                    for (const ReferenceHit& hit : page.hits)
                        lines.append(QStringLiteral("  %1 %2").arg(hit.record.title).arg(std::round(hit.score * 1e6) / 1e6));
                }
            }
        }
    }
    return lines;
}

qint64 countOf(ReferenceIndex& index, const QString& sql)
{
    return index.database()->read([&](Database& db) { return db.scalar(sql).toLongLong(); });
}

} // namespace

// The pictures' near colour points share boxes, so the index holds fewer
// boxes than there are points; every point lies inside a box of its own
// reference, and every hex search answers exactly as an index that holds
// one box for each point.
TEST(ColourBoxes, HexSearchesAnswerAsWhenEveryColourPointHasItsOwnBox)
{
    const QList<ReferenceRecord> records = measuredPictures();
    QTemporaryDir folder;
    ReferenceIndex boxed(folder.filePath(QStringLiteral("boxed.sqlite")));
    boxed.replace(kBoxBoard, records);
    ReferenceIndex pointwise(folder.filePath(QStringLiteral("pointwise.sqlite")));
    pointwise.replace(kBoxBoard, records);
    pointwise.database()->write([](Database& db) {
        db.execute(QStringLiteral("DELETE FROM color_boxes"));
        for (const SqlRow& p : db.query(QStringLiteral("SELECT id,ref_row,x,y,z FROM color_points"))) {
            const double x = p.real(QStringLiteral("x")), y = p.real(QStringLiteral("y")), z = p.real(QStringLiteral("z"));
            const ColourBoxGrid::Corner low{ColourBoxGrid::lowEdge(x), ColourBoxGrid::lowEdge(y), ColourBoxGrid::lowEdge(z)};
            db.execute(QStringLiteral("INSERT INTO color_boxes VALUES(?,?,?,?,?,?,?,?,?)"),
                {ColourBoxGrid::cell(low), p.integer(QStringLiteral("id")), p.integer(QStringLiteral("ref_row")), low[0],
                 ColourBoxGrid::highEdge(x), low[1], ColourBoxGrid::highEdge(y), low[2], ColourBoxGrid::highEdge(z)});
        }
    });

    const qint64 points = countOf(boxed, QStringLiteral("SELECT count(*) FROM color_points"));
    const qint64 boxes = countOf(boxed, QStringLiteral("SELECT count(*) FROM color_boxes"));
    ASSERT_GT(points, records.size() * 8);
    EXPECT_LT(boxes, points * 3 / 4) << "near points did not share their boxes";
    EXPECT_EQ(countOf(boxed, QStringLiteral("SELECT count(*) FROM color_points p WHERE NOT EXISTS (SELECT 1 FROM color_boxes t "
                                            "JOIN color_points q ON q.id=t.id WHERE q.ref=p.ref AND p.x BETWEEN t.minX AND t.maxX "
                                            "AND p.y BETWEEN t.minY AND t.maxY AND p.z BETWEEN t.minZ AND t.maxZ)")), 0)
        << "a point lies outside every box of its reference";
    EXPECT_EQ(countOf(boxed, QStringLiteral("SELECT count(*) FROM color_boxes t LEFT JOIN color_points p ON p.id=t.id AND p.ref_row=t.ref_row "
                                            "WHERE p.id IS NULL")), 0);

    const QStringList answers = hexAnswers(boxed, records);
    EXPECT_GT(answers.filter(QStringLiteral("  measured")).size(), 100) << "the searches found too little to compare";
    EXPECT_EQ(answers, hexAnswers(pointwise, records));
}

// A reference's boxes cover only its own points: the boxes of one point
// each, of points too far apart to share one, and of a cluster.
TEST(ColourBoxes, BoxesCoverEveryPointAndNoFartherThanTheirExtent)
{
    using Point = std::array<double, 3>;
    const std::vector<std::vector<Point>> cases {
        {},
        {{0.5, 0.1, -0.1}},
        {{0.1, 0, 0}, {0.9, 0, 0}, {0.1, 0.5, 0}, {0.1, 0, -0.5}},
        {{0.50, 0.10, 0.10}, {0.52, 0.11, 0.09}, {0.51, 0.12, 0.11}, {0.53, 0.10, 0.12}},
        {{0.2, 0.2, 0.2}, {0.21, 0.2, 0.2}, {0.8, -0.3, 0.1}, {0.81, -0.31, 0.1}, {0.2, 0.2, 0.21}},
    };
    const std::vector<size_t> expectedBoxes {0, 1, 4, 1, 2};
    for (size_t c = 0; c < cases.size(); ++c) {
        QList<ReferenceRecord> records;
        ReferenceRecord r;
        r.boardID = kBoxBoard;
        r.elementID = QUuid(QStringLiteral("{60000000-0000-4000-8000-%1}").arg(c, 12, 10, QLatin1Char('0')));
        r.kind = QStringLiteral("image");
        r.title = QStringLiteral("case %1").arg(c);
        r.width = r.height = 100;
        if (!cases[c].empty()) {
            ReferenceColorDescriptor descriptor;
            descriptor.provenance = QStringLiteral("Measured");
            descriptor.families.assign(ReferenceColorMetric::kFamilyCount, 0.0);
            descriptor.histogram.assign(ReferenceColorDescriptor::kHistogramSize, 0.0);
            for (const Point& z : cases[c])
                descriptor.signature.push_back({QStringLiteral("#808080"), z, 1.0 / double(cases[c].size())});
            r.colorDescriptor = descriptor;
        }
        records.append(r);
        QTemporaryDir folder;
        ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
        index.replace(kBoxBoard, records);
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_points")), qint64(cases[c].size())) << c;
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_boxes")), qint64(expectedBoxes[c])) << c;
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_points p WHERE NOT EXISTS (SELECT 1 FROM color_boxes t "
                                                "JOIN color_points q ON q.id=t.id WHERE q.ref=p.ref AND p.x BETWEEN t.minX AND t.maxX "
                                                "AND p.y BETWEEN t.minY AND t.maxY AND p.z BETWEEN t.minZ AND t.maxZ)")), 0) << c;
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_boxes WHERE maxX-minX>0.0601 OR maxY-minY>0.0601 "
                                                "OR maxZ-minZ>0.0601")), 0) << c;
    }
}

namespace {

// One picture whose colour points are the given ones, in the space the
// index keeps them in.
ReferenceRecord pictureWithPoints(const std::vector<std::array<double, 3>>& points)
{
    ReferenceRecord r;
    r.boardID = kBoxBoard;
    r.elementID = QUuid(QStringLiteral("{70000000-0000-4000-8000-000000000001}"));
    r.kind = QStringLiteral("image");
    r.title = QStringLiteral("bordering");
    r.width = r.height = 100;
    ReferenceColorDescriptor descriptor;
    descriptor.provenance = QStringLiteral("Measured");
    descriptor.families.assign(ReferenceColorMetric::kFamilyCount, 0.0);
    descriptor.histogram.assign(ReferenceColorDescriptor::kHistogramSize, 0.0);
    for (const auto& z : points)
        descriptor.signature.push_back({QStringLiteral("#808080"), z, 1.0 / double(points.size())});
    r.colorDescriptor = descriptor;
    return r;
}

} // namespace

// Grey's second and third coordinates lie on the edges of the grid's cells,
// so a search for grey reads the cells on both sides of two edges. Points
// just either side of an edge, a box whose low corner lies a cell below
// the colour searched for, and tolerances across many cells and beyond the
// grid are found exactly when a point lies within the search's reach.
TEST(ColourBoxes, SearchesFindBoxesOnEitherSideOfTheGridsCellEdges)
{
    using Offset = std::array<double, 3>;
    struct Case {
        const char* name;
        std::vector<Offset> offsets; // from grey, one point each
        double tolerance; // 0: an exact search
        bool found;
    };
    const std::vector<Case> cases {
        {"just below an edge, exact", {{0, -4e-7, -4e-7}}, 0, true},
        {"just above an edge, exact", {{0, 4e-7, 4e-7}}, 0, true},
        {"below and above two edges, exact", {{0, -4e-7, 4e-7}}, 0, true},
        {"just beyond an exact search's reach", {{0, -3e-6, 0}}, 0, false},
        {"a box whose low corner is a cell below, exact", {{0, -0.059, 0}, {0, 4e-7, 0}}, 0, true},
        {"a box whose low corner is a cell below on every axis", {{-0.059, -0.059, -0.059}, {0, 4e-7, -4e-7}}, 0, true},
        {"a box just below the edge, a tolerance", {{0, -0.049, 0.01}, {0, -0.045, 0.011}}, 4, false},
        {"a box reaching into a tolerance across the edge", {{0, -0.07, 0.01}, {0, -0.035, 0.011}}, 4, true},
        {"a point several cells away, a wide tolerance", {{0, 0.44, 0}}, 45, true},
        {"a point several cells below, a wide tolerance", {{0, -0.3, -0.3}}, 45, true},
        {"a point just past a wide tolerance", {{0, 0.4, 0.25}}, 45, false},
        {"a point far along two axes, the widest tolerance", {{0, -0.7, 0.7}}, 100, true},
        {"a point beyond the grid, a tolerance beyond it", {{0, 4.5, 0}}, 460, true},
        {"a point beyond the grid, out of reach", {{0, -4.5, 0}}, 440, false},
    };
    const std::array<double, 3> grey = ReferenceColorMetric::transform(*ReferenceColorMetric::oklab(QStringLiteral("#808080")));
    ASSERT_LT(std::abs(grey[1]), 1e-7);
    ASSERT_LT(std::abs(grey[2]), 1e-7);
    for (const Case& c : cases) {
        std::vector<std::array<double, 3>> points;
        for (const Offset& offset : c.offsets)
            points.push_back({grey[0] + offset[0], grey[1] + offset[1], grey[2] + offset[2]});
        QTemporaryDir folder;
        ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
        index.replace(kBoxBoard, {pictureWithPoints(points)});
        ASSERT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_boxes")), 1) << c.name;
        ReferenceQuery query;
        query.color = QStringLiteral("#808080");
        query.exactColor = c.tolerance == 0;
        query.colorTolerance = c.tolerance == 0 ? 18 : c.tolerance;
        query.semantic = false;
        const ReferencePage page = index.search(query);
        EXPECT_EQ(page.total, c.found ? 1 : 0) << c.name;
        EXPECT_EQ(quorvel::testing::hitTitles(page), c.found ? QStringList{QStringLiteral("bordering")} : QStringList()) << c.name;
    }
}

// Every box that overlaps a query box has the cell of its low corner among
// the runs of cells the query reads: boxes of every extent up to the
// largest at and either side of cell edges, far beyond the grid and at
// infinity, for exact, near, wide and boundless queries.
TEST(ColourBoxGrid, EveryBoxOverlappingAQueryLiesInTheCellsItReads)
{
    using Corner = ColourBoxGrid::Corner;
    const double cell = ColourBoxGrid::kCellSize;
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> lows;
    for (int k = -70; k <= 70; ++k) {
        for (const double nudge : {-1e-9, 0.0, 1e-9})
            lows.push_back(k * cell + nudge);
    }
    lows.insert(lows.end(), {-12.0, 9.5, -infinity, infinity});
    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> pick(0, lows.size() - 1);
    std::uniform_real_distribution<double> extent(0.0, ColourBoxGrid::kBoxExtent);
    std::uniform_real_distribution<double> centre(-4.5, 4.5);
    size_t overlaps = 0;
    for (int n = 0; n < 4000; ++n) {
        Corner low, high;
        for (size_t axis = 0; axis < 3; ++axis) {
            const double edge = lows[pick(random)];
            low[axis] = ColourBoxGrid::lowEdge(edge);
            high[axis] = ColourBoxGrid::highEdge(n % 5 == 0 ? edge : edge + extent(random));
        }
        const qint64 boxCell = ColourBoxGrid::cell(low);
        for (const double r : {0.000002, 0.04, 0.18, 1.0, 6.0, infinity}) {
            Corner queryLow, queryHigh;
            for (size_t axis = 0; axis < 3; ++axis) {
                // Near the box's edges, so that many queries overlap it.
                const double at = n % 2 ? low[axis] - r * 0.9 : std::isfinite(high[axis]) ? high[axis] + r * 0.9 : centre(random);
                queryLow[axis] = at - r;
                queryHigh[axis] = at + r;
            }
            bool overlapping = true;
            for (size_t axis = 0; axis < 3; ++axis)
                overlapping = overlapping && low[axis] <= queryHigh[axis] && high[axis] >= queryLow[axis];
            if (!overlapping)
                continue;
            ++overlaps;
            const auto runs = ColourBoxGrid::cellsOverlapping(queryLow, queryHigh);
            EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const auto& run) { return run.first <= boxCell && boxCell <= run.last; }))
                << "box " << low[0] << ',' << low[1] << ',' << low[2] << " radius " << r;
            EXPECT_LE(runs.size(), size_t(256));
        }
    }
    EXPECT_GT(overlaps, 2000u);
}
