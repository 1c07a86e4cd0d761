/*
 * Feeds small hand-built values to four groups of inspector rules and compares the results: which
 * font source may be loaded, how text search and language choices behave, where region boxes land
 * in the view, and what a selection summary says. Four of the tests walk a table of cases under
 * SCOPED_TRACE, so a failure names its row. Expected values are written out as literals, so a
 * change in wording, order or geometry shows up here. The tests share no state.
 */
#include "inspector_test_support.h"

#include "inspector/metadata_font_promotion.h"
#include "inspector/metadata_region_geometry.h"
#include "inspector/metadata_selection_summary_content.h"

#include "values/canvas_element.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

TEST(MetadataFontPromotionPlan, LoadsOnlyWebAddressesAndKeepsTheDeclaredRecord)
{
    struct Case {
        const char* name;
        QStringList sources;
        // Empty means that nothing may be loaded, which is a valid outcome: the declared record is
        // still checked for such rows.
        std::optional<QString> loadable;
    };
    const Case cases[] = {
        { "https font", { QStringLiteral("https://fonts.example.com/a.woff2"), QStringLiteral("file:///etc/passwd") }, QStringLiteral("https://fonts.example.com/a.woff2") },
        { "local file", { QStringLiteral("file:///home/user/secret.ttf") }, std::nullopt },
        { "other scheme", { QStringLiteral("ftp://host/a.ttf") }, std::nullopt },
        { "no sources", {}, std::nullopt },
        { "not a url", { QStringLiteral("local('Arial')") }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypographyObservation observation;
        observation.family = QStringLiteral("Inter");
        observation.stylesheet = QStringLiteral("https://example.com/site.css");
        observation.sources = c.sources;
        observation.evidenceLevel = QStringLiteral("declared");
        const auto plan = MetadataFontPromotion::plan(observation, QStringLiteral("https://example.com/"), QStringLiteral("B:E"));
        // Both sides are optionals, so a missing source and a wrong address each fail. In the
        // first row the file: entry after the https one must not be picked.
        EXPECT_EQ(plan.loadableSource ? std::optional(plan.loadableSource->toString()) : std::nullopt, c.loadable);
        EXPECT_EQ(plan.declared.family, QStringLiteral("Inter"));
        // Faces and files stay empty even when an https source is loadable, and the record must
        // still count as valid without them.
        EXPECT_TRUE(plan.declared.faces.isEmpty());
        EXPECT_TRUE(plan.declared.files.isEmpty());
        EXPECT_EQ(plan.declared.sourceURL, std::optional(QStringLiteral("https://example.com/")));
        EXPECT_EQ(plan.declared.sourceReferenceID, std::optional(QStringLiteral("B:E")));
        EXPECT_EQ(plan.declared.evidenceLevel, QStringLiteral("declared"));
        EXPECT_TRUE(plan.declared.valid());
    }
}

TEST(MetadataFontPromotionPlan, SourceReferenceIsBoardColonElement)
{
    // The ids go in with braces and lower-case digits; the reference has to come out without
    // braces and in upper case.
    const QUuid board = QUuid::fromString(QStringLiteral("{0a000000-0000-0000-0000-0000000000bb}"));
    const QUuid element = QUuid::fromString(QStringLiteral("{0a000000-0000-0000-0000-0000000000ee}"));
    EXPECT_EQ(MetadataFontPromotion::sourceReference(board, element),
              QStringLiteral("0A000000-0000-0000-0000-0000000000BB:0A000000-0000-0000-0000-0000000000EE"));
    // Without a board the colon stays in front, so the element is still the part after it.
    EXPECT_EQ(MetadataFontPromotion::sourceReference(std::nullopt, element), QStringLiteral(":0A000000-0000-0000-0000-0000000000EE"));
}

TEST(MetadataLanguageChoices, ValuesAndConfigurations)
{
    const auto& choices = metadataLanguageChoices();
    // An assertion rather than an expectation, because the lines below index up to 4 and would
    // read past the end of a shorter list.
    ASSERT_EQ(choices.size(), 6);
    EXPECT_EQ(choices[0].label, QStringLiteral("Automatic"));
    EXPECT_EQ(metadataLanguageConfiguration(choices[0].value), QStringLiteral("default"));
    EXPECT_EQ(choices[4].label, QStringLiteral("Japanese and English"));
    EXPECT_EQ(metadataLanguageConfiguration(choices[4].value), QStringLiteral("ja-JP,en-US"));
}

TEST(MetadataReaderMatching, CaseInsensitiveAccentSensitiveComposedEqualsDecomposed)
{
    // The same word in two encodings: U+00E9 is one code point, while the other spelling is a
    // plain e followed by the combining accent U+0301.
    const QString composed = QStringLiteral("Caf\u00E9 QUORVEL");
    const QString decomposed = QStringLiteral("Cafe\u0301 quorvel");
    struct Case {
        const char* name;
        QString text;
        QString query;
        bool matches;
    };
    // The query "cafe " ends in a space, so it would match "Café QUORVEL" only if accents were
    // dropped. The last two rows cross the encodings in both directions.
    const Case cases[] = {
        { "empty query", composed, QString(), true },
        { "one space", QStringLiteral("ab"), QStringLiteral(" "), false },
        { "space present", QStringLiteral("a b"), QStringLiteral(" "), true },
        { "case", composed, QStringLiteral("quorvel"), true },
        { "accent significant", composed, QStringLiteral("cafe "), false },
        { "nfd text, nfc query", decomposed, QStringLiteral("CAF\u00C9"), true },
        { "nfc text, nfd query", composed, QStringLiteral("cafe\u0301"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metadataTextMatches(c.text, c.query), c.matches);
    }
}

TEST(MetadataRegionGeometryBoxes, ScaledPlacedRotatedAndMalformedSkipped)
{
    CanvasElement element(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("n")));
    CoordinateTransform transform;
    // The camera position is the point shown at the viewport's centre, so the element's left edge
    // lands at (0 - 100) * 2 + 200 = 0.
    transform.camera.position = QPointF(100, 50);
    transform.camera.zoom = 2;
    transform.viewport = QSizeF(400, 200);
    // At zoom 2 the element fills the viewport from (0, 0).
    const QList<QList<double>> boxes = { { 0.25, 0.5, 0.5, 0.25 }, { 0.1, 0.1, 0.1 }, { 0, 0, 1, 1 } };
    const auto polygons = MetadataRegionGeometry::viewPolygons(element, boxes, transform);
    // The box with three numbers is dropped without leaving a gap, so polygons[1] below comes from
    // the third box.
    ASSERT_EQ(polygons.size(), 2);
    // Boxes are x, y, width and height as fractions of the element, here 400 by 200 in the view:
    // 0.25 * 400 = 100, 0.5 * 200 = 100, 0.5 * 400 = 200 and 0.25 * 200 = 50.
    EXPECT_EQ(polygons[0].boundingRect(), QRectF(100, 100, 200, 50));
    EXPECT_EQ(polygons[1].boundingRect(), QRectF(0, 0, 400, 200));

    element.rotation = 90;
    const auto turned = MetadataRegionGeometry::viewPolygons(element, { { 0, 0, 0.5, 1 } }, transform);
    ASSERT_EQ(turned.size(), 1);
    // The left half turns about the centre (200, 100) into the top half.
    const QRectF bounds = turned[0].boundingRect();
    // Compared with a tolerance because turning the corners can leave rounding errors in the last
    // digits.
    EXPECT_NEAR(bounds.x(), 100, 1e-9);
    EXPECT_NEAR(bounds.y(), -100, 1e-9);
    EXPECT_NEAR(bounds.width(), 200, 1e-9);
    EXPECT_NEAR(bounds.height(), 200, 1e-9);
}

TEST(MetadataSelectionSummary, CountLineOrOneElementWithAtMostEightSwatches)
{
    MetadataItem image;
    image.id = QUuid::createUuid();
    image.kind = MetadataKind::Image;
    image.title = QStringLiteral("photo.png");
    MetadataRecord palette;
    palette.processor = QStringLiteral("image.palette");
    MetadataOutput output;
    // Twelve colours exceed the limit of eight; their names run from #000000 to #000011, so each
    // can be told apart.
    for (int i = 0; i < 12; ++i)
        output.colors.push_back(inspectorColour(QStringLiteral("#0000%1").arg(i, 2, 10, QLatin1Char('0')), 1.0 / 12));
    palette.output = output;
    image.records = { palette };

    const auto one = MetadataSelectionSummaryContent::make({ image.id }, { image });
    EXPECT_TRUE(one.single());
    EXPECT_EQ(one.title, QStringLiteral("photo.png"));
    EXPECT_EQ(one.swatches.size(), 8);
    // The first colour is still in front, so the cut does not drop the start of the palette.
    EXPECT_EQ(one.swatches.front(), QStringLiteral("#000000"));

    struct Case {
        const char* name;
        QSet<QUuid> selection;
        std::vector<MetadataItem> items;
        QString count;
        QString hint;
    };
    // The count follows the selection, not the items: two ids with one known item still read "2
    // selected items", and a single id without an item gets the count line instead of a title.
    const Case cases[] = {
        { "one without item", { QUuid::createUuid() }, {}, QStringLiteral("1 selected item"), QStringLiteral("View metadata and processing status") },
        { "two, one known", { image.id, QUuid::createUuid() }, { image }, QStringLiteral("2 selected items"), QStringLiteral("View details, text, and colors") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = MetadataSelectionSummaryContent::make(c.selection, c.items);
        EXPECT_FALSE(content.single());
        EXPECT_EQ(content.countLine, c.count);
        EXPECT_EQ(content.hint, c.hint);
    }
}
