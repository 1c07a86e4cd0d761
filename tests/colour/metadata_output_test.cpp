/*
 * Pins the limits and the stored JSON form of MetadataOutput, along with the sentences of
 * MetadataError. The limit tests start from one small output that passes, make one change and ask
 * whether the checks still accept it, so a rejection can only come from that change. The storage
 * tests encode and decode a filled output, then remove, replace or add keys in its JSON to see
 * which of them decoding insists on. Small builders supply valid parts for both.
 */
#include "colour/output/metadata_error.h"
#include "colour/output/metadata_output.h"

#include "platform/sha256.h"
#include "platform/stored_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace quorvel {
namespace {

// Each of the four lists gets exactly one valid entry, so the cases can edit index 0 and can make
// a duplicate by appending a copy of it. The date is fixed, with 250 milliseconds to show whether
// fractions of a second survive storage.
MetadataOutput baseOutput()
{
    MetadataOutput output;
    output.extractedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    output.fields = {{QStringLiteral("width"), QStringLiteral("Width (px)"), QStringLiteral("640"), 640.0, false}};
    output.text = {{0, QStringLiteral("hello"), std::vector<double>{0.0, 0.0, 1.0, 1.0}, 0.9, std::nullopt}};
    output.colors = {{QStringLiteral("#A1B2C3"), 0.5, {70.0, -2.0, -10.0}}};
    output.artifacts = {{QString(64, QLatin1Char('a')), QStringLiteral("html"), QStringLiteral("text/html"), 10}};
    return output;
}

// The index goes only into the family name; everything else is the same in each observation, so
// the count cases also show that repeated selectors, stylesheets and hashes are accepted.
TypographyObservation observation(int index)
{
    TypographyObservation o;
    o.family = QStringLiteral("Inter %1").arg(index);
    o.selector = QStringLiteral("body");
    o.stylesheet = QStringLiteral("https://example.com/site.css");
    o.sources = {QStringLiteral("https://example.com/inter.woff2")};
    o.weight = QStringLiteral("400");
    o.style = QStringLiteral("normal");
    o.evidenceLevel = QStringLiteral("declared");
    o.sourceHash = QString(64, QLatin1Char('b'));
    return o;
}

// Only the digest of the bytes goes into the face, so plain text can serve as the font file.
FontElementData fontFacts()
{
    const QByteArray bytes = QByteArrayLiteral("font file");
    FontFace face;
    face.hash = sha256Hex(bytes);
    face.family = QStringLiteral("Font preview");
    face.style = QStringLiteral("Regular");
    face.weight = 400;
    face.mime = QStringLiteral("font/ttf");
    FontElementData data = FontElementData::make(QStringLiteral("Font preview"), {face}, std::nullopt, QStringLiteral("fileMetadata"));
    // The settings name the face they use, and the checks reject an empty id, as the invalid case
    // below shows. The id is read from data.faces once make() has filled it.
    data.settings.faceID = data.faces[0].id();
    return data;
}

// Whether the output passes its checks; the checks that answer with the
// stored form they measured decide alike, and that form is the stored one.
bool accepted(const MetadataOutput& output)
{
    // Whichever check failed, the kind and the sentence are the same, so callers learn that an
    // output was bad but not which limit it broke.
    const auto rejected = [](const MetadataError& error) {
        EXPECT_EQ(error.kind(), MetadataError::Kind::InvalidOutput);
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("The extracted metadata exceeded its limits or was invalid."));
    };
    // This stays empty when validatedEncoding() throws, which lets the two ways of checking be
    // compared.
    std::optional<QByteArray> checkedForm;
    try {
        checkedForm = output.validatedEncoding();
    } catch (const MetadataError& error) {
        rejected(error);
    }
    try {
        output.validated();
    } catch (const MetadataError& error) {
        rejected(error);
        EXPECT_FALSE(checkedForm) << "the stored form was given for an output the checks reject";
        return false;
    }
    // Had only validatedEncoding() refused the output, checkedForm would be empty and this
    // comparison would fail.
    EXPECT_EQ(checkedForm, std::optional<QByteArray>(output.encoded()));
    return true;
}

// Callers name T explicitly, because it cannot be deduced from a function name or a lambda passed
// as std::function. The index given to make runs from 0 to count - 1.
template <typename T>
std::vector<T> numbered(int count, std::function<T(int)> make)
{
    std::vector<T> items;
    for (int i = 0; i < count; ++i)
        items.push_back(make(i));
    return items;
}

// Keys k0, k1 and so on are distinct, since a repeated key is rejected whatever the count.
MetadataField field(int i)
{
    return {QStringLiteral("k%1").arg(i), QStringLiteral("Label"), QStringLiteral("v"), std::nullopt, false};
}

