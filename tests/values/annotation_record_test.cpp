/*
 * Checks the limits, JSON form and label text of annotation values, mostly by placing inputs on
 * either side of an edge. The validity cases for notes begin with validAnnotation() and alter one
 * thing, so a failure points at that change. The size and round-trip tests send anchors and notes
 * through toJson() and encodeStoredJson(), and the latter also reads them back with fromJson().
 * Label cases start from a default anchor instead. The tests share no state, so they can run in
 * any order.
 */
#include "values/element_annotation.h"
#include "values/stored_decoding_error.h"
#include "platform/stored_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;

namespace {

// Each call draws a new random id, so notes from separate calls can sit in one list without
// clashing. The times carry six decimals to give the round-trip test fractions that could be lost.
ElementAnnotation validAnnotation()
{
    ElementAnnotation note;
    note.id = QUuid::createUuid();
    note.body = QStringLiteral("Check the kerning");
    note.anchor.target = QStringLiteral("image");
    note.anchor.region = {0.1, 0.2, 0.3, 0.4};
    note.anchor.source = QStringLiteral("asset");
    note.createdAt = 757000000.123456;
    note.updatedAt = 757000100.654321;
    return note;
}

} // namespace

TEST(AnnotationRecord, RegionValidity)
{
    // Zero width and height together mark a point and are valid, but a single zero side is not.
    // The right edge has a small tolerance: 0.2 + 0.8000005 = 1.0000005 passes, while 0.2 + 0.81 =
    // 1.01 fails.
    struct Case {
        AnnotationRegion region;
        bool valid;
    } cases[] = {
        {{0.5, 0.5, 0, 0}, true},
        {{0.5, 0.5, 0, 0.2}, false},
        {{0.2, 0.3, 0.8000005, 0.7}, true},
        {{0.2, 0.3, 0.81, 0.5}, false},
        {{-0.1, 0, 0.1, 0.1}, false},
        {{0, 0, std::numeric_limits<double>::infinity(), 0.1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.region.valid(), c.valid) << c.region.x << " " << c.region.width;
}

// A body needs at least one visible character, and its limit counts trailing spaces: 8191 letters
// plus two spaces make 8193 bytes and fail, although the trimmed text would fit. Version 2 counts
// as valid here even though label() reports it as unsupported, so valid() and label() answer
// different questions.
TEST(AnnotationRecord, AnnotationAndAnchorValidity)
{
    struct Case {
        const char* name;
        std::function<void(ElementAnnotation&)> change;
        bool valid;
    } cases[] = {
        {"valid", [](ElementAnnotation&) {}, true},
        {"blank body", [](ElementAnnotation& a) { a.body = QStringLiteral(" \n\t "); }, false},
        {"five zero-width spaces", [](ElementAnnotation& a) { a.body = QString(5, QChar(0x200B)); }, false},
        {"joiners, byte order mark and no-break space", [](ElementAnnotation& a) { a.body = QString::fromUtf16(u"\u200D\u2060\uFEFF\u00A0\u3000"); }, false},
        {"Hangul filler and variation selector", [](ElementAnnotation& a) { a.body = QString::fromUtf16(u"\u3164 \uFE0F"); }, false},
        {"one letter among zero-width spaces", [](ElementAnnotation& a) { a.body = QString::fromUtf16(u"\u200B\u200Bx\u200B"); }, true},
        {"an emoji with its presentation selector", [](ElementAnnotation& a) { a.body = QString::fromUtf16(u"\u2764\uFE0F"); }, true},
        {"body 8192 bytes", [](ElementAnnotation& a) { a.body = QString(8190, 'a') + QStringLiteral("  "); }, true},
        {"body 8193 bytes", [](ElementAnnotation& a) { a.body = QString(8191, 'a') + QStringLiteral("  "); }, false},
        {"time 0", [](ElementAnnotation& a) { a.anchor.time = 0; }, true},
        {"time 1e9", [](ElementAnnotation& a) { a.anchor.time = 1e9; }, true},
        {"time -0.5", [](ElementAnnotation& a) { a.anchor.time = -0.5; }, false},
        {"time beyond 1e9", [](ElementAnnotation& a) { a.anchor.time = 1e9 + 1; }, false},
        {"version 0", [](ElementAnnotation& a) { a.anchor.version = 0; }, false},
        {"version 2", [](ElementAnnotation& a) { a.anchor.version = 2; }, true},
        {"target 128 bytes", [](ElementAnnotation& a) { a.anchor.target = QString(128, 't'); }, true},
        {"target 129 bytes", [](ElementAnnotation& a) { a.anchor.target = QString(129, 't'); }, false},
        {"part 129 bytes", [](ElementAnnotation& a) { a.anchor.part = QString(129, 'p'); }, false},
        {"source 16384 bytes", [](ElementAnnotation& a) { a.anchor.source = QString(16384, 's'); }, true},
        {"source 16385 bytes", [](ElementAnnotation& a) { a.anchor.source = QString(16385, 's'); }, false},
        {"quote length 0", [](ElementAnnotation& a) { a.anchor.text = AnnotationTextQuote{0, 0, "", "", ""}; }, false},
        {"quote prefix 257 bytes", [](ElementAnnotation& a) { a.anchor.text = AnnotationTextQuote{0, 1, "x", QString(257, 'p'), ""}; }, false},
        {"extra non-finite", [](ElementAnnotation& a) { a.anchor.extra.insert("n", std::numeric_limits<double>::quiet_NaN()); }, false},
        {"created NaN", [](ElementAnnotation& a) { a.createdAt = std::numeric_limits<double>::quiet_NaN(); }, false},
    };
    for (const Case& c : cases) {
        // A fresh note for each row keeps one row's change from leaking into the next.
        ElementAnnotation note = validAnnotation();
        c.change(note);
        EXPECT_EQ(note.valid(), c.valid) << c.name;
    }
}

// The limit applies to the encoded JSON, not to the characters in memory, so a string of slashes
// uses it up twice as fast.
TEST(AnnotationRecord, AnchorJsonSizeLimitCountsEscapedSlashes)
{
    AnnotationAnchor anchor = validAnnotation().anchor;
    anchor.extra.insert("pad", QString());
    // Measured with an empty "pad" already inserted, so its key, quotes and separators are part of
    // base and only the string's content remains to be filled.
    const qsizetype base = encodeStoredJson(anchor.toJson()).size();
    // Each solidus takes two bytes once escaped; reach exactly 32768 bytes.
    const qsizetype room = 32768 - base;
    // The odd byte, if there is one, goes to a plain letter: a room of 32001 gives 16000 slashes
    // (32000 bytes) and one "a". One more letter then makes 32769 bytes and must fail.
    const QString pad = QString(room / 2, '/') + QString(room % 2, 'a');
    anchor.extra.insert("pad", pad);
    EXPECT_TRUE(anchor.valid());
    anchor.extra.insert("pad", pad + QStringLiteral("a"));
    EXPECT_FALSE(anchor.valid());
}

TEST(AnnotationRecord, ListRule)
{
    QList<ElementAnnotation> list;
    for (int i = 0; i < 256; ++i)
        list.append(validAnnotation());
    EXPECT_TRUE(ElementAnnotation::valid(list));
    // The ids are all different, so this 257th note fails on the count and not as a duplicate.
    list.append(validAnnotation());
    EXPECT_FALSE(ElementAnnotation::valid(list));
    // Both entries are copies of one note and share its id, so the list is refused though it is
    // far below 256.
    const ElementAnnotation twin = validAnnotation();
    EXPECT_FALSE(ElementAnnotation::valid({twin, twin}));
    EXPECT_TRUE(ElementAnnotation::valid({}));
}

TEST(AnnotationRecord, JsonRoundTripKeepsExtrasAndFractions)
{
    ElementAnnotation note = validAnnotation();
    note.author = QStringLiteral("ai");
    // "Version" differs from "version" only in case and must survive as an extra, as must the
    // explicit null. The big number is 2^53 + 1, which a double cannot hold, so reading it as one
    // gives 9007199254740992.
    const QByteArray anchorJson = R"({"version":1,"target":"image","Version":3,"region":{"x":0.1,"y":0.2,"width":0.3,"height":0.4},
        "custom":{"list":[1.5,true,null]},"big":9007199254740993,"nothing":null})";
    note.anchor = AnnotationAnchor::fromJson(QJsonDocument::fromJson(anchorJson).object());
    EXPECT_EQ(note.anchor.extra.keys(), (QStringList{"Version", "big", "custom", "nothing"}));
    EXPECT_EQ(note.anchor.extra.value("big").toDouble(), 9007199254740992.0);

    const QByteArray bytes = encodeStoredJson(note.toJson());
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(object.keys(),
        (QStringList{"anchor", "author", "body", "createdAtReferenceTime", "id", "updatedAtReferenceTime"}));
    const ElementAnnotation back = ElementAnnotation::fromJson(object);
    // Exact equality is intended: the encoder has to write enough digits for the same double to
    // come back.
    EXPECT_EQ(back.createdAt, note.createdAt);
    EXPECT_EQ(back.updatedAt, note.updatedAt);
    EXPECT_EQ(back.anchor, note.anchor);
    EXPECT_EQ(back.author, QStringLiteral("ai"));
    EXPECT_EQ(back, note);
    // Encoding the decoded note again must give identical bytes, so loading and saving does not
    // alter a stored record.
    EXPECT_EQ(encodeStoredJson(back.toJson()), bytes);

    // An extra under a known key is never written.
    AnnotationAnchor anchor;
    anchor.extra.insert("version", 7);
    EXPECT_EQ(anchor.toJson().value("version").toInteger(), 1);

    // A missing time is an error and is not replaced by a default.
    QJsonObject missing = object;
    missing.remove("updatedAtReferenceTime");
    EXPECT_THROW(ElementAnnotation::fromJson(missing), StoredDecodingError);
}

