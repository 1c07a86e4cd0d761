/*
 * Checks what a ReferenceRecord derives from its members and how it is written to JSON and read
 * back. Small builders supply a base record, a colour descriptor and annotations, and each test
 * changes only what it is about. The encoding tests rest on two routes that must agree byte for
 * byte, or fail alike: encoded(), which writes the record directly, and toJson() followed by
 * encodeStoredJson(). Reading goes through decode() or fromJson(), which either yield a full
 * record or throw.
 */
#include "search/types/reference_record.h"

#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace quorvel;

namespace {

// The ids are fixed so that the joined identity can be spelled out in a test. The element lies
// unrotated at the origin, 100 wide and 50 high, and the bounds test depends on these numbers.
ReferenceRecord sample()
{
    ReferenceRecord r;
    r.boardID = QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-000000000001}"));
    r.elementID = QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-0000000000ff}"));
    r.title = QStringLiteral("Title");
    r.kind = QStringLiteral("image");
    r.width = 100;
    r.height = 50;
    return r;
}

// Two colours with shares of 0.6 and 0.4, which add up to 1. Calling value() makes the helper
// throw if no descriptor can be built from them. Without exact colours only that list is removed,
// and the rest of the descriptor, such as the histogram, stays as computed from it.
ReferenceColorDescriptor recordTestDescriptor(bool exact)
{
    QList<MetadataColor> colors{{QStringLiteral("#E6C832"), 0.6, {80.94116519079061, -4.076861538046261, 72.7515139523453}},
        {QStringLiteral("#3250C8"), 0.4, {38.87073990151278, 31.30134407673954, -65.54574875767544}}};
    ReferenceColorDescriptor descriptor = ReferenceColorDescriptor::palette(colors, QStringLiteral("Sampled \u00e9")).value();
    if (!exact)
        descriptor.exactColors.reset();
    return descriptor;
}

// The id is new on each call, so bytes encoded from two calls differ even for equal text. Tests
// that compare encodings must use one record for both sides.
ElementAnnotation annotation(const QString& body, std::optional<double> time = std::nullopt)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.anchor.time = time;
    return a;
}

} // namespace

TEST(ReferenceRecordMembers, IdentityIsTheTwoUpperCaseUuidsOrTheCachedId)
{
    ReferenceRecord r = sample();
    EXPECT_EQ(r.id(), QStringLiteral("0A0B0C0D-0000-4000-8000-000000000001:0A0B0C0D-0000-4000-8000-0000000000FF"));
    // An empty cached id is still a cached id and is returned as it is. Presence decides, not
    // content, so code that changes boardID or elementID has to reset the cached one, or id() goes
    // on naming the old element.
    r.cachedID = QString();
    EXPECT_EQ(r.id(), QString());
}

TEST(ReferenceRecordMembers, BodiesJoinEvidenceAndAnnotations)
{
    ReferenceRecord r = sample();
    EXPECT_EQ(r.searchBody(), QString());
    r.evidence = {{QStringLiteral("A"), QStringLiteral("one")}, {QStringLiteral("B"), QStringLiteral("two")}};
    EXPECT_EQ(r.body(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(r.searchBody(), r.body());
    r.evidence.clear();
    r.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("x")), annotation(QStringLiteral("y"), 3.5)};
    // The boundary stands before each annotation, including the first one when there is no
    // evidence, so the result begins with it. Without annotations it does not appear, and
    // searchBody() equals body().
    const QString sep = QStringLiteral("\n quorvelannotationboundary \n");
    EXPECT_EQ(r.searchBody(), sep + QStringLiteral("x") + sep + QStringLiteral("y"));
    const QList<SearchEvidence> notes = r.annotationEvidence();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_FALSE(notes[0].time);
    EXPECT_EQ(notes[1].time, 3.5);
    EXPECT_EQ(notes[0].annotationID, r.annotations->at(0).id);
}

// Upper case Z is code 90 and lower case a is 97, so Z comes first; a sort by language rules would
// put it last. The keys are inserted in another order so that the result cannot come from
// insertion.
TEST(ReferenceRecordMembers, MetadataLinesSortByCodePoint)
{
    ReferenceRecord r = sample();
    r.fields.insert(QStringLiteral("b"), QStringLiteral("2"));
    r.fields.insert(QStringLiteral("a"), QStringLiteral("1"));
    r.fields.insert(QStringLiteral("Z"), QStringLiteral("0"));
    EXPECT_EQ(r.metadataText(), QStringLiteral("Z: 0\na: 1\nb: 2"));
}