// The index becomes the ordinal, which must be unique and not negative. Box, confidence and time
// are left out, which also helps to keep the 10000-segment case within the limit on the encoded
// size.
MetadataText segment(int i)
{
    return {i, QStringLiteral("t"), std::nullopt, std::nullopt, std::nullopt};
}

// The index is written as six upper-case digits, so 15 gives #00000F: distinct and in the form the
// checks want. Sixteen of them cover 16 * 0.01 = 0.16 in total.
MetadataColor color(int i)
{
    return {QString::asprintf("#%06X", i), 0.01, {1.0, 2.0, 3.0}};
}

// The number is ignored and every artifact has the same upper-case hash. Eight of them are
// accepted, so artifact hashes may repeat.
MetadataArtifact artifact(int)
{
    return {QString(64, QLatin1Char('F')), QStringLiteral("preview"), QStringLiteral("image/png"), 1};
}

TEST(MetadataOutput, Limits)
{
    ASSERT_TRUE(accepted(baseOutput()));
    struct Case {
        const char* name;
        std::function<void(MetadataOutput&)> change;
        bool accepted;
    };
    // Many limits are tried as a pair, the last value that passes and the first that fails.
    // Lengths are not all in one unit: a key is counted in graphemes, so 128 flags fit, while a
    // value is counted in UTF-8 bytes, where 8192 two-byte letters make 16384. Repeated keys are
    // judged by the key alone, with case counting, so a different label does not help. The last
    // case stays within 10000 segments and 32768 bytes each, but 200 * 30000 = 6000000 bytes is
    // more than 4194304.
    const Case cases[] = {
        {"schema 2", [](MetadataOutput& o) { o.schemaVersion = 2; }, false},
        {"256 fields", [](MetadataOutput& o) { o.fields = numbered<MetadataField>(256, field); }, true},
        {"257 fields", [](MetadataOutput& o) { o.fields = numbered<MetadataField>(257, field); }, false},
        {"10000 segments", [](MetadataOutput& o) { o.text = numbered<MetadataText>(10000, segment); }, true},
        {"10001 segments", [](MetadataOutput& o) { o.text = numbered<MetadataText>(10001, segment); }, false},
        {"16 colours", [](MetadataOutput& o) { o.colors = numbered<MetadataColor>(16, color); }, true},
        {"17 colours", [](MetadataOutput& o) { o.colors = numbered<MetadataColor>(17, color); }, false},
        {"8 artifacts", [](MetadataOutput& o) { o.artifacts = numbered<MetadataArtifact>(8, artifact); }, true},
        {"9 artifacts", [](MetadataOutput& o) { o.artifacts = numbered<MetadataArtifact>(9, artifact); }, false},
        {"lower-case hex", [](MetadataOutput& o) { o.colors[0].hex = QStringLiteral("#a1b2c3"); }, false},
        {"short hex", [](MetadataOutput& o) { o.colors[0].hex = QStringLiteral("#A1B2C"); }, false},
        {"duplicate colour", [](MetadataOutput& o) { o.colors.push_back(o.colors[0]); }, false},
        {"coverage above 1", [](MetadataOutput& o) { o.colors[0].coverage = 1.01; }, false},
        {"lab of two", [](MetadataOutput& o) { o.colors[0].lab = {o.colors[0].lab[0], o.colors[0].lab[1]}; }, false},
        {"lab nan", [](MetadataOutput& o) { o.colors[0].lab[1] = NAN; }, false},
        {"keys differ in case", [](MetadataOutput& o) { o.fields.push_back(field(0)); o.fields[1].key = QStringLiteral("WIDTH"); }, true},
        {"same key", [](MetadataOutput& o) { o.fields.push_back(o.fields[0]); o.fields[1].label = QStringLiteral("Other"); }, false},
        {"key of 128 characters", [](MetadataOutput& o) { o.fields[0].key = QString(128, QLatin1Char('k')); }, true},
        {"key of 129 characters", [](MetadataOutput& o) { o.fields[0].key = QString(129, QLatin1Char('k')); }, false},
        // 128 flags, each two code points of two UTF-16 units: 512 units, 128 graphemes.
        {"key of 128 flags", [](MetadataOutput& o) { o.fields[0].key = QString::fromUtf8("\U0001F1EB\U0001F1F7").repeated(128); }, true},
        {"value of 16384 bytes", [](MetadataOutput& o) { o.fields[0].value = QString::fromUtf8("\u00e9").repeated(8192); }, true},
        {"value of 16386 bytes", [](MetadataOutput& o) { o.fields[0].value = QString::fromUtf8("\u00e9").repeated(8193); }, false},
        {"number nan", [](MetadataOutput& o) { o.fields[0].number = NAN; }, false},
        {"number infinite", [](MetadataOutput& o) { o.fields[0].number = INFINITY; }, false},
        {"number absent", [](MetadataOutput& o) { o.fields[0].number.reset(); }, true},
        {"box of three", [](MetadataOutput& o) { o.text[0].box = std::vector<double>{0, 0, 1}; }, false},
        {"box above 1", [](MetadataOutput& o) { o.text[0].box = std::vector<double>{0, 0, 1.0000001, 1}; }, false},
        {"box below 0", [](MetadataOutput& o) { o.text[0].box = std::vector<double>{-0.1, 0, 1, 1}; }, false},
        {"negative ordinal", [](MetadataOutput& o) { o.text[0].ordinal = -1; }, false},
        {"duplicate ordinal", [](MetadataOutput& o) { o.text.push_back(o.text[0]); }, false},
        {"confidence 1.5", [](MetadataOutput& o) { o.text[0].confidence = 1.5; }, false},
        {"negative time", [](MetadataOutput& o) { o.text[0].time = -1.0; }, false},
        {"text of 32768 bytes", [](MetadataOutput& o) { o.text[0].text = QString(32768, QLatin1Char('x')); }, true},
        {"text of 32769 bytes", [](MetadataOutput& o) { o.text[0].text = QString(32769, QLatin1Char('x')); }, false},
        {"upper-case hash", [](MetadataOutput& o) { o.artifacts[0].hash = QString(64, QLatin1Char('A')); }, true},
        {"hash of 63", [](MetadataOutput& o) { o.artifacts[0].hash = QString(63, QLatin1Char('a')); }, false},
        {"hash not hex", [](MetadataOutput& o) { o.artifacts[0].hash = QString(63, QLatin1Char('a')) + QLatin1Char('g'); }, false},
        {"zero bytes", [](MetadataOutput& o) { o.artifacts[0].bytes = 0; }, false},
        {"8 MiB", [](MetadataOutput& o) { o.artifacts[0].bytes = 8388608; }, true},
        {"over 8 MiB", [](MetadataOutput& o) { o.artifacts[0].bytes = 8388609; }, false},
        {"invalid descriptor", [](MetadataOutput& o) { o.colorDescriptor = ReferenceColorDescriptor{}; }, false},
        {"valid descriptor", [](MetadataOutput& o) { o.colorDescriptor = ReferenceColorDescriptor::build({{"#123456", 1, 0}}, "p"); }, true},
        {"128 typography observations", [](MetadataOutput& o) { o.typography = numbered<TypographyObservation>(128, observation); }, true},
        {"129 typography observations", [](MetadataOutput& o) { o.typography = numbered<TypographyObservation>(129, observation); }, false},
        {"family of 1024 bytes", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].family = QString(1024, QLatin1Char('f')); }, true},
        {"family of 1025 bytes", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].family = QString(1025, QLatin1Char('f')); }, false},
        {"selector of 2049 bytes", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].selector = QString(2049, QLatin1Char('s')); }, false},
        {"stylesheet of 4097 bytes", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].stylesheet = QString(4097, QLatin1Char('s')); }, false},
        {"16 sources", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].sources = QStringList(16, QStringLiteral("u")); }, true},
        {"17 sources", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].sources = QStringList(17, QStringLiteral("u")); }, false},
        {"source of 4097 bytes", [](MetadataOutput& o) { o.typography = {observation(0)}; (*o.typography)[0].sources = {QString(4097, QLatin1Char('u'))}; }, false},
        {"valid font facts", [](MetadataOutput& o) { o.font = fontFacts(); }, true},
        {"invalid font facts", [](MetadataOutput& o) { o.font = fontFacts(); o.font->settings.faceID.clear(); }, false},
        // Within every count limit but over 4 MiB encoded.
        {"over 4 MiB", [](MetadataOutput& o) { o.text = numbered<MetadataText>(200, [](int i) { return MetadataText{i, QString(30000, QLatin1Char('x')), {}, {}, {}}; }); }, false},
    };
    for (const Case& c : cases) {
        MetadataOutput output = baseOutput();
        c.change(output);
        EXPECT_EQ(accepted(output), c.accepted) << c.name;
    }
}

