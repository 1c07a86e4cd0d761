/*
 * Exercises the JSON reader and writer: parse turns text into a JsonValue of one kind, serialize
 * writes the compact form, and the texts of the round-trip table must survive a second parse
 * unchanged. Integers and doubles stay separate kinds the whole way. Text or numbers with no valid
 * JSON form end in a JsonValueError, except for lone surrogate halves, which are replaced.
 */
#include "ai/bridge/json_value.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct RoundTrip {
    const char* text;
    JsonValue::Kind kind;
    const char* written;
};

TEST(JsonValue, KeepsIntegersApartFromDoubles)
{
    // A number is an integer only without fraction or exponent and within 64 signed bits:
    // 9223372036854775807 is the largest that fits, and one more becomes a double. Doubles are
    // written with a fraction, so 1e2 comes back as 100.0 and is read as a double again.
    const RoundTrip cases[] = {
        {"2", JsonValue::Kind::Integer, "2"},
        {"2.0", JsonValue::Kind::Double, "2.0"},
        {"-0", JsonValue::Kind::Integer, "0"},
        {"1e2", JsonValue::Kind::Double, "100.0"},
        {"0.1", JsonValue::Kind::Double, "0.1"},
        {"9223372036854775807", JsonValue::Kind::Integer, "9223372036854775807"},
        {"9223372036854775808", JsonValue::Kind::Double, "9223372036854775808.0"},
        {"\"2.0\"", JsonValue::Kind::String, "\"2.0\""},
        {"true", JsonValue::Kind::Boolean, "true"},
        {"null", JsonValue::Kind::Null, "null"},
        {" [1, 2.5, \"a\\/b\\u00e9\\ud83d\\ude00\"] ", JsonValue::Kind::Array, "[1,2.5,\"a/bé😀\"]"},
        {"{\"b\":1,\"a\":{}}", JsonValue::Kind::Object, "{\"a\":{},\"b\":1}"},
    };
    for (const RoundTrip& entry : cases) {
        const JsonValue value = JsonValue::parse(QByteArray(entry.text));
        EXPECT_EQ(value.kind(), entry.kind) << entry.text;
        EXPECT_EQ(value.serialize(), QByteArray(entry.written)) << entry.text;
        EXPECT_EQ(JsonValue::parse(value.serialize()), value) << entry.text;
    }
    // Equal in value but of different kinds, so not equal.
    EXPECT_FALSE(JsonValue(1) == JsonValue(1.0));
}

TEST(JsonValue, RefusesMalformedText)
{
    // Besides broken syntax this holds a raw control character, a byte that is not UTF-8 and
    // 1e999, which is beyond the range of a double.
    const char* cases[] = {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", "\"\\x\"", "\"a", "nul", "1 2",
                           "\"\x01\"", "\xff", "{\"a\":1,}", "NaN", "1e999"};
    for (const char* text : cases)
        EXPECT_THROW(JsonValue::parse(QByteArray(text)), JsonValueError) << text;
}

// Half of a surrogate pair escaped on its own has no UTF-8 form: it is
// taken in as U+FFFD, and the escape after it is read for itself.
TEST(JsonValue, TakesInLoneHalvesOfSurrogatePairsAsReplacementCharacters)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* text;
        QString read;
    } cases[] = {
        {R"("\ud800")", QStringLiteral("\uFFFD")},
        {R"("a\udc00b")", QStringLiteral("a\uFFFDb")},
        {R"("\ud83d\ud83d\ude00")", QStringLiteral("\uFFFD") + smile},
        {R"("\ud83d\u0041")", QStringLiteral("\uFFFDA")},
        {R"("\ud83d\n")", QStringLiteral("\uFFFD\n")},
        {R"("\ude00\ud83d")", QStringLiteral("\uFFFD\uFFFD")},
        {R"({"\ud800":1})", QStringLiteral("\uFFFD")},
    };
    for (const auto& c : cases) {
        const JsonValue value = JsonValue::parse(QByteArray(c.text));
        // The object case carries its surrogate half in a key, so the key of its only entry is
        // compared.
        const QString read = value.isObject() ? value.toObject().begin()->first : value.toString();
        EXPECT_EQ(read, c.read) << c.text;
        EXPECT_TRUE(QStringView(read).isValidUtf16()) << c.text;
    }
    // Replacement covers lone halves alone: an escape whose characters are not hex digits still
    // fails.
    EXPECT_THROW(JsonValue::parse(R"("\ud83d\uZZZZ")"), JsonValueError);
}

TEST(JsonValue, EscapesSlashesOnlyWhenAsked)
{
    const JsonValue value(QStringLiteral("tools/list \"x\"\n"));
    EXPECT_EQ(value.serialize(), QByteArray(R"("tools/list \"x\"\n")"));
    JsonValue::WriteOptions options;
    options.escapeSlashes = true;
    EXPECT_EQ(value.serialize(options), QByteArray(R"("tools\/list \"x\"\n")"));
}

TEST(JsonValue, RefusesToWriteNumbersThatAreNotFinite)
{
    EXPECT_THROW(JsonValue(std::numeric_limits<double>::infinity()).serialize(), JsonValueError);
    EXPECT_THROW(JsonValue(std::nan("")).serialize(), JsonValueError);
}

TEST(JsonValue, CopiesDoNotShareEdits)
{
    JsonValue original(JsonObject{{QStringLiteral("a"), 1}});
    JsonValue copy = original;
    // Writing through object() must give the copy its own data first, or the original would change
    // to 2 as well.
    copy.object()[QStringLiteral("a")] = 2;
    EXPECT_EQ(original[QStringLiteral("a")], JsonValue(1));
    EXPECT_EQ(copy[QStringLiteral("a")], JsonValue(2));
}

} // namespace
} // namespace quorvel
