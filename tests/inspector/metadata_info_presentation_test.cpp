/*
 * Checks the words and colours that metadata records are turned into for display: titles,
 * summaries, previews, content records, percentages, stored values and errors. Small builders wrap
 * fields into a record and records into an item, and the functions under test are called directly
 * on those values, with no board or store behind them. The tables put each input next to its
 * expected result, and a failure names the row it came from.
 */
#include "inspector/metadata_info_presentation.h"
#include "metadata/metadata_queue.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// The key also serves as the label. Text and number are separate, so a case can give a field a
// number with no text, as the image summary does for its height.
MetadataField presentationField(const QString& key, const QString& value, std::optional<double> number = std::nullopt,
                                bool sensitive = false)
{
    return MetadataField { key, key, value, number, sensitive };
}

// The record has an output even when `fields` is empty. A record without any output has to be
// built by hand.
MetadataRecord presentationRecord(const QString& processor, std::vector<MetadataField> fields)
{
    MetadataRecord record;
    record.sourceID = QStringLiteral("S");
    record.processor = processor;
    MetadataOutput output;
    output.fields = std::move(fields);
    record.output = output;
    return record;
}

MetadataItem presentationItem(MetadataKind kind, const QString& title, std::vector<MetadataRecord> records)
{
    MetadataItem item;
    item.id = QUuid::createUuid();
    item.kind = kind;
    item.title = title;
    item.records = std::move(records);
    return item;
}

} // namespace

