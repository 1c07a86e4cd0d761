/*
 * Checks the parts of the search panel that prepare what is shown: which query fields count as
 * filters, how colours and days are read, which words are emphasised, and how thumbnails load. The
 * filter and highlight helpers are called directly with tables of input and expected output. The
 * thumbnail loader works in steps: the first image() call for a picture returns nothing and starts
 * a load, waitForLoads() lets it finish, and a second image() call returns the result. Its count
 * of started loads shows whether a changed record was treated as a new picture.
 */
#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_highlight.h"
#include "search_panel/reference_thumbnail_loader.h"
#include "support/test_support.h"

#include <QImage>

#include <functional>
#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Cuts the ranges out of the original text, so the parts keep their own case and accents whatever
// the query looked like. They come in the order the ranges are returned, and the list comparison
// checks that order too.
QStringList presentationEmphasised(const QString& text, const QString& query)
{
    QStringList parts;
    for (const auto& [start, length] : ReferenceSearchHighlight::ranges(text, ReferenceSearchHighlight::terms(query)))
        parts.append(text.mid(start, length));
    return parts;
}

} // namespace

TEST(SearchFilters, OnlyFilterFieldsCountAsFilters)
{
    struct Case {
        const char* name;
        std::function<void(ReferenceQuery&)> change;
        bool filters;
    };
    // Each case changes one field of a default query. For the optional fields it matters that a
    // value is set, not which one: a minimum width of 0, an after bound of 0 and colour inference
    // set to true all count. An empty board set does not, since boards are no filter here.
    const Case cases[] = {
        {"defaults", [](ReferenceQuery&) {}, false},
        {"text", [](ReferenceQuery& q) { q.text = QStringLiteral("chair"); }, false},
        {"sort", [](ReferenceQuery& q) { q.sort = ReferenceSort::Newest; }, false},
        {"limit", [](ReferenceQuery& q) { q.limit = 300; }, false},
        {"offset", [](ReferenceQuery& q) { q.offset = 100; }, false},
        {"board set", [](ReferenceQuery& q) { q.boardIDs = QSet<QUuid>{}; }, false},
        {"semantic off", [](ReferenceQuery& q) { q.semantic = false; }, true},
        {"colour inference off", [](ReferenceQuery& q) { q.inferColors = false; }, true},
        {"colour inference on", [](ReferenceQuery& q) { q.inferColors = true; }, true},
        {"a kind", [](ReferenceQuery& q) { q.kinds = {QStringLiteral("image")}; }, true},
        {"a domain", [](ReferenceQuery& q) { q.domain = QStringLiteral("example.com"); }, true},
        {"a colour", [](ReferenceQuery& q) { q.color = QStringLiteral("#112233"); }, true},
        {"tolerance", [](ReferenceQuery& q) { q.colorTolerance = 30; }, true},
        {"minimum width", [](ReferenceQuery& q) { q.minWidth = 0; }, true},
        {"aspect", [](ReferenceQuery& q) { q.aspect = QStringLiteral("Square"); }, true},
        {"after", [](ReferenceQuery& q) { q.after = 0; }, true},
        {"canvas labels", [](ReferenceQuery& q) { q.includeCanvasLabels = true; }, true},
    };
    for (const Case& test : cases) {
        ReferenceQuery query;
        test.change(query);
        EXPECT_EQ(ReferenceSearchFilters::hasFilters(query), test.filters) << test.name;
    }
    ReferenceQuery busy;
    busy.text = QStringLiteral("chair");
    busy.sort = ReferenceSort::Oldest;
    busy.kinds = {QStringLiteral("note")};
    busy.inferColors = false;
    // Sort, kinds and colour inference must all be back at their defaults, which comparing whole
    // queries checks at once.
    ReferenceQuery expected;
    expected.text = QStringLiteral("chair");
    EXPECT_EQ(ReferenceSearchFilters::cleared(busy), expected) << "clearing keeps only the text";
}

