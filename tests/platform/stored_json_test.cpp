/*
 * Pins down the byte form of stored JSON and the strict rules for reading it back. Qt JSON values
 * go through encodeStoredJson, whose bytes are compared or decoded again, and literal texts go
 * through decodeStoredJsonObject, whose result is probed with hasMember and the require functions.
 * Refusals come as two exception types: JsonEncodingError when writing, JsonDecodingError when a
 * text is not accepted or a member is absent or of the wrong type.
 */
#include "platform/stored_json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// Member names come out in character order, not insertion order: Alpha is first because uppercase
// letters sort before lowercase ones, and id precedes zIndex in the nested object. Array elements
// keep their places, so labels stays b, a.
TEST(StoredJsonTest, MembersAreSortedAndOutputCompact)
{
    QJsonObject inner;
    inner.insert(QStringLiteral("zIndex"), 3);
    inner.insert(QStringLiteral("id"), QStringLiteral("A B"));
    QJsonObject object;
    object.insert(QStringLiteral("width"), 1.5);
    object.insert(QStringLiteral("kind"), inner);
    object.insert(QStringLiteral("labels"), QJsonArray{QStringLiteral("b"), QStringLiteral("a")});
    object.insert(QStringLiteral("Alpha"), true);
    EXPECT_EQ(encodeStoredJson(object), QByteArray(R"({"Alpha":true,"kind":{"id":"A B","zIndex":3},"labels":["b","a"],"width":1.5})"));
    EXPECT_EQ(encodeStoredJson(QJsonArray{1, QJsonObject{{"b", 1}, {"a", 2}}}), QByteArray(R"([1,{"a":2,"b":1}])"));
}

// The two objects differ in insertion order and in the sign of zero, and neither difference may
// reach the bytes.
TEST(StoredJsonTest, EqualValuesEncodeToIdenticalBytes)
{
    QJsonObject first;
    first.insert(QStringLiteral("b"), jsonNumber(-0.0));
    first.insert(QStringLiteral("a"), jsonNumber(0.1 + 0.2));
    QJsonObject second;
    second.insert(QStringLiteral("a"), jsonNumber(0.1 + 0.2));
    second.insert(QStringLiteral("b"), jsonNumber(0.0));
    EXPECT_EQ(encodeStoredJson(first), encodeStoredJson(second));
    // The sign is read with signbit because -0.0 == 0.0 holds, so an ordinary comparison would
    // miss a sign that survived.
    EXPECT_FALSE(std::signbit(jsonNumber(-0.0).toDouble()));
    EXPECT_EQ(encodeStoredJson(QJsonObject{{"x", jsonNumber(-0.0)}}), QByteArray(R"({"x":0})"));
}

TEST(StoredJsonTest, NonFiniteNumbersHaveNoJsonForm)
{
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double value : values) {
        SCOPED_TRACE(value);
        EXPECT_THROW(jsonNumber(value), JsonEncodingError);
        // The value goes in directly here, without jsonNumber, so the encoder has to find it
        // itself, also inside nested arrays and objects. Qt's own writer would put null in its
        // place, which would then read back as an absent member.
        EXPECT_THROW(encodeStoredJson(QJsonObject{{"x", value}}), JsonEncodingError);
        EXPECT_THROW(encodeStoredJson(QJsonObject{{"nested", QJsonObject{{"list", QJsonArray{1, value}}}}}), JsonEncodingError);
        EXPECT_THROW(encodeStoredJson(QJsonArray{QJsonArray{value}}), JsonEncodingError);
    }
}

TEST(StoredJsonTest, NullMemberCountsAsAbsent)
{
    const QJsonObject object = decodeStoredJsonObject(R"({"present":"x","nothing":null,"number":2,"fraction":2.5,"flag":false,"list":[],"object":{}})");
    EXPECT_TRUE(hasMember(object, QStringLiteral("present")));
    EXPECT_FALSE(hasMember(object, QStringLiteral("nothing")));
    EXPECT_FALSE(hasMember(object, QStringLiteral("missing")));
    EXPECT_THROW(requireString(object, QStringLiteral("nothing")), JsonDecodingError);
    EXPECT_THROW(requireMember(object, QStringLiteral("missing")), JsonDecodingError);
}

