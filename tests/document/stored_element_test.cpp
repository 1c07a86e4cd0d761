/*
 * Takes stored element records from JSON to StoredElement and back, and checks what is refused,
 * what is ignored and what the written bytes look like. Most tests start from one small valid
 * record, change a single thing and then compare either the decoded value, the kind of error or
 * the encoded text. Decoding sorts failures into kinds, while encoding must be repeatable: equal
 * records give identical bytes.
 */
#include "values/stored_decoding_error.h"
#include "document/stored_element.h"
#include "values/element_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;
using namespace quorvel::testing;
using Kind = StoredDecodingError::Kind;

namespace {

const QJsonObject kColour{{"red", 0.5}, {"green", 0.5}, {"blue", 0.5}};

// A record with just the eight required members, so that a failure after one change can be put
// down to that change. The id is in lower case on purpose, as encoding is expected to write it in
// upper case.
QJsonObject baseRecord(const QJsonObject& kind = {{"note", QJsonObject{{"_0", "Hi"}}}})
{
    return QJsonObject{{"id", "0000000a-0000-4000-8000-00000000000b"}, {"x", -40}, {"y", 120}, {"width", 320},
                       {"height", 180}, {"rotation", 0}, {"zIndex", 3}, {"kind", kind}};
}

StoredElement decode(const QJsonObject& object)
{
    return StoredElement::fromJson(object);
}

// Returns how decoding failed. If nothing is thrown, ADD_FAILURE marks the test as failed, so the
// DataCorrupted returned at the end cannot pass for a real result.
Kind failureKind(const QJsonObject& object)
{
    try {
        decode(object);
    } catch (const StoredDecodingError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoded without error";
    return Kind::DataCorrupted;
}

QJsonObject reparsed(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

TEST(StoredElementRecord, MemberOrderAndOneMemberKind)
{
    StoredElement record = decode(baseRecord());
    // The fields stand for positions "_0" to "_6" in order. Subtitle and two others are nullopt,
    // which is why only "_0", "_1", "_3" and "_5" are expected in the output.
    record.kind.payload = StoredElement::StoredKind::Link{"https://example.com/a", "Title", std::nullopt, "example.com",
                                                          std::nullopt, QString(64, QLatin1Char('c')), std::nullopt};
    record.labels = QStringList{"one"};
    record.noteStyle = NoteStyle();
    const QByteArray bytes = record.encoded();
    // Member order has to be checked on the raw bytes: QJsonObject sorts its keys, so a reparsed
    // object would hide a wrong order.
    EXPECT_TRUE(bytes.startsWith("{\"height\":180,\"id\":\"0000000A-0000-4000-8000-00000000000B\",\"kind\":{\"link\":{\"_0\":"));
    EXPECT_TRUE(bytes.endsWith("\"rotation\":0,\"width\":320,\"x\":-40,\"y\":120,\"zIndex\":3}"));
    const QJsonObject link = reparsed(bytes).value("kind").toObject().value("link").toObject();
    EXPECT_EQ(link.keys(), (QStringList{"_0", "_1", "_3", "_5"}));
    EXPECT_FALSE(bytes.contains(' '));
    EXPECT_FALSE(bytes.contains("null"));
}

TEST(StoredElementRecord, AbsentNullAndEmptyLists)
{
    const StoredElement absent = decode(baseRecord());
    // An optional member given as null must read the same as one that is missing.
    QJsonObject nulls = baseRecord();
    for (const char* key : {"noteStyle", "originalFilename", "pasteOrigin", "annotations", "capture", "labels", "provenance", "imageCrop"})
        nulls.insert(key, QJsonValue::Null);
    EXPECT_EQ(decode(nulls), absent);
    EXPECT_FALSE(absent.noteStyle);

    QJsonObject emptyLabels = baseRecord();
    emptyLabels.insert("labels", QJsonArray());
    const StoredElement withEmpty = decode(emptyLabels);
    // An empty list is not the same as no list: it stays set, makes the record unequal and is
    // written out again.
    ASSERT_TRUE(withEmpty.labels);
    EXPECT_NE(withEmpty, absent);
    EXPECT_TRUE(reparsed(withEmpty.encoded()).contains("labels"));
    EXPECT_FALSE(reparsed(absent.encoded()).contains("labels"));
}

TEST(StoredElementRecord, KindObjectRules)
{
    // Members with unknown names are not counted as kinds, so "other" beside "note" is ignored.
    // Exactly one known name must be present: none or two give TypeMismatch.
    QJsonObject extraMember = baseRecord({{"note", QJsonObject{{"_0", "x"}}}, {"other", 1}});
    EXPECT_EQ(decode(extraMember).kind.kindCase(), StoredElement::StoredKind::Case::Note);

    // A missing position and a null one fail differently: leaving out "_3" gives KeyNotFound,
    // while a null "_0" gives ValueNotFound.
    struct Case {
        const char* name;
        QJsonObject kind;
        Kind expected;
    } cases[] = {
        {"empty kind", QJsonObject{}, Kind::TypeMismatch},
        {"two kinds", QJsonObject{{"note", QJsonObject{{"_0", "x"}}}, {"link", QJsonObject{}}}, Kind::TypeMismatch},
        {"string payload", QJsonObject{{"note", "text"}}, Kind::TypeMismatch},
        {"missing position", QJsonObject{{"image", QJsonObject{{"_0", "0000000a-0000-4000-8000-00000000000b"}, {"_1", QString(64, u'a')}, {"_2", 1}}}}, Kind::KeyNotFound},
        {"null required position", QJsonObject{{"note", QJsonObject{{"_0", QJsonValue::Null}}}}, Kind::ValueNotFound},
        {"bad asset uuid", QJsonObject{{"image", QJsonObject{{"_0", "nope"}, {"_1", "h"}, {"_2", 1}, {"_3", 1}}}}, Kind::DataCorrupted},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureKind(baseRecord(c.kind)), c.expected) << c.name;

    // Checks the wording of the message only; that an empty kind throws at all is already covered
    // by the first row of the table.
    try {
        decode(baseRecord(QJsonObject{}));
    } catch (const StoredDecodingError& error) {
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf("Invalid number of keys found, expected one."), -1);
    }

    // Null is allowed for an optional position such as "_2", and it is left out when written, not
    // repeated as null.
    const QJsonObject linkNullSubtitle{{"link", QJsonObject{{"_0", "https://a.b"}, {"_1", "t"}, {"_2", QJsonValue::Null}, {"_3", "s"}}}};
    const StoredElement link = decode(baseRecord(linkNullSubtitle));
    EXPECT_FALSE(std::get<StoredElement::StoredKind::Link>(link.kind.payload).subtitle);
    EXPECT_FALSE(reparsed(link.encoded()).value("kind").toObject().value("link").toObject().contains("_2"));

    // A required list may be empty, but it must still be written as [] or the record could not be
    // read back.
    const StoredElement palette = decode(baseRecord({{"palette", QJsonObject{{"_0", "P"}, {"_1", QJsonArray()}}}}));
    const QByteArray paletteBytes = palette.encoded();
    EXPECT_TRUE(paletteBytes.contains("\"_1\":[]"));
    EXPECT_EQ(StoredElement::decode(paletteBytes), palette);
}

TEST(StoredElementRecord, RequiredMemberFailures)
{
    struct Case {
        const char* name;
        // Receives a fresh copy of the base record for each row, so the changes don't add up.
        std::function<void(QJsonObject&)> change;
        Kind expected;
    } cases[] = {
        {"missing id", [](QJsonObject& o) { o.remove("id"); }, Kind::KeyNotFound},
        {"null x", [](QJsonObject& o) { o.insert("x", QJsonValue::Null); }, Kind::ValueNotFound},
        {"string width", [](QJsonObject& o) { o.insert("width", "320"); }, Kind::TypeMismatch},
        {"fractional zIndex", [](QJsonObject& o) { o.insert("zIndex", 2.5); }, Kind::DataCorrupted},
        {"zIndex beyond 64 bits", [](QJsonObject& o) { o.insert("zIndex", 1e19); }, Kind::DataCorrupted},
        {"malformed id", [](QJsonObject& o) { o.insert("id", "0000000a-0000-4000-8000-00000000000"); }, Kind::DataCorrupted},
        {"missing kind", [](QJsonObject& o) { o.remove("kind"); }, Kind::KeyNotFound},
        {"labels not strings", [](QJsonObject& o) { o.insert("labels", QJsonArray{1}); }, Kind::TypeMismatch},
        {"bad nested style", [](QJsonObject& o) { o.insert("noteStyle", QJsonObject{{"fontSize", 3}}); }, Kind::KeyNotFound},
    };
    for (const Case& c : cases) {
        QJsonObject object = baseRecord();
        c.change(object);
        EXPECT_EQ(failureKind(object), c.expected) << c.name;
    }
    // Valid JSON whose top level is an array is refused as well.
    EXPECT_THROW(StoredElement::decode("[1,2]"), StoredDecodingError);
}

TEST(StoredElementRecord, UuidsAndUnknownMembers)
{
    QJsonObject object = baseRecord();
    object.insert("futureMember", "ignored");
    const StoredElement record = decode(object);
    const QJsonObject again = reparsed(record.encoded());
    // Unknown members are read without error but not kept, so they are lost when the record is
    // written again.
    EXPECT_FALSE(again.contains("futureMember"));
    EXPECT_EQ(again.value("id").toString(), QStringLiteral("0000000A-0000-4000-8000-00000000000B"));
    EXPECT_EQ(again.value("zIndex").toDouble(), 3);
}

TEST(StoredElementRecord, EqualRecordsEncodeToIdenticalBytes)
{
    // The two texts look alike but differ in code points: one has a single é, the other an e
    // followed by a combining accent. They must compare equal and be written in the same form.
    StoredElement a = decode(baseRecord({{"note", QJsonObject{{"_0", QStringLiteral("caf\u00E9")}}}}));
    StoredElement b = decode(baseRecord({{"note", QJsonObject{{"_0", QStringLiteral("cafe\u0301")}}}}));
    a.labels = QStringList{QStringLiteral("\u00C5")};
    b.labels = QStringList{QStringLiteral("A\u030A")};
    b.x = -40;
    a.rotation = 0.0;
    // In C++, -0.0 == 0.0, so equality alone would not notice a "-0" in the output; the comparison
    // of bytes does.
    b.rotation = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.encoded(), b.encoded());

    // Built by hand (not via the decoder) the texts still encode alike.
    StoredElement c = a;
    c.kind.payload = StoredElement::StoredKind::Note{QStringLiteral("cafe\u0301")};
    EXPECT_EQ(c, a);
    EXPECT_EQ(c.encoded(), a.encoded());

    // The order of labels is part of the value, so the same labels in another order make a
    // different record.
    StoredElement reordered = a;
    reordered.labels = QStringList{"y", "x"};
    StoredElement ordered = a;
    ordered.labels = QStringList{"x", "y"};
    EXPECT_NE(reordered, ordered);
}

TEST(StoredElementRecord, NonFiniteNumbersFailToEncode)
{
    StoredElement record = decode(baseRecord());
    // JSON has no infinity or NaN, and Qt would turn them into null, which a required number
    // cannot be on reading. Encoding therefore has to throw.
    record.x = std::numeric_limits<double>::infinity();
    EXPECT_THROW(record.encoded(), JsonEncodingError);
    // Made finite again so that the next throw can come only from the crop.
    record.x = 0;
    record.imageCrop = ImageCrop{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1};
    EXPECT_THROW(record.encoded(), JsonEncodingError);
}

TEST(StoredElementRecord, FullRecordRoundTrips)
{
    // Uses every optional member seen in these tests, and a video because it names two assets, in
    // "_1" and "_6".
    QJsonObject object = baseRecord({{"video", QJsonObject{{"_0", "0000000c-0000-4000-8000-00000000000d"}, {"_1", QString(64, 'a')}, {"_2", 640}, {"_3", 360}, {"_4", 12.5}, {"_5", "clip.mov"}, {"_6", QString(64, 'b')}}}});
    object.insert("noteStyle", NoteStyle().toJson());
    object.insert("originalFilename", "clip.mov");
    object.insert("pasteOrigin", QJsonObject{{"title", "T"}});
    object.insert("annotations", QJsonArray{annotation(1).toJson()});
    object.insert("capture", QJsonObject{{"batchID", "0000000e-0000-4000-8000-00000000000f"}, {"capturedAt", "2025-03-14T09:26:53Z"}, {"ordinal", 2}});
    object.insert("labels", QJsonArray{"a"});
    object.insert("provenance", QJsonObject{{"author", "user"}, {"createdAt", "2025-03-14T09:26:53Z"}});
    object.insert("imageCrop", QJsonObject{{"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.5}});
    const StoredElement record = decode(object);
    const QByteArray bytes = record.encoded();
    EXPECT_EQ(reparsed(bytes).keys(), (QStringList{"annotations", "capture", "height", "id", "imageCrop", "kind", "labels", "noteStyle", "originalFilename", "pasteOrigin", "provenance", "rotation", "width", "x", "y", "zIndex"}));
    const StoredElement again = StoredElement::decode(bytes);
    EXPECT_EQ(again, record);
    // Encoding again must give the same bytes, so saving an unchanged record does not alter it.
    EXPECT_EQ(again.encoded(), bytes);
    // Both the video's own hash and the one in "_6" are reported; a missed one would leave an
    // asset in use off the list.
    EXPECT_EQ(record.referencedAssets(), (QSet<QString>{QString(64, 'a'), QString(64, 'b')}));
}