TEST(AnnotationRecord, Labels)
{
    auto label = [](const std::function<void(AnnotationAnchor&)>& change) {
        AnnotationAnchor anchor;
        change(anchor);
        return anchor.label();
    };
    // Seconds are cut, not rounded, so 75.9 becomes 01:15. Minutes run past 59 without an hours
    // field: 3725 = 62 × 60 + 5 gives 62:05, and there the time alone selects the video label,
    // with no target set.
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.time = 75.9; a.target = "video"; }), QStringLiteral("Video · 01:15"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.time = 3725; }), QStringLiteral("Video · 62:05"));
    // The quote is cut after 36 characters with no ellipsis, so the four b's disappear.
    EXPECT_EQ(label([](AnnotationAnchor& a) {
                  a.target = "text";
                  a.text = AnnotationTextQuote{0, 40, QString(36, 'a') + "bbbb", "", ""};
              }),
              QStringLiteral("Text · “") + QString(36, 'a') + QStringLiteral("”"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "text"; }), QStringLiteral("Text · “”"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.version = 2; }), QStringLiteral("Unsupported attachment"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "elsewhere"; }), QStringLiteral("Unsupported attachment"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "part"; a.part = "link.details"; }), QStringLiteral("Link Details"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "part"; }), QStringLiteral("Card part"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "swatch"; }), QStringLiteral("Palette swatch"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "image"; }), QStringLiteral("Image point"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "image"; a.region = {0, 0, 0.5, 0.5}; }), QStringLiteral("Image region"));
    // Without a time, a video target falls back to the card wording.
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.target = "video"; }), QStringLiteral("Card point"));
    EXPECT_EQ(label([](AnnotationAnchor& a) { a.region = {0, 0, 0.5, 0.5}; }), QStringLiteral("Card region"));
}