TEST(SearchFilters, ColourWordsAreReadAsColoursUnlessSwitchedOffOrExplicit)
{
    struct Case {
        const char* name;
        QString text;
        // Left unset, inference behaves as switched on: the first case gets its colour that way,
        // and only an explicit false turns it off.
        std::optional<bool> infer;
        bool chip;
        QString label;
    };
    const Case cases[] = {
        {"a colour word", QStringLiteral("navy chair"), std::nullopt, true, QStringLiteral("navy")},
        {"inference off", QStringLiteral("navy chair"), false, false, QString()},
        {"no colour word", QStringLiteral("black friday deals"), std::nullopt, false, QString()},
        {"an explicit colour", QStringLiteral("color:#112233 navy chair"), std::nullopt, false, QString()},
    };
    for (const Case& test : cases) {
        ReferenceQuery query;
        query.text = test.text;
        query.inferColors = test.infer;
        const ReferenceColorIntent intent = ReferenceSearchFilters::inferredColor(query);
        // A chip stands for a colour guessed from the words. One typed as color:#112233 may also
        // yield targets, so explicitColor has to be excluded separately; the label is compared
        // only when there is a chip.
        const bool chip = !intent.targets.empty() && !intent.explicitColor;
        EXPECT_EQ(chip, test.chip) << test.name;
        if (chip) {
            EXPECT_EQ(intent.label(), test.label) << test.name;
        }
    }
}

TEST(SearchFilters, KindLabelsCountWhatTheLastSearchFound)
{
    const QMap<QString, int> counts = {{QStringLiteral("image"), 12}};
    EXPECT_EQ(ReferenceSearchFilters::kindLabel(QStringLiteral("image"), counts), QStringLiteral("Image (12)"));
    // A kind missing from the counts is shown with 0 rather than without a number, and an empty
    // map behaves the same way.
    EXPECT_EQ(ReferenceSearchFilters::kindLabel(QStringLiteral("note"), counts), QStringLiteral("Note (0)"));
    EXPECT_EQ(ReferenceSearchFilters::kindLabel(QStringLiteral("font"), {}), QStringLiteral("Font (0)"));
}

TEST(SearchFilters, ADayFilterCoversTheWholeLocalDayAcrossAClockChange)
{
    // The zone is passed in explicitly, so the expected hours do not depend on the time zone of
    // the machine running the test.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        const char* name;
        QDate day;
        qint64 hours;
    };
    const Case cases[] = {
        {"an ordinary day", QDate(2026, 6, 10), 24},
        {"clocks go forward", QDate(2026, 3, 29), 23},
        {"clocks go back", QDate(2026, 10, 25), 25},
    };
    for (const Case& test : cases) {
        const double after = ReferenceSearchFilters::afterBound(test.day, berlin);
        const double before = ReferenceSearchFilters::beforeBound(test.day, berlin);
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(qint64(after), berlin), QDateTime(test.day, QTime(0, 0), berlin)) << test.name;
        // The before bound is the last second of the day and not the next midnight, hence the 1
        // added. On 29 March the bounds lie 82799 seconds apart, which gives 82800, or 23 hours.
        EXPECT_EQ(qint64(before - after) + 1, test.hours * 3600) << test.name;
        EXPECT_EQ(ReferenceSearchFilters::dayOf(after, berlin), test.day) << test.name;
        // A before bound on the next midnight would be read back as the following day, so the day
        // has to survive the round trip from both ends.
        EXPECT_EQ(ReferenceSearchFilters::dayOf(before, berlin), test.day) << test.name;
    }
}

TEST(SearchFilters, AHexColourTextIsReadOneWayOnly)
{
    struct Case {
        QString text;
        QRgb expected;
    };
    // The digits are read as one number and the low 24 bits give the colour. "FFF" is therefore
    // 0x000FFF, or 0, 15, 255, and not white; in "#80FF8800" the leading 80 falls away. Nine
    // digits exceed 32 bits and give black, as do empty text, a word and a leading space.
    const Case cases[] = {
        {QStringLiteral("#FF8800"), qRgb(255, 136, 0)},
        {QStringLiteral("FF8800"), qRgb(255, 136, 0)},
        {QStringLiteral("+FF8800"), qRgb(255, 136, 0)},
        {QStringLiteral("##FF8800"), qRgb(255, 136, 0)},
        {QStringLiteral("#ff8800"), qRgb(255, 136, 0)},
        {QStringLiteral("FFF"), qRgb(0, 15, 255)},
        {QStringLiteral("#80FF8800"), qRgb(255, 136, 0)},
        {QStringLiteral("#1FF8800AA"), qRgb(0, 0, 0)},
        {QString(), qRgb(0, 0, 0)},
        {QStringLiteral("#"), qRgb(0, 0, 0)},
        {QStringLiteral("red"), qRgb(0, 0, 0)},
        {QStringLiteral(" #FF8800"), qRgb(0, 0, 0)},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ReferenceSearchFilters::referenceHex(test.text).rgb(), test.expected) << test.text.toStdString();
}