TEST(MetadataOutput, DefaultsOfANewOutput)
{
    // Taken before the output is built, so a default date of now cannot be earlier than this.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const MetadataOutput output;
    EXPECT_EQ(output.schemaVersion, 1);
    EXPECT_EQ(output.provenance, QStringLiteral("Extracted"));
    EXPECT_TRUE(output.fields.empty() && output.text.empty() && output.colors.empty() && output.artifacts.empty());
    EXPECT_FALSE(output.colorDescriptor || output.coverage || output.unavailable);
    EXPECT_GE(output.extractedAt, before);
}

TEST(MetadataOutput, StoredFormRoundTrip)
{
    // Coverage, descriptor, typography and font are filled so that they take part in the round
    // trip; unavailable and the text's time stay empty to show that absent values write no key.
    MetadataOutput output = baseOutput();
    output.coverage = QStringLiteral("whole image");
    output.colorDescriptor = ReferenceColorDescriptor::build({{QStringLiteral("#123456"), 1, 0}}, QStringLiteral("p"));
    output.typography = {observation(0), observation(1)};
    (*output.typography)[1].unresolvedExpression = true;
    output.font = fontFacts();
    const QByteArray bytes = output.encoded();
    EXPECT_EQ(MetadataOutput::decode(bytes), output);

    const QJsonObject json = output.toJson();
    // Dates are stored as seconds since the start of 2001 in UTC, which is 978307200 seconds after
    // 1970. Here that is 721692800.25, with the quarter second kept.
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("extractedAt")).toDouble(), 1'700'000'000.25 - 978'307'200.0);
    EXPECT_FALSE(json.contains(QStringLiteral("unavailable")));
    // Only the second observation had the flag set, so the first must not write the key at all.
    EXPECT_FALSE(json.value(QStringLiteral("typography")).toArray()[0].toObject().contains(QStringLiteral("unresolvedExpression")));
    // An optional part that was not set leaves no key, rather than a null or an empty list.
    EXPECT_TRUE(baseOutput().toJson().value(QStringLiteral("typography")).isUndefined());
    EXPECT_TRUE(baseOutput().toJson().value(QStringLiteral("font")).isUndefined());
    EXPECT_FALSE(json.value(QStringLiteral("text")).toArray()[0].toObject().contains(QStringLiteral("time")));
}