TEST(ReferenceRecordMembers, NoteTextFromCanvasTextOrFirstNoteEvidence)
{
    ReferenceRecord r = sample();
    r.kind = QStringLiteral("note");
    r.evidence = {{QStringLiteral("Other"), QStringLiteral("o")}, {QStringLiteral("Note"), QStringLiteral("first")},
        {QStringLiteral("Note"), QStringLiteral("second")}};
    EXPECT_EQ(r.noteText(), QStringLiteral("first"));
    r.kind = QStringLiteral("Note");
    // The kind is compared with its case, so "Note" is not a note and its evidence is not used.
    // Canvas text is taken without regard to the kind, which is still "Note" in the last check,
    // and an empty canvas text counts as present: the result holds an empty string and is not
    // absent.
    EXPECT_FALSE(r.noteText());
    r.canvasText = QString();
    EXPECT_EQ(r.noteText(), QString());
}

TEST(ReferenceRecordMembers, BoundsEncloseTheRotatedElement)
{
    ReferenceRecord r = sample();
    // The element turns about its centre (50, 25). At 90 degrees its box is 50 wide and 100 high,
    // so the left edge is 50 - 25 = 25 and the top edge 25 - 50 = -25. The tolerance allows for
    // the cosine of 90 degrees not being exactly 0 in floating point; without rotation the result
    // must be exact.
    r.rotation = 90;
    const QRectF b = r.bounds();
    EXPECT_NEAR(b.x(), 25, 1e-9);
    EXPECT_NEAR(b.y(), -25, 1e-9);
    EXPECT_NEAR(b.width(), 50, 1e-9);
    EXPECT_NEAR(b.height(), 100, 1e-9);
    r.rotation = 0;
    EXPECT_EQ(r.bounds(), QRectF(0, 0, 100, 50));
}

TEST(ReferenceRecordJson, RoundTripsWithSortedKeysAndOmittedOptionals)
{
    ReferenceRecord r = sample();
    r.evidence = {{QStringLiteral("Note"), QStringLiteral("t"), std::vector<double>{0.1, 0.2}, 1.5, QUuid::createUuid()}};
    r.fields.insert(QStringLiteral("k"), QStringLiteral("v"));
    r.colors = {{QStringLiteral("#FF0000"), 0.5, {53.2, 80.1, 67.2}}};
    r.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("hello"))};
    const QByteArray bytes = r.encoded();
    // An absent optional leaves no key behind, while a plain string that is empty is still
    // written. The sorted keys make the bytes depend only on the content, which is why comparing
    // the bytes again after decoding is a meaningful test.
    EXPECT_FALSE(bytes.contains("projectID"));
    EXPECT_TRUE(bytes.contains("\"projectTitle\":\"\""));
    EXPECT_TRUE(bytes.startsWith("{\"annotations\":"));
    const ReferenceRecord back = ReferenceRecord::decode(bytes);
    EXPECT_EQ(back.encoded(), bytes);
    EXPECT_EQ(back.evidence, r.evidence);
}

// A record read back keeps one list for its palette and its descriptor's
// equal exact colours; a change to either leaves the other as it was.
TEST(ReferenceRecordJson, PaletteAndEqualExactColoursAreOneListUntilChanged)
{
    ReferenceRecord r = sample();
    r.colorDescriptor = recordTestDescriptor(true);
    // Copying through iterators makes a list that is equal to the exact colours but has storage of
    // its own. The sharing seen after decoding therefore comes from the reader and is not carried
    // over from here.
    r.colors = QList<MetadataColor>(r.colorDescriptor->exactColors->begin(), r.colorDescriptor->exactColors->end());
    const QByteArray bytes = r.encoded();
    ReferenceRecord back = ReferenceRecord::decode(bytes);
    EXPECT_EQ(back.encoded(), bytes);
    ASSERT_TRUE(back.colorDescriptor && back.colorDescriptor->exactColors);
    EXPECT_TRUE(back.colors.isSharedWith(*back.colorDescriptor->exactColors));

    // Writing through the non-const index detaches the list first, as Qt's implicitly shared
    // containers do. The descriptor keeps the old storage, and its coverage stays at 0.6 while
    // this one becomes 0.125.
    back.colors[0].coverage = 0.125;
    EXPECT_EQ(back.colorDescriptor->exactColors, r.colorDescriptor->exactColors);
    EXPECT_EQ(back.colors[0].coverage, 0.125);

    // Different lists stay apart.
    ReferenceRecord other = r;
    other.colors.removeLast();
    const ReferenceRecord apart = ReferenceRecord::decode(other.encoded());
    EXPECT_FALSE(apart.colors.isSharedWith(*apart.colorDescriptor->exactColors));
    EXPECT_EQ(apart.colors, other.colors);
    EXPECT_EQ(apart.colorDescriptor->exactColors, r.colorDescriptor->exactColors);
}

