/*
 * Holds MetadataOutput's own encoder to the exact bytes that encodeStoredJson produces from
 * toJson(). Each case starts from one richly filled output, changes it, and compares encoded(),
 * validatedEncoding() and a decode followed by a new encoding with that reference. A second test
 * checks that numbers JSON cannot express make the encoder throw.
 */
#include "colour/output/metadata_output.h"
#include "platform/stored_json.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace quorvel;

namespace {

// Values are picked to be awkward to write: quotes, backslashes and control characters, a
// character that needs a surrogate pair, a third with no finite binary form, tiny exponents, a
// negative zero and a time with milliseconds. Some optional members are set on one entry and left
// out on another. The time is fixed so runs give equal bytes.
MetadataOutput fullOutput()
{
    MetadataOutput output;
    output.fields = {
        MetadataField{QStringLiteral("width"), QStringLiteral("Width (px)"), QStringLiteral("640"), 640.0, false},
        MetadataField{QStringLiteral("gps"), QStringLiteral("Location"), QStringLiteral("hidden"), std::nullopt, true},
        MetadataField{QStringLiteral("exposure"), QStringLiteral("Exposure"), QStringLiteral("1/250 s"), 0.004, false},
    };
    MetadataText line;
    line.ordinal = 3;
    line.text = QStringLiteral("Harbour \"north\" \\ gate\n\ttab");
    line.box = std::vector<double>{0.125, 0.5, 0.25, 1.0 / 3.0};
    line.confidence = 0.875;
    MetadataText spoken;
    spoken.ordinal = 0;
    spoken.text = QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\x8A");
    spoken.time = 12.5;
    output.text = {line, spoken};
    output.colors = {MetadataColor{QStringLiteral("#A1B2C3"), 0.5, {50.25, -1e-7, 2}},
                     MetadataColor{QStringLiteral("#000000"), 1e-9, {0, 0, -0.0}}};
    output.artifacts = {MetadataArtifact{QString(64, u'a'), QStringLiteral("html"), QStringLiteral("text/html"), 8388608}};
    output.provenance = QStringLiteral("Extracted");
    output.coverage = QStringLiteral("partial");
    output.extractedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 30, 15, 250), Qt::UTC);
    return output;
}

} // namespace

// The stored form is written member by member; it must stay the bytes the
// document model writes for the same output, which every stored result,
// digest and comparison was made from.
TEST(MetadataOutputEncoding, WritesTheSameBytesAsTheDocumentModel)
{
    // Each change edits a fresh fullOutput(), so indexes such as text[1] or fields[2] refer to the
    // entries built there.
    const std::vector<std::pair<const char*, std::function<void(MetadataOutput&)>>> cases = {
        {"empty", [](MetadataOutput& o) { o = MetadataOutput(); o.extractedAt = QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC); }},
        {"every member", [](MetadataOutput&) {}},
        {"unavailable without coverage", [](MetadataOutput& o) { o.coverage.reset(); o.unavailable = QStringLiteral("No text found."); }},
        {"control characters and a lone surrogate", [](MetadataOutput& o) {
             // The letter between the two surrogates keeps them from forming a valid pair, so both
             // are lone.
             o.text[0].text = QString(QChar(0x01)) + QStringLiteral("a") + QChar(0x1f) + QChar(0xd800) + QStringLiteral("b") + QChar(0xdc00);
             o.fields[0].label = QString(QChar(0x7f)) + QChar(0x2028) + QStringLiteral("</");
         }},
        {"large and small numbers", [](MetadataOutput& o) {
             // This literal is 2^53 + 1, which a double cannot hold; it becomes 9007199254740992.
             // Further down, 0.1 + 0.2 needs all 17 digits: 0.30000000000000004.
             o.fields[0].number = 9007199254740993.0;
             o.fields[2].number = -123456789.125;
             o.text[1].time = 1e21;
             o.colors[0].coverage = 0.1 + 0.2;
         }},
        {"typography", [](MetadataOutput& o) {
             TypographyObservation observation;
             observation.family = QStringLiteral("Inter");
             observation.selector = QStringLiteral("h1");
             observation.sources = {QStringLiteral("https://example.com/inter.woff2")};
             o.typography = std::vector<TypographyObservation>{observation};
         }},
        {"colour descriptor", [](MetadataOutput& o) {
             o.colorDescriptor = ReferenceColorDescriptor::palette(QList<MetadataColor>(o.colors.begin(), o.colors.end()),
                                                                   QStringLiteral("Palette estimate"));
             // On failure this leaves only the lambda, which is enough to keep the next line from
             // using an empty descriptor.
             ASSERT_TRUE(o.colorDescriptor);
             o.colorDescriptor->exactColors = QList<MetadataColor>(o.colors.begin(), o.colors.end());
         }},
    };
    for (const auto& [name, change] : cases) {
        MetadataOutput output = fullOutput();
        change(output);
        const QByteArray expected = encodeStoredJson(output.toJson());
        EXPECT_EQ(output.encoded(), expected) << name;
        EXPECT_EQ(output.validatedEncoding(), expected) << name;
        // Decoding must keep everything the encoder wrote, or the second encoding would differ.
        EXPECT_EQ(MetadataOutput::decode(output.encoded()).encoded(), expected) << name;
    }
}

// NaN and both infinities are refused with an exception rather than written as null or some other
// substitute.
TEST(MetadataOutputEncoding, RefusesNumbersWithoutAJsonForm)
{
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        // Each output has a single bad value, first in an optional field number and then inside a
        // colour's lab array, so each place is shown to refuse by itself.
        MetadataOutput field = fullOutput();
        field.fields[0].number = bad;
        EXPECT_THROW(field.encoded(), JsonEncodingError);
        MetadataOutput colour = fullOutput();
        colour.colors[0].lab = {bad, 0, 0};
        EXPECT_THROW(colour.encoded(), JsonEncodingError);
    }
}