TEST(SearchHighlight, TheQueryWordsAreFoundWithoutCaseOrAccents)
{
    struct Case {
        const char* name;
        QString text;
        QString query;
        QStringList emphasised;
    };
    const Case cases[] = {
        {"case and accents", QStringLiteral("Café and CAFE and cafés"), QStringLiteral("cafe"),
            {QStringLiteral("Café"), QStringLiteral("CAFE"), QStringLiteral("caf\u00e9")}},
        {"inside a longer word", QStringLiteral("An armchair"), QStringLiteral("chair"), {QStringLiteral("chair")}},
        {"a decomposed accent stays whole", QStringLiteral("Cafe\u0301 noir"), QStringLiteral("cafe"),
            {QStringLiteral("Cafe\u0301")}},
        {"a quoted phrase is one term", QStringLiteral("a lounge chair, a chair lounge"), QStringLiteral("\"lounge chair\""),
            {QStringLiteral("lounge chair")}},
        {"an excluded word is not emphasised", QStringLiteral("draft poster"), QStringLiteral("poster -draft"),
            {QStringLiteral("poster")}},
        {"field words are not terms", QStringLiteral("image of a kite"), QStringLiteral("kind:image kite"),
            {QStringLiteral("kite")}},
        {"every occurrence", QStringLiteral("aaa"), QStringLiteral("a"),
            {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a")}},
        {"empty text", QString(), QStringLiteral("x"), {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(presentationEmphasised(test.text, test.query), test.emphasised) << test.name;
}

TEST(SearchThumbnails, APictureLoadsOncePerPreviewFileAtThumbnailSize)
{
    TempFolder folder;
    const QString large = folder.file(QStringLiteral("large.png"));
    QImage picture(1600, 800, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(large));
    const QString other = folder.file(QStringLiteral("other.png"));
    ASSERT_TRUE(picture.copy(0, 0, 100, 50).save(other));
    const QString broken = folder.file(QStringLiteral("broken.png"));
    writeFileBytes(broken, QByteArray("not an image"));

    struct Case {
        const char* name;
        QString kind;
        std::optional<QString> preview;
        bool loads;
        // Also tells whether a picture is expected at all: a default QSize is invalid, so the
        // cases with {} must end without an image.
        QSize size;
    };
    // The longer side is limited to 512, so 1600 by 800 becomes 512 by 256, while 100 by 50 is not
    // enlarged. The font has a readable preview path but no font data, so nothing is loaded. The
    // broken file does count as a load, though it yields no image.
    const Case cases[] = {
        {"an image", QStringLiteral("image"), large, true, QSize(512, 256)},
        {"a small picture stays its size", QStringLiteral("link"), other, true, QSize(100, 50)},
        {"no preview", QStringLiteral("note"), std::nullopt, false, {}},
        {"a font is drawn, not loaded", QStringLiteral("font"), large, false, {}},
        {"an unreadable file", QStringLiteral("image"), broken, true, {}},
    };
    for (const Case& test : cases) {
        // A new loader for each case starts the count at zero and has no pictures kept from the
        // case before.
        ReferenceThumbnailLoader loader;
        ReferenceRecord record;
        record.kind = test.kind;
        record.previewPath = test.preview;
        EXPECT_FALSE(loader.image(record).has_value()) << test.name << ": nothing before it loads";
        loader.waitForLoads();
        EXPECT_EQ(loader.loadsStarted(), test.loads ? 1 : 0) << test.name;
        const std::optional<QImage> image = loader.image(record);
        EXPECT_EQ(image.has_value(), test.size.isValid()) << test.name;
        if (image) {
            EXPECT_EQ(image->size(), test.size) << test.name;
        }
        // Another title or other colours load nothing again.
        record.title = QStringLiteral("Renamed");
        record.colors.push_back(MetadataColor{});
        // For the broken file this also shows that a failed load is remembered: the count stays at
        // 1 instead of the file being read again on every call.
        loader.image(record);
        loader.waitForLoads();
        EXPECT_EQ(loader.loadsStarted(), test.loads ? 1 : 0) << test.name << ": after a title change";
    }
    ReferenceThumbnailLoader loader;
    ReferenceRecord record;
    record.kind = QStringLiteral("image");
    record.previewPath = large;
    loader.image(record);
    // The path changes without waiting for the first load, so the second request must start its
    // own load even if the first is still running.
    record.previewPath = other;
    loader.image(record);
    loader.waitForLoads();
    EXPECT_EQ(loader.loadsStarted(), 2) << "a new preview path loads again";
}

TEST(ReferenceThumbnails, AFontShowsItsSpecimenRenderedFromTheBoardsAssets)
{
    TempFolder folder;
    // The font is read from a fixed system path, so DejaVu Sans has to be installed there for the
    // specimen to be drawn.
    const QByteArray bytes = readFileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    FontFace face;
    face.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    face.family = QStringLiteral("DejaVu Sans");
    face.style = QStringLiteral("Book");
    face.postScriptName = QStringLiteral("DejaVuSans");
    face.mime = QStringLiteral("font/ttf");
    FontSpecimenSettings settings = FontSpecimenSettings::defaults(face.family);
    settings.faceID = face.id();
    const FontElementData font = FontElementData::make(face.family, {face}, settings, QStringLiteral("fontFile"));
    const QString assets = folder.file(QStringLiteral("Board.quorvel/assets"));
    // Assets are stored under the first two characters of their hash, then the full hash. The
    // record carries only this path, so it is the loader's one lead to the board's assets folder
    // and the layout has to match.
    const QString file = assets + u'/' + face.hash.left(2) + u'/' + face.hash;
    writeFileBytes(file, bytes);

    ReferenceThumbnailLoader loader;
    ReferenceRecord record;
    record.kind = QStringLiteral("font");
    record.previewPath = file;
    record.font = font.publicData(); // as the index holds it: no files, no folder
    EXPECT_FALSE(loader.image(record).has_value());
    loader.waitForLoads();
    const std::optional<QImage> image = loader.image(record);
    ASSERT_TRUE(image.has_value()) << "the specimen, not the drawn \"Aa\"";
    EXPECT_EQ(image->size(), QSize(ReferenceThumbnailLoader::kFontWidth, ReferenceThumbnailLoader::kFontHeight));
    int dark = 0;
    // Samples every second pixel in both directions, about a quarter of the picture. More than 50
    // dark samples rule out a blank image without depending on exact glyph shapes.
    for (int y = 0; y < image->height(); y += 2) {
        for (int x = 0; x < image->width(); x += 2)
            dark += qGray(image->pixel(x, y)) < 128 ? 1 : 0;
    }
    EXPECT_GT(dark, 50) << "letters are drawn";
    saveTestShot(*image, QStringLiteral("fonts/search_font_thumbnail.png"));

    // New specimen settings are a new picture; the title is not.
    record.title = QStringLiteral("Renamed");
    loader.image(record);
    EXPECT_EQ(loader.loadsStarted(), 1);
    // The settings are changed in a copy that is then put back; doubling the size alters what is
    // drawn while the font file and its path stay the same.
    FontElementData bigger = *record.font;
    bigger.settings.size *= 2;
    record.font = bigger;
    loader.image(record);
    loader.waitForLoads();
    EXPECT_EQ(loader.loadsStarted(), 2);

    // Saved without its files: the tile draws "Aa" and loads nothing.
    ReferenceThumbnailLoader other;
    // Font data alone is not enough: without a preview path the record has no identity, and so no
    // load can be started for it.
    record.previewPath.reset();
    EXPECT_FALSE(ReferenceThumbnailLoader::identity(record));
    other.image(record);
    EXPECT_EQ(other.loadsStarted(), 0);
}
