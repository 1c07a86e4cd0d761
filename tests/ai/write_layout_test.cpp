// How AI sections read back: the layout report and its warnings, the
// grouping check, the anchor of new sections and image pixel sizes.
#include "ai/write/quorvel_write_service.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace quorvel::testing {
namespace {

using Service = QuorvelWriteService;

// Checks the layout helpers of the write service on hand-made elements, without opening a board.
// Most tests build image boxes and heading-like notes at known positions, pass them to one static
// function and compare the result with figures that can be worked out by hand. A box given a
// section is marked as made by AI, which is what makes the report count it; a box without one
// carries no provenance from here. Positions are top left corners, and the expected numbers below
// depend on that.
CanvasElement box(double x, double y, double w, double h, std::optional<QString> section = std::nullopt)
{
    CanvasElement e(QPointF(x, y), QSizeF(w, h), 0, CanvasElementKind::image(CanvasImageAsset{QUuid::createUuid(), {}, {}, {10, 10}, {}}));
    if (section) {
        ElementProvenance p = ElementProvenance::madeNow(ElementProvenance::Author::AI);
        p.section = section;
        e.provenance = p;
    }
    return e;
}

// Font size and transparency are parameters because, together with the length of the text, they
// decide whether a note counts as a section heading.
CanvasElement note(const QString& text, double fontSize, bool transparent, double x = 0, double y = 0)
{
    CanvasElement e(QPointF(x, y), QSizeF(300, 40), 0, CanvasElementKind::note(text));
    e.noteStyle.fontSize = fontSize;
    e.noteStyle.transparentBackground = transparent;
    return e;
}

TEST(LayoutReport, MeasuresCoverageAndAspect)
{
    struct Case {
        const char* name;
        QList<CanvasElement> elements;
        double coverage;
        double aspect;
    };
    // Coverage is the sum of the element areas over the area of their common bounds, and aspect is
    // width over height. Overlaps count twice, so two equal boxes give 2. The zero-size corner
    // stretches the bounds to 100 by 100, so 2500 of 10000 gives 0.25. Bounds without area give 0
    // and no division by zero.
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"only headings", {note(QStringLiteral("Moodboard"), 32, true)}, 0, 0},
        {"one element", {box(10, 10, 200, 100)}, 1, 2},
        {"flat element", {box(0, 0, 40, 0)}, 0, 0},
        {"two stacked", {box(0, 0, 50, 50), box(0, 0, 50, 50)}, 2, 1},
        // A zero-size element still widens the bounds.
        {"zero-size corner", {box(0, 0, 50, 50), box(100, 100, 0, 0)}, 0.25, 1},
    };
    for (const Case& c : cases) {
        const auto report = Service::layoutReport(c.elements);
        EXPECT_DOUBLE_EQ(report.coverage, c.coverage) << c.name;
        EXPECT_DOUBLE_EQ(report.aspect, c.aspect) << c.name;
        // No row warns, not even the one at exactly 0.25, so the sparse warning begins below a
        // quarter. An empty board does not count as sparse either.
        EXPECT_TRUE(report.warnings().isEmpty()) << c.name;
    }
}

TEST(LayoutReport, LeavesOutOnlyHeadingShapedNotes)
{
    struct Case {
        int characters;
        double fontSize;
        bool transparent;
        bool heading;
    };
    // One heading at the very limits, then three notes that each miss a single condition: one
    // character too many, a font slightly too small, and a background that is not transparent.
    for (const Case& c : {Case{160, 28, true, true}, Case{161, 28, true, false}, Case{10, 27.9, true, false},
                          Case{10, 32, false, false}}) {
        const CanvasElement n = note(QString(c.characters, u'a'), c.fontSize, c.transparent);
        EXPECT_EQ(Service::isSectionHeading(n), c.heading) << c.characters << " " << c.fontSize;
        // A heading is left out and leaves nothing to measure, hence 0. Any other note fills its
        // own bounds completely, hence 1.
        EXPECT_EQ(Service::layoutReport({n}).coverage, c.heading ? 0 : 1);
    }
}

TEST(LayoutReport, WarnsAboutSingleItemSectionsAndSparseBoards)
{
    // The titles are out of order on purpose, so that the sorted result below is the report's
    // doing. Capitals sort before small letters, which puts apple last.
    QList<CanvasElement> elements;
    for (const char* title : {"Fig", "apple", "Cherry", "Date", "Elder", "Banana"})
        elements.append(box(0, 0, 10, 10, QString::fromLatin1(title)));
    // Two texts differing in case are one section of two items.
    elements.append(box(0, 0, 10, 10, QStringLiteral("Pairs")));
    elements.append(box(0, 0, 10, 10, QStringLiteral("pairs")));
    // The user's own and adopted elements do not count.
    CanvasElement adopted = box(0, 0, 10, 10, QStringLiteral("Adopted"));
    adopted.provenance->adoptedAt = QDateTime::currentDateTimeUtc();
    elements.append(adopted);
    elements.append(box(0, 0, 10, 10));
    // Coverage just under a quarter: 2499 of 10000.
    elements.append(box(0, 0, 24.99, 100));
    // Stretches the bounds to 100 by 100. The ten small boxes add 1000 to the 2499, so coverage is
    // about 0.35 and this report does not warn about sparseness as well.
    elements.append(box(100, 100, 0, 0));

    const auto report = Service::layoutReport(elements);
    EXPECT_EQ(report.singleItemSections,
              (QStringList{"Banana", "Cherry", "Date", "Elder", "Fig", "apple"}));
    // The warning names the first four titles, while the list and the JSON value keep all six.
    EXPECT_EQ(report.warnings(),
              (QStringList{QStringLiteral("Sections with a single item (\u201CBanana\u201D, \u201CCherry\u201D, \u201CDate\u201D, "
                                          "\u201CElder\u201D) look scattered; merge each into a related section, or give it 3+ items.")}));
    const JsonObject value = report.value();
    EXPECT_EQ(value.at(QStringLiteral("single_item_sections")).toArray().size(), 6u);
    EXPECT_EQ(value.at(QStringLiteral("aspect")).toDouble(), 1.0);

    // Without the small boxes coverage is 0.2499. The warning rounds it down to 24%, so it never
    // shows the limit itself, while the JSON value rounds to 0.25.
    const auto sparse = Service::layoutReport({box(0, 0, 24.99, 100), box(100, 100, 0, 0)});
    EXPECT_EQ(sparse.warnings(),
              QStringList{QStringLiteral("The board is sparse (items fill about 24% of its area); consider fewer, fuller sections.")});
    EXPECT_DOUBLE_EQ(sparse.value().at(QStringLiteral("coverage")).toDouble(), 0.25);
}