TEST(StoredJsonTest, RequiredMembersMustHaveTheirType)
{
    // 1e300 is a whole number but lies far beyond 2^53, past which a double no longer holds every
    // integer exactly, so requireInteger must refuse it just as it refuses 2.5.
    const QJsonObject object = decodeStoredJsonObject(R"({"text":"x","number":2,"fraction":2.5,"flag":false,"list":[1],"object":{"a":1},"huge":1e300})");
    EXPECT_EQ(requireString(object, QStringLiteral("text")), QStringLiteral("x"));
    EXPECT_EQ(requireNumber(object, QStringLiteral("fraction")), 2.5);
    EXPECT_EQ(requireInteger(object, QStringLiteral("number")), 2);
    EXPECT_FALSE(requireBool(object, QStringLiteral("flag")));
    EXPECT_EQ(requireArray(object, QStringLiteral("list")).size(), 1);
    EXPECT_EQ(requireObject(object, QStringLiteral("object")).value(QStringLiteral("a")).toInt(), 1);

    using Reader = void (*)(const QJsonObject&);
    const std::pair<const char*, Reader> mismatches[] = {
        {"string from number", [](const QJsonObject& o) { requireString(o, QStringLiteral("number")); }},
        {"number from string", [](const QJsonObject& o) { requireNumber(o, QStringLiteral("text")); }},
        {"integer from fraction", [](const QJsonObject& o) { requireInteger(o, QStringLiteral("fraction")); }},
        {"integer beyond 2^53", [](const QJsonObject& o) { requireInteger(o, QStringLiteral("huge")); }},
        {"bool from number", [](const QJsonObject& o) { requireBool(o, QStringLiteral("number")); }},
        {"array from object", [](const QJsonObject& o) { requireArray(o, QStringLiteral("object")); }},
        {"object from array", [](const QJsonObject& o) { requireObject(o, QStringLiteral("list")); }},
    };
    for (const auto& [name, read] : mismatches) {
        SCOPED_TRACE(name);
        EXPECT_THROW(read(object), JsonDecodingError);
    }
}

TEST(StoredJsonTest, DecodingRefusesAnythingButAnObject)
{
    // An empty text, a cut-off object and text after the closing brace are refused, and so are
    // valid JSON documents whose top level is an array, a string or null.
    const char* inputs[] = {"", "[1]", "\"text\"", "{\"a\":", "{\"a\":1} trailing", "null"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_THROW(decodeStoredJsonObject(QByteArray(input)), JsonDecodingError);
    }
}

// Member names are compared after their escapes are read, within each
// object only; text that is not valid Unicode can come only from escapes.
TEST(StoredJsonTest, DecodingRefusesRepeatedNamesAndHalfSurrogates)
{
    struct Case {
        const char* json;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":2})", false},
        {R"({"a":1,"\u0061":2})", false},
        {R"({"\u0061":1,"a":2})", false},
        {R"({"a\"":1,"a\u0022":2})", false},
        {R"({"a\\u0061":1,"a\\\u0075\u0030061":2})", false},
        {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", true},
        {R"({"a":{"b":1,"b":2}})", false},
        {R"({"x":[{"b":1,"c":{"b":2}}],"b":3})", true},
        {R"({"k":"a\"b","a\"b":1})", true},
        {R"({"é":1,"\u00e9":2})", false},
        {R"({"t":"smile \ud83d\ude00"})", true},
        {R"({"t":"a\ud800b"})", false},
        {R"({"t":"\udc00"})", false},
        {R"({"t":["\ud83d"]})", false},
        {R"({"\ud800":1})", false},
        {R"({"t":"\\ud800"})", true},
        {R"({"t":"\u00e9\u0001"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.accepted)
            EXPECT_NO_THROW(decodeStoredJsonObject(QByteArray(c.json)));
        else
            EXPECT_THROW(decodeStoredJsonObject(QByteArray(c.json)), JsonDecodingError);
    }
}

// What is written reads back: half of a surrogate pair, anywhere in a
// record, is written as U+FFFD; a text without one keeps its bytes.
TEST(StoredJson, AnUnpairedSurrogateIsWrittenAsAReplacementCharacter)
{
    // These are the two halves of U+1F600, the character in smile. Only high followed by low is a
    // pair, so the reversed halves below read back as two replacement characters.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QChar replacement(QChar::ReplacementCharacter);
    struct Case {
        const char* name;
        QString text;
        QString reads;
    };
    const QList<Case> cases{
        {"pair", u'a' + smile, u'a' + smile},
        {"lone high", QString(u'a') + high, QString(u'a') + replacement},
        {"lone low first", QString(low) + u'b', QString(replacement) + u'b'},
        {"halves reversed", QString(low) + high, QString(replacement) + replacement},
        {"a backslash and ud", QStringLiteral("\\ud800"), QStringLiteral("\\ud800")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text serves as a value, a member name, an array element and a value nested in that
        // array, so a half missed in any of these places shows up.
        const QJsonObject record{{QStringLiteral("t"), c.text},
                                 {c.text, QJsonArray{c.text, QJsonObject{{QStringLiteral("n"), c.text}}}}};
        const QJsonObject read = decodeStoredJsonObject(encodeStoredJson(record));
        EXPECT_EQ(read.value(QStringLiteral("t")).toString(), c.reads);
        ASSERT_TRUE(read.contains(c.reads));
        EXPECT_EQ(read.value(c.reads).toArray().at(0).toString(), c.reads);
        EXPECT_EQ(read.value(c.reads).toArray().at(1).toObject().value(QStringLiteral("n")).toString(), c.reads);
        // decodeStoredJsonObject refuses a top-level array, so the list is read back with Qt's
        // parser.
        const QJsonArray list{c.text};
        EXPECT_EQ(QJsonDocument::fromJson(encodeStoredJson(list)).array().at(0).toString(), c.reads);
    }
}

} // namespace
} // namespace quorvel
