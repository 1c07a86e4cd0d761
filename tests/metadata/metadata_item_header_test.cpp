/*
 * Compares two ways of turning a stored element's JSON payload into a MetadataItem: the light
 * reading by a MetadataItemHeader object and the full decoding by its static readFully. Builders
 * make payloads from real stored elements, then edit them as JSON objects or as raw bytes. Each
 * payload goes through both readings, and headerOutcome reduces the result to an item or an error
 * text so the two can be compared directly. A per-case flag also fixes whether the payload should
 * be accepted.
 */
#include "metadata/metadata_item_header.h"
#include "metadata_test_support.h"

#include "platform/sha256.h"
#include "values/stored_decoding_error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The payload of `element` with `edit` applied to its JSON object.
QByteArray headerPayload(const StoredElement& element, const std::function<void(QJsonObject&)>& edit = {})
{
    // Passing through QJsonObject lets an edit add, drop or retype a member by name. Output is
    // compact, so a key is followed directly by its colon, which the byte replacement of "x": in
    // the case table depends on.
    QJsonObject object = QJsonDocument::fromJson(element.encoded()).object();
    if (edit)
        edit(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The note's text member replaced by raw JSON text (escapes written as is).
QByteArray headerNoteWithRawText(const QByteArray& rawText)
{
    // The quotes around the placeholder are replaced too, so rawText must bring its own. Working
    // on bytes keeps escapes that a QJsonObject would decode and write out differently.
    QByteArray payload = headerPayload(storedNoteElement(QStringLiteral("PLACEHOLDER")));
    return payload.replace("\"PLACEHOLDER\"", rawText);
}

// Result of one reading: a successful one has an item and an empty error, a refused one has only
// the error text.
struct HeaderOutcome {
    std::optional<MetadataItem> item;
    QString error;
};

HeaderOutcome headerOutcome(const std::function<void(MetadataItem&)>& read)
{
    // Only StoredDecodingError counts as a refusal; another exception type escapes and fails the
    // test.
    HeaderOutcome outcome;
    try {
        MetadataItem item;
        read(item);
        // Reached only when read returns normally, so an item left half filled by a throwing read
        // is never compared.
        outcome.item = item;
    } catch (const StoredDecodingError& error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

} // namespace

// Every payload gives the same header, or the same error, through the light
// reading as through the element's full decoding; one reader serves a whole
// list, as it does for a board's items.
TEST(MetadataItemHeaderReading, MatchesTheFullDecodingForEveryPayload)
{
    const QString emoji = QStringLiteral("👩‍👩‍👧");
    // One emoji cluster of several code points followed by 120 letters, each with a combining
    // accent: 121 visible characters but far more UTF-16 units. A title cut by units instead of
    // clusters would differ between the readings.
    QString longNote = emoji;
    for (int i = 0; i < 120; ++i)
        longNote += QStringLiteral("e\u0301");
    // The note and image builders serve as carriers here: the outer members stay valid while the
    // kind's payload is swapped for another one.
    StoredElement palette = storedNoteElement(QString());
    palette.kind.payload = StoredElement::StoredKind::Palette{QStringLiteral("Warm tones"), {}};
    StoredElement video = imageElement(sha256Hex("v"));
    video.kind.payload = StoredElement::StoredKind::Video{QUuid::createUuid(), sha256Hex("v"), 1920, 1080, 12.5,
        QStringLiteral("clip.mp4"), std::nullopt};
    StoredElement font = storedNoteElement(QString());
    FontElementData family;
    family.family = QStringLiteral("Inter");
    font.kind.payload = family;
    StoredElement pasted = storedNoteElement(QStringLiteral("pasted"));
    pasted.pasteOrigin = CanvasPasteOrigin{QStringLiteral("Browser"), QStringLiteral("https://example.com/"), {}, {}, {}, {}};
    StoredElement annotated = imageElement(sha256Hex("a"), QStringLiteral("photo.jpg"));
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = QStringLiteral("look here");
    annotated.annotations = QList<ElementAnnotation>{annotation};

    struct Case {
        const char* name;
        QByteArray payload;
        bool valid;
    };
    // The raw text cases turn on escape parsing. In the quote and backslash case the JSON holds
    // two backslashes before ud800, which is an escaped backslash and plain letters, so it is
    // valid; with one backslash it is a lone surrogate and refused. The surrogate in the "extra"
    // member shows that text outside the title is checked as well. The misplaced hyphen id keeps
    // its length of 36, so a length check alone would not catch it.
    const Case cases[] = {
        {"short note", headerPayload(storedNoteElement(QStringLiteral("Groceries"))), true},
        {"long note with clusters", headerPayload(storedNoteElement(longNote)), true},
        {"note in decomposed form", headerPayload(storedNoteElement(QStringLiteral("Cafe\u0301"))), true},
        {"palette", headerPayload(palette), true},
        {"image without a file name", headerPayload(imageElement(sha256Hex("b"))), true},
        {"image with a null file name", headerPayload(imageElement(sha256Hex("b")), [](QJsonObject& o) { o.insert("originalFilename", QJsonValue()); }), true},
        {"image with its file name", headerPayload(imageElement(sha256Hex("b"), QStringLiteral("Ma\u0300lo.jpg"))), true},
        {"video", headerPayload(video), true},
        {"link", headerPayload(linkElement(QStringLiteral("https://example.com/"))), true},
        {"font", headerPayload(font), true},
        {"paste origin", headerPayload(pasted), true},
        {"annotations", headerPayload(annotated), true},
        {"null paste origin", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("pasteOrigin", QJsonValue()); }), true},
        {"lower-case id", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("id", o.value("id").toString().toLower()); }), true},
        {"escaped pair", headerNoteWithRawText("\"\\ud83d\\ude00 smile\""), true},
        {"escaped quote and backslash", headerNoteWithRawText("\"say \\\"hi\\\" \\\\ud800\""), true},
        {"lone escaped surrogate", headerNoteWithRawText("\"\\ud800\""), false},
        {"lone surrogate elsewhere", headerPayload(storedNoteElement(QStringLiteral("n"))).replace("\"x\":", "\"extra\":\"\\udc00\",\"x\":"), false},
        {"not JSON", QByteArray("{\"id\":"), false},
        {"an array", QByteArray("[]"), false},
        {"empty", QByteArray(), false},
        {"no id", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.remove("id"); }), false},
        {"id not a UUID", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("id", "nope"); }), false},
        {"id with a letter past F", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("id", "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G"); }), false},
        {"id with a hyphen out of place", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("id", "0A1B2C3D4-E5F-6A7B-8C9D-0E1F2A3B4C5D"); }), false},
        {"the nil id", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) { o.insert("id", "00000000-0000-0000-0000-000000000000"); }), true},
        {"two kinds", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) {
             // toObject gives a copy, so the changed kind has to be inserted back into the
             // element.
             QJsonObject kind = o.value("kind").toObject();
             kind.insert("palette", QJsonObject{{"_0", "x"}, {"_1", QJsonArray()}});
             o.insert("kind", kind);
         }), false},
        {"note text a number", headerPayload(storedNoteElement(QStringLiteral("n")), [](QJsonObject& o) {
             o.insert("kind", QJsonObject{{"note", QJsonObject{{"_0", 3}}}});
         }), false},
        {"file name a number", headerPayload(imageElement(sha256Hex("b")), [](QJsonObject& o) { o.insert("originalFilename", 7); }), false},
        {"invalid UTF-8", headerPayload(storedNoteElement(QStringLiteral("AB"))).replace("AB", "A\xff"), false},
        {"trailing text", headerPayload(storedNoteElement(QStringLiteral("n"))) + "x", false},
    };
    // Shared by all cases on purpose: anything it carried over from one payload, such as a refused
    // one, would show as a difference from readFully on the next.
    MetadataItemHeader reader;
    for (const Case& test : cases) {
        const HeaderOutcome light = headerOutcome([&](MetadataItem& item) { reader.read(test.payload, item); });
        const HeaderOutcome full = headerOutcome([&](MetadataItem& item) { MetadataItemHeader::readFully(test.payload, item); });
        // Agreement alone is not enough, since two readings that both refused everything would
        // also match.
        EXPECT_EQ(light.item.has_value(), test.valid) << test.name;
        EXPECT_EQ(light.item, full.item) << test.name;
        EXPECT_EQ(light.error, full.error) << test.name;
    }
}