TEST(LayoutGrouping, ReportsItemsThatWouldReadBackElsewhere)
{
    const BoardInfo board{makeUuid(), QStringLiteral("B"), {}, {}, false};
    EXPECT_TRUE(Service::groupingMismatches({}, {box(0, 0, 10, 10)}, board).isEmpty());

    CanvasElement lonely = box(5000, 5000, 100, 100);
    lonely.originalFilename = QStringLiteral("a-rather-long-file-name-for-an-image.png");
    // An id that is not among the elements. It is still reported, under the plain name item, since
    // there is no file name to show.
    const QUuid missing = makeUuid();
    const auto mismatches = Service::groupingMismatches({{lonely.id, QStringLiteral("Colours")}, {missing, QStringLiteral(" Type ")}},
                                                        {lonely}, board);
    ASSERT_EQ(mismatches.size(), 2);
    // Looked up by wanted title, so the test does not depend on the order of the mismatches. The
    // names are cut to 30 characters, and the wanted title keeps its spaces.
    QHash<QString, Service::GroupingMismatch> byWanted;
    for (const auto& m : mismatches)
        byWanted.insert(m.wanted, m);
    EXPECT_EQ(byWanted.value(QStringLiteral("Colours")),
              (Service::GroupingMismatch{QStringLiteral("a-rather-long-file-name-for-an"), QStringLiteral("Colours"),
                                         QStringLiteral("no group")}));
    EXPECT_EQ(byWanted.value(QStringLiteral(" Type ")),
              (Service::GroupingMismatch{QStringLiteral("item"), QStringLiteral(" Type "), QStringLiteral("no group")}));
    // A blank wanted title matches an element in no titled group.
    EXPECT_TRUE(Service::groupingMismatches({{lonely.id, QStringLiteral("   ")}}, {lonely}, board).isEmpty());
}

TEST(LayoutAnchor, FollowsTheFourRules)
{
    TempFolder folder;
    UserDefaults defaults(folder.path() + QStringLiteral("/Settings.conf"));
    const BoardInfo board{makeUuid(), QStringLiteral("B"), {}, {}, false};
    const CanvasElement a = box(0, 0, 100, 50);
    const CanvasElement b = box(200, 100, 100, 100);
    const QString key = QStringLiteral("quorvel.camera.") + uuidText(board.id);

    // Beside a reference on the board.
    EXPECT_EQ(Service::anchor(board, std::make_pair(board.id, b.id), {a, b}, &defaults), (CanvasPoint{700, 150}));
    // An empty board.
    EXPECT_EQ(Service::anchor(board, std::nullopt, {}, &defaults), (CanvasPoint{0, 0}));
    // Right of the content, also for a reference on another board or gone.
    const CanvasPoint right{900, 100};
    EXPECT_EQ(Service::anchor(board, std::make_pair(makeUuid(), b.id), {a, b}, &defaults), right);
    EXPECT_EQ(Service::anchor(board, std::make_pair(board.id, makeUuid()), {a, b}, &defaults), right);
    // A saved camera counts only as three finite numbers.
    struct Camera {
        QJsonArray value;
        CanvasPoint expected;
    };
    const Camera cameras[] = {
        {QJsonArray{10, 20, 1}, {10, 20}},
        {QJsonArray{10, 20}, right},
        {QJsonArray{10, QStringLiteral("20"), 1}, right},
        {QJsonArray{10, QJsonValue(), 1}, right},
        {QJsonArray{10, 20, 1, 4}, right},
    };
    // Each row overwrites the same key. A camera that is too short, too long or holds something
    // other than numbers is ignored as a whole, and the anchor falls back to the right of the
    // content.
    for (const Camera& c : cameras) {
        defaults.setValue(key, c.value);
        EXPECT_EQ(Service::anchor(board, std::nullopt, {a, b}, &defaults), c.expected);
    }
}

TEST(LayoutPixelSize, NeedsAPositiveWidth)
{
    // The size comes from the image asset, 10 by 10 pixels, and not from the 1 by 1 the element
    // takes up on the board.
    EXPECT_EQ(Service::imagePixelSize(box(0, 0, 1, 1)), QSizeF(10, 10));
    const CanvasElement flat(QPointF(), QSizeF(1, 1), 0, CanvasElementKind::image(CanvasImageAsset{QUuid::createUuid(), {}, {}, {0, 50}, {}}));
    EXPECT_FALSE(Service::imagePixelSize(flat));
    EXPECT_FALSE(Service::imagePixelSize(note(QStringLiteral("x"), 24, false)));
}

} // namespace
} // namespace quorvel::testing