TEST(ReferenceRecordJson, ReadingIsAllOrNothing)
{
    // A required key must be there even when its value is the default, as with "pending". For an
    // optional member, null reads the same as a missing key. A malformed board id rejects the
    // record instead of leaving it with a null id.
    QJsonObject json = sample().toJson();
    json.remove(QStringLiteral("pending"));
    EXPECT_THROW(ReferenceRecord::fromJson(json), JsonDecodingError);
    json = sample().toJson();
    json.insert(QStringLiteral("previewPath"), QJsonValue::Null);
    EXPECT_FALSE(ReferenceRecord::fromJson(json).previewPath);
    json.insert(QStringLiteral("boardID"), QStringLiteral("not-a-uuid"));
    EXPECT_THROW(ReferenceRecord::fromJson(json), JsonDecodingError);
    ReferenceRecord bad = sample();
    // NaN has no form in JSON, so encoding throws instead of writing bytes that could not be read
    // back as the same record.
    bad.x = std::nan("");
    EXPECT_THROW(bad.encoded(), JsonEncodingError);
}

TEST(ReferenceRecordJson, EvidenceEqualityTellsEmptyBoxFromNone)
{
    SearchEvidence a{QStringLiteral("L"), QStringLiteral("t")};
    SearchEvidence b = a;
    // An empty box and no box are two states of the optional, and comparing them as equal would
    // hide a change of the evidence.
    b.box = std::vector<double>{};
    EXPECT_NE(a, b);
}