TEST(MetadataOutput, DecodingRequiresItsKeys)
{
    // Each variant below is a changed copy of this valid object; QJsonObject copies on write, so
    // the edits do not reach each other.
    const QJsonObject json = baseOutput().toJson();
    QJsonObject noProvenance = json;
    noProvenance.remove(QStringLiteral("provenance"));
    EXPECT_THROW(MetadataOutput::fromJson(noProvenance), JsonDecodingError);

    QJsonObject noCoverage = json;
    noCoverage.remove(QStringLiteral("coverage"));
    EXPECT_FALSE(MetadataOutput::fromJson(noCoverage).coverage);

    QJsonObject epoch = json;
    epoch.insert(QStringLiteral("extractedAt"), 0);
    EXPECT_EQ(MetadataOutput::fromJson(epoch).extractedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    QJsonObject wrongType = json;
    // The hex and the lab are fine, but coverage is the text "1", and text is not turned into a
    // number.
    wrongType.insert(QStringLiteral("colors"), QJsonArray{QJsonObject{{"hex", "#FFFFFF"}, {"coverage", "1"}, {"lab", QJsonArray{1, 2, 3}}}});
    EXPECT_THROW(MetadataOutput::fromJson(wrongType), JsonDecodingError);

    QJsonObject missingNested = json;
    // An entry needs more than its key, label and value: missing keys are refused inside nested
    // objects too.
    missingNested.insert(QStringLiteral("fields"), QJsonArray{QJsonObject{{"key", "k"}, {"label", "l"}, {"value", "v"}}});
    EXPECT_THROW(MetadataOutput::fromJson(missingNested), JsonDecodingError);

    QJsonObject extra = json;
    // An unknown key is ignored, so the decoded outputs are equal.
    extra.insert(QStringLiteral("somethingElse"), 1);
    EXPECT_EQ(MetadataOutput::fromJson(extra), MetadataOutput::fromJson(json));
}

TEST(MetadataError, Descriptions)
{
    EXPECT_EQ(MetadataError::http(404).errorDescription(), QStringLiteral("The server returned HTTP 404."));
    EXPECT_EQ(MetadataError::retryAfter(429, 12.5).errorDescription(), QStringLiteral("The server returned HTTP 429; retry scheduled."));
    EXPECT_EQ(MetadataError::unsupported().errorDescription(), QStringLiteral("This content cannot be read by this processor."));
    EXPECT_EQ(MetadataError::responseTooLarge().errorDescription(), QStringLiteral("The response exceeded the download limit."));
    EXPECT_EQ(MetadataError::invalidURL().errorDescription(), QStringLiteral("This destination is not supported for automatic fetching."));
    EXPECT_EQ(MetadataError::tooSlowToRead().errorDescription(), QStringLiteral("The page took too long to read."));
    // The sentence is also available as plain chars through what(), in the form errorDescription()
    // gives for HTTP errors.
    EXPECT_STREQ(MetadataError::http(500).what(), "The server returned HTTP 500.");
}

} // namespace
} // namespace quorvel