// A candidate counts only if it holds more than white space, and the chosen one is shown
// untrimmed: " Page " keeps its spaces. A sensitive page title is passed over in favour of the
// item's own title.
TEST(MetadataPresentationTitle, FallsBackFromPageTitleToOwnTitleToKind)
{
    struct Case {
        const char* name;
        MetadataKind kind;
        QString own;
        std::vector<MetadataField> general;
        QString expected;
    };
    // In the blank row both the page title and the own title are white space, so the kind's name
    // is left. The image and palette rows have no page title at all, and a lone line break counts
    // as blank too.
    const Case cases[] = {
        { "page title", MetadataKind::Link, QStringLiteral("card"), { presentationField(QStringLiteral("title"), QStringLiteral(" Page "), std::nullopt) }, QStringLiteral(" Page ") },
        { "blank titles", MetadataKind::Link, QStringLiteral("  "), { presentationField(QStringLiteral("title"), QStringLiteral("   ")) }, QStringLiteral("Link") },
        { "sensitive title skipped", MetadataKind::Link, QStringLiteral("card"), { presentationField(QStringLiteral("title"), QStringLiteral("secret"), std::nullopt, true) }, QStringLiteral("card") },
        { "image without title", MetadataKind::Image, QString(), {}, QStringLiteral("Image") },
        { "palette", MetadataKind::Palette, QStringLiteral("\n"), {}, QStringLiteral("Palette") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a link.general record whatever its kind; with no fields it adds nothing
        // to the title.
        const MetadataItem item = presentationItem(c.kind, c.own, { presentationRecord(QStringLiteral("link.general"), c.general) });
        EXPECT_EQ(MetadataInfoPresentation::title(item), c.expected);
    }
}

TEST(MetadataPresentationSummary, JoinsDurationSizeTypeAndBytes)
{
    // Formatted with the default locale, so the expected text follows the machine's language:
    // 2100000 bytes reads as 2.1 MB where the decimal sign is a point.
    const QString bytes = QLocale().formattedDataSize(2100000, 1, QLocale::DataSizeSIFormat);
    struct Case {
        const char* name;
        MetadataKind kind;
        QString processor;
        std::vector<MetadataField> fields;
        std::optional<QString> expected;
    };
    // A size may come from text or from a number. 3725 seconds are 1 hour, 2 minutes and 5
    // seconds; 59.5 rounds up to 60 and carries into 1:00; 1e12 seconds stop at 87600 hours, which
    // is 3650 days. A zero width or a number with a leading space gives no size, and a negative
    // duration gives none either. A link shows its author and leaves out its bytes.
    const Case cases[] = {
        { "image", MetadataKind::Image, QStringLiteral("image.properties"),
          { presentationField(QStringLiteral("width"), QStringLiteral("1920")), presentationField(QStringLiteral("height"), QString(), 1080),
            presentationField(QStringLiteral("mime"), QStringLiteral("image/png")), presentationField(QStringLiteral("bytes"), QStringLiteral("2100000")) },
          QStringLiteral("1920 \u00D7 1080 \u00B7 PNG \u00B7 ") + bytes },
        { "hours", MetadataKind::Video, QStringLiteral("video.properties"), { presentationField(QStringLiteral("duration"), QStringLiteral("3725")) }, QStringLiteral("1:02:05") },
        { "half second up", MetadataKind::Video, QStringLiteral("video.properties"), { presentationField(QStringLiteral("duration"), QStringLiteral("59.5")) }, QStringLiteral("1:00") },
        { "negative", MetadataKind::Video, QStringLiteral("video.properties"), { presentationField(QStringLiteral("duration"), QStringLiteral("-1")) }, std::nullopt },
        { "capped", MetadataKind::Video, QStringLiteral("video.properties"), { presentationField(QStringLiteral("duration"), QStringLiteral("1e12")) }, QStringLiteral("87600:00:00") },
        { "video size key", MetadataKind::Video, QStringLiteral("video.properties"),
          { presentationField(QStringLiteral("track.width"), QStringLiteral("640")), presentationField(QStringLiteral("track.height"), QStringLiteral("360")) },
          QStringLiteral("640 \u00D7 360") },
        { "zero width", MetadataKind::Image, QStringLiteral("image.properties"),
          { presentationField(QStringLiteral("width"), QStringLiteral("0")), presentationField(QStringLiteral("height"), QStringLiteral("10")) }, std::nullopt },
        { "padded number", MetadataKind::Image, QStringLiteral("image.properties"),
          { presentationField(QStringLiteral("width"), QStringLiteral(" 10")), presentationField(QStringLiteral("height"), QStringLiteral("10")) }, std::nullopt },
        { "link author only", MetadataKind::Link, QStringLiteral("link.general"),
          { presentationField(QStringLiteral("bytes"), QStringLiteral("100")), presentationField(QStringLiteral("author"), QStringLiteral("Ada")) }, QStringLiteral("Ada") },
        { "link without author", MetadataKind::Link, QStringLiteral("link.general"), { presentationField(QStringLiteral("bytes"), QStringLiteral("100")) }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetadataItem item = presentationItem(c.kind, QString(), { presentationRecord(c.processor, c.fields) });
        // With no part to show the summary is nullopt, not an empty string; parts that are absent
        // leave no stray separator.
        EXPECT_EQ(MetadataInfoPresentation::summary(item), c.expected);
    }
}

// The image.properties record has no output, yet the search ends there: the 10 bytes in the record
// after it do not become the summary.
TEST(MetadataPresentationSummary, TheFirstMatchingRecordDecidesEvenWithoutOutput)
{
    // Not made with presentationRecord, which would give it an output.
    MetadataRecord empty;
    empty.processor = QStringLiteral("image.properties");
    MetadataItem item = presentationItem(MetadataKind::Image, QString(),
        { empty, presentationRecord(QStringLiteral("link.general"), { presentationField(QStringLiteral("bytes"), QStringLiteral("10")) }) });
    EXPECT_EQ(MetadataInfoPresentation::summary(item), std::nullopt);
}

// Text of up to 160 characters stays whole. Longer text is cut within its first 157 characters, at
// the last space if there is one, and gets an ellipsis. Segments are joined by one space after
// their own white space is collapsed.
TEST(MetadataPresentationPreview, CollapsesWhiteSpaceAndCutsAtAWord)
{
    const QString noSpace(400, u'x');
    // 40 times five characters make 200, well past the limit.
    QString words;
    for (int i = 0; i < 40; ++i)
        words += QStringLiteral("word ");
    struct Case {
        const char* name;
        QStringList segments;
        QString expected;
    };
    // For the word boundary, 157 characters hold 31 words with their spaces (155) and then "wo";
    // cutting back to the last space leaves 154 characters before the ellipsis. The row of 160
    // shows that the limit itself is still uncut.
    const Case cases[] = {
        { "collapsed", { QStringLiteral("  a\n\nb "), QStringLiteral("\tc") }, QStringLiteral("a b c") },
        { "no space in the first 157", { noSpace }, QString(157, u'x') + QChar(0x2026) },
        { "word boundary", { words }, QStringLiteral("word ").repeated(31).trimmed() + QChar(0x2026) },
        { "exactly 160", { QString(160, u'y') }, QString(160, u'y') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataOutput output;
        int ordinal = 0;
        for (const QString& text : c.segments)
            output.text.push_back(MetadataText { ordinal++, text, std::nullopt, std::nullopt, std::nullopt });
        EXPECT_EQ(MetadataInfoPresentation::preview(output), c.expected);
    }
}

// The fetch record has text but is the page snapshot, and the properties record has fields only,
// so the text recognition record alone is left. Fetch comes first in the input, so a filter that
// let it through would show at once.
TEST(MetadataPresentationContent, OnlyRecordsWithColoursOrTextOutsideThePageSnapshot)
{
    MetadataRecord ocr = presentationRecord(QStringLiteral("image.ocr"), {});
    ocr.output.edit().text.push_back(MetadataText { 0, QStringLiteral("hello"), std::nullopt, std::nullopt, std::nullopt });
    MetadataRecord fetch = presentationRecord(QStringLiteral("link.fetch"), {});
    fetch.output.edit().text.push_back(MetadataText { 0, QStringLiteral("page"), std::nullopt, std::nullopt, std::nullopt });
    const MetadataRecord fieldsOnly = presentationRecord(QStringLiteral("image.properties"), { presentationField(QStringLiteral("width"), QStringLiteral("1")) });
    const auto records = MetadataInfoPresentation::contentRecords(presentationItem(MetadataKind::Image, QString(), { fetch, ocr, fieldsOnly }));
    // Stops the test on an empty result, since front() on an empty vector is undefined.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().processor, QStringLiteral("image.ocr"));
}

// The first character is dropped whatever it is, and the low 24 bits of the rest are the colour.
// So "ff8000" is read as f8000, giving a red of 0x0F, or 15.
TEST(MetadataPresentationColour, ReadsTheHexAfterTheFirstCharacter)
{
    struct Case {
        QString hex;
        int red, green, blue;
    };
    // Eight digits lose their leading byte, here AB. Nine digits do not fit 32 bits and give
    // black, as do no digits and letters outside the hex range.
    const Case cases[] = {
        { QStringLiteral("#ff8000"), 255, 128, 0 },
        { QStringLiteral("ff8000"), 15, 128, 0 },
        { QStringLiteral("#"), 0, 0, 0 },
        { QStringLiteral("#zzzzzz"), 0, 0, 0 },
        { QStringLiteral("#AB1A2B3C"), 0x1A, 0x2B, 0x3C },
        { QStringLiteral("#123456789"), 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex.toStdString());
        const Color colour = colorFromMetadataHex(c.hex);
        EXPECT_DOUBLE_EQ(colour.red, c.red / 255.0);
        EXPECT_DOUBLE_EQ(colour.green, c.green / 255.0);
        EXPECT_DOUBLE_EQ(colour.blue, c.blue / 255.0);
        // Opaque even for the eight-digit row: its extra byte is not taken as alpha.
        EXPECT_EQ(colour.alpha, 1);
    }
}

// The fraction is cut, not rounded: 42.6 becomes 42, and 0.999 shows 99 and not 100.
TEST(MetadataPresentationColour, CoveragePercentDropsTheFraction)
{
    const std::pair<double, int> cases[] = { { 0.426, 42 }, { 0.999, 99 }, { 0.5, 50 }, { 0.0049, 0 }, { 0.75, 75 } };
    for (const auto& [coverage, percent] : cases)
        EXPECT_EQ(MetadataInfoPresentation::coveragePercent(coverage), percent) << coverage;
}

// The wording depends on the key as well as the value: "soun" is Audio under a track's type but
// stays as it is under its codec, and "0" is No for alpha but stays 0 for depth. Values with no
// wording are shown as stored.
TEST(MetadataPresentationValues, FlagsStreamKindsAndTurnsAreSaidInWords)
{
    struct Case {
        const char* key;
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        { "alpha", "0", "No" },
        { "alpha", "1", "Yes" },
        { "alpha", "maybe", "maybe" },
        { "track.0.type", "vide", "Video" },
        { "track.1.type", "soun", "Audio" },
        { "track.2.type", "sbtl", "Subtitles" },
        { "track.3.type", "tmcd", "Timecode" },
        { "track.4.type", "abcd", "abcd" },
        { "track.0.codec", "soun", "soun" },
        { "orientation", "1", "Upright" },
        { "orientation", "6", "Rotated 90° clockwise" },
        { "depth", "0", "0" },
        { "mime", "image/png", "image/png" },
    };
    for (const Case& c : cases) {
        // The label is the same for all rows, so the key alone selects the wording. fromUtf8 is
        // needed for the degree sign in the expected text.
        const MetadataField field { QString::fromUtf8(c.key), QStringLiteral("Label"), QString::fromUtf8(c.stored), std::nullopt, false };
        EXPECT_EQ(MetadataInfoPresentation::fieldValueText(field), QString::fromUtf8(c.shown)) << c.key << " " << c.stored;
    }
}

// Only the queue's own message is replaced; other error text passes through unchanged.
TEST(MetadataPresentationValues, AFailedPageDependencyIsSaidInWords)
{
    const QString said = MetadataInfoPresentation::errorText(MetadataQueue::dependencyUnavailableMessage);
    EXPECT_NE(said, MetadataQueue::dependencyUnavailableMessage);
    EXPECT_EQ(said, QStringLiteral("The page could not be loaded, so nothing could be read from it."));
    const QString other = QStringLiteral("This content cannot be read by this processor.");
    EXPECT_EQ(MetadataInfoPresentation::errorText(other), other);
}