// Records of every kind, with and without each optional member, encode to
// the same bytes directly as through the JSON document model.
TEST(ReferenceRecordJson, DirectEncodingMatchesTheDocumentModel)
{
    struct Case {
        const char* name;
        std::function<void(ReferenceRecord&)> change;
    };
    // Gathers what a string writer can get wrong: quotes, backslash and slash, control characters,
    // a letter beyond ASCII, the line separator U+2028, a character that needs a surrogate pair,
    // and half of such a pair on its own. Text follows the lone half, so a writer that stops or
    // swallows a character there is noticed.
    const QString awkward = QStringLiteral("\"q\" \\ / \t\n\x01 \u00e9 \u2028 ") + QString::fromUcs4(U"\U0001F600") + QChar(0xd800)
        + QStringLiteral(" end");
    const Case cases[] = {
        {"bare", [](ReferenceRecord&) {}},
        {"image", [](ReferenceRecord& r) {
             r.previewPath = QStringLiteral("/assets/ab/ab12");
             r.pixelWidth = 1200;
             r.pixelHeight = 900;
             r.crop = ImageCrop{0.1, 0.2, 0.5, 0.25};
             r.assetIdentity = QStringLiteral("ab12");
             r.colors = recordTestDescriptor(true).exactColors.value();
             r.colorDescriptor = recordTestDescriptor(true);
             r.evidence = {{QStringLiteral("Text in image"), QStringLiteral("words"), std::vector<double>{0.1, 0.2, 0.3, 0.4}, 2.5,
                 std::nullopt}};
             r.evidenceRevision = QStringLiteral("e3b0");
             r.pending = true;
         }},
        {"descriptor without exact colours", [](ReferenceRecord& r) { r.colorDescriptor = recordTestDescriptor(false); }},
        {"note", [&](ReferenceRecord& r) {
             r.kind = QStringLiteral("note");
             r.canvasText = awkward;
             r.evidence = {{QStringLiteral("Note"), awkward}};
             r.cachedID = r.id();
         }},
        {"link in a project", [](ReferenceRecord& r) {
             r.kind = QStringLiteral("link");
             r.source = QStringLiteral("https://example.com/a?b=c");
             r.domain = QStringLiteral("example.com");
             r.projectID = QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-0000000000aa}"));
             r.projectTitle = QStringLiteral("Project");
             r.evidence = {{QStringLiteral("Page description"), QStringLiteral("d"), std::nullopt, std::nullopt,
                 QUuid(QStringLiteral("{0a0b0c0d-0000-4000-8000-0000000000bb}"))}};
         }},
        {"video", [](ReferenceRecord& r) {
             r.kind = QStringLiteral("video");
             r.duration = 12.345;
             r.evidence = {{QStringLiteral("Content"), QStringLiteral("spoken"), std::nullopt, 0.0, std::nullopt}};
         }},
        {"palette", [](ReferenceRecord& r) {
             r.kind = QStringLiteral("palette");
             // A third has no finite decimal form, so both routes have to round it to the same
             // digits. The second colour has a share of 0 and default components, which must still
             // be written.
             r.colors = {{QStringLiteral("#FF0000"), 1.0 / 3, {53.2, 80.1, 67.2}}, {QStringLiteral("#000000"), 0, {}}};
         }},
        {"font", [](ReferenceRecord& r) {
             r.kind = QStringLiteral("font");
             FontFace face;
             face.hash = QStringLiteral("ab12");
             face.family = QStringLiteral("Serif");
             face.weight = 700;
             r.font = FontElementData::make(QStringLiteral("Serif"), {face}, std::nullopt, QStringLiteral("file"));
             TypographyObservation seen;
             seen.family = QStringLiteral("Serif");
             seen.sources = {QStringLiteral("a.woff2")};
             seen.unresolvedExpression = true;
             r.typography = std::vector<TypographyObservation>{seen};
         }},
        {"annotations", [](ReferenceRecord& r) {
             r.annotations = QList<ElementAnnotation>{annotation(QStringLiteral("first"), 3.5), annotation(QStringLiteral("second"))};
         }},
        {"no annotations yet", [](ReferenceRecord& r) { r.annotations = QList<ElementAnnotation>{}; }},
        {"fields", [&](ReferenceRecord& r) {
             r.fields.insert(QStringLiteral("container.kind"), QStringLiteral("inbox"));
             r.fields.insert(QStringLiteral("Zeta"), QString());
             // This key and the next sort differently by code point and by UTF-16 unit. U+E000 is
             // below U+1F600, but the latter begins with the unit D83D, which is below E000. Both
             // routes have to use the same order, or the bytes differ.
             r.fields.insert(QString(QChar(0xe000)), QStringLiteral("private use"));
             r.fields.insert(QString::fromUcs4(U"\U0001F600"), QStringLiteral("beyond the basic plane"));
             r.fields.insert(awkward, awkward);
         }},
        {"awkward texts", [&](ReferenceRecord& r) {
             r.title = awkward;
             r.boardTitle = awkward;
             r.projectTitle = QString(QChar(0xdfff));
         }},
        {"numbers", [](ReferenceRecord& r) {
             // Values at which number writers tend to part ways: a negative zero, whole numbers
             // large enough for an exponent, a small fraction, 2^53 + 2 = 9007199254740994, beyond
             // the range where each integer is exact, and 5e-324, the smallest positive double.
             r.x = 0.1;
             r.y = -0.0;
             r.width = 1e21;
             r.height = 1e15;
             r.rotation = -45.5;
             r.updatedAt = 1797277789.456;
             r.pixelWidth = 9007199254740994.0;
             r.pixelHeight = 5e-324;
             r.duration = 1e-7;
         }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the members set by one from leaking into the next.
        // Both encodings are taken from this same record, so ids made at random inside a case are
        // equal on both sides.
        ReferenceRecord r = sample();
        c.change(r);
        EXPECT_EQ(r.encoded().toStdString(), encodeStoredJson(r.toJson()).toStdString()) << c.name;
    }
}

// NaN and the infinities must stop both routes, wherever they sit: in a plain member, in a list,
// in the descriptor's histogram or in the crop. If one route wrote null instead, the two would no
// longer be interchangeable.
TEST(ReferenceRecordJson, NumbersWithoutJsonFormFailBothWays)
{
    const std::function<void(ReferenceRecord&)> breaks[] = {
        [](ReferenceRecord& r) { r.updatedAt = std::numeric_limits<double>::infinity(); },
        [](ReferenceRecord& r) { r.colors = {{QStringLiteral("#FF0000"), std::nan(""), {}}}; },
        [](ReferenceRecord& r) { r.evidence = {{QStringLiteral("L"), QStringLiteral("t"), std::vector<double>{std::nan("")}}}; },
        [](ReferenceRecord& r) {
            ReferenceColorDescriptor descriptor = recordTestDescriptor(false);
            descriptor.histogram[3] = -std::numeric_limits<double>::infinity();
            r.colorDescriptor = descriptor;
        },
        [](ReferenceRecord& r) { r.crop = ImageCrop{std::nan(""), 0, 1, 1}; },
    };
    for (const auto& change : breaks) {
        ReferenceRecord r = sample();
        change(r);
        EXPECT_THROW(r.encoded(), JsonEncodingError);
        // The call to toJson() is inside the expectation, so the error may arise while the
        // document is built or while it is written.
        EXPECT_THROW(encodeStoredJson(r.toJson()), JsonEncodingError);
    }
}
