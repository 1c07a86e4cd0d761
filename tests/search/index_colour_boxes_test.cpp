// The colour R-tree's boxes: a reference's near colour points share one box,
// and every colour search answers as it would with a box for each point.
#include "search_test_support.h"

#include "search/index/reference_index.h"

#include "colour/reference_color_descriptor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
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

// The pictures' near colour points share boxes, so the R-tree holds fewer
// rows than there are points; every point lies inside a box of its own
// reference, and every hex search answers exactly as an index whose R-tree
// holds one box for each point.
TEST(ColourBoxes, HexSearchesAnswerAsWhenEveryColourPointHasItsOwnBox)
{
    const QList<ReferenceRecord> records = measuredPictures();
    QTemporaryDir folder;
    ReferenceIndex boxed(folder.filePath(QStringLiteral("boxed.sqlite")));
    boxed.replace(kBoxBoard, records);
    ReferenceIndex pointwise(folder.filePath(QStringLiteral("pointwise.sqlite")));
    pointwise.replace(kBoxBoard, records);
    pointwise.database()->write([](Database& db) {
        db.execute(QStringLiteral("DELETE FROM color_rtree"));
        db.execute(QStringLiteral("INSERT INTO color_rtree SELECT id,x,x,y,y,z,z FROM color_points"));
    });

    const qint64 points = countOf(boxed, QStringLiteral("SELECT count(*) FROM color_points"));
    const qint64 boxes = countOf(boxed, QStringLiteral("SELECT count(*) FROM color_rtree"));
    ASSERT_GT(points, records.size() * 8);
    EXPECT_LT(boxes, points * 3 / 4) << "near points did not share their boxes";
    EXPECT_EQ(countOf(boxed, QStringLiteral("SELECT count(*) FROM color_points p WHERE NOT EXISTS (SELECT 1 FROM color_rtree t "
                                            "JOIN color_points q ON q.id=t.id WHERE q.ref=p.ref AND p.x BETWEEN t.minX AND t.maxX "
                                            "AND p.y BETWEEN t.minY AND t.maxY AND p.z BETWEEN t.minZ AND t.maxZ)")), 0)
        << "a point lies outside every box of its reference";
    EXPECT_EQ(countOf(boxed, QStringLiteral("SELECT count(*) FROM color_rtree t LEFT JOIN color_points p ON p.id=t.id WHERE p.id IS NULL")), 0);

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
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_rtree")), qint64(expectedBoxes[c])) << c;
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_points p WHERE NOT EXISTS (SELECT 1 FROM color_rtree t "
                                                "JOIN color_points q ON q.id=t.id WHERE q.ref=p.ref AND p.x BETWEEN t.minX AND t.maxX "
                                                "AND p.y BETWEEN t.minY AND t.maxY AND p.z BETWEEN t.minZ AND t.maxZ)")), 0) << c;
        EXPECT_EQ(countOf(index, QStringLiteral("SELECT count(*) FROM color_rtree WHERE maxX-minX>0.0601 OR maxY-minY>0.0601 "
                                                "OR maxZ-minZ>0.0601")), 0) << c;
    }
}
