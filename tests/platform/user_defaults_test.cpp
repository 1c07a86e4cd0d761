/*
 * Checks that what one UserDefaults object writes to its file is read back, with its type intact,
 * by another object opened on the same file. Each test works in a temporary folder of its own and
 * lets the writer go out of scope before it creates the reader. Some writers call sync() and
 * others rely on being destroyed, so both ways of getting values onto the disk are covered. The
 * typed accessors answer with an optional, which is empty when the key is missing or its value has
 * another type.
 */
#include "platform/user_defaults.h"

#include "support/test_support.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// One key with the JSON value stored under it. The key must be Latin-1, because the test converts
// it with fromLatin1.
struct StoredCase {
    const char* key;
    QJsonValue value;
};

// Builds the same list on each call: the test walks it once to write and once to compare. The
// entries sit where a text format could lose a type: the text "42" beside the number 24, a
// one-element list beside a plain text, texts with commas and semicolons, an empty text, and one
// that looks like QSettings' own @Variant notation.
std::vector<StoredCase> storedCases()
{
    return {
        {"quorvel.workspace.bookmark", QStringLiteral("/home/someone/Boards")},
        {"onboarding.welcomeSeen", true},
        {"quorvel.ai.enabled", false},
        {"quorvel.canvas.gridSize", 24},
        {"quorvel.camera.zoom", 0.375},
        {"quorvel.negative", -12.5},
        {"quorvel.recent.single", QJsonArray{QStringLiteral("only")}},
        {"quorvel.recent.numbers", QJsonArray{7}},
        {"quorvel.recent.several", QJsonArray{QStringLiteral("a, b"), 2, true}},
        {"quorvel.camera.6BA7B810-9DAD-11D1-80B4-00C04FD430C8", QJsonObject{{"x", 10.5}, {"zoom", 2}}},
        {"quorvel.text.comma", QStringLiteral("one, two; three")},
        {"quorvel.text.number", QStringLiteral("42")},
        {"quorvel.text.variant", QStringLiteral("@Variant(bogus)")},
        {"quorvel.text.empty", QString()},
        {"quorvel.text.unicode", QStringLiteral("Ünïcode ✓ \"quoted\"\n")},
        {"key with spaces.and dots", QStringLiteral("spaced")},
    };
}

TEST(UserDefaultsTest, TypedValuesSurviveAFreshInstance)
{
    testing::TempFolder folder;
    const QString file = folder.file(QStringLiteral("Quorvel.conf"));
    {
        // There is no sync() here, so the values have to be stored by the time this object is
        // destroyed.
        UserDefaults defaults(file);
        for (const StoredCase& c : storedCases())
            defaults.setValue(QString::fromLatin1(c.key), c.value);
    }
    UserDefaults reread(file);
    for (const StoredCase& c : storedCases()) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // A missing key ends the test here; the trace above names the key at fault.
        ASSERT_TRUE(reread.contains(key));
        EXPECT_EQ(reread.value(key), c.value);
    }
}

// The accessors do not convert. 42 stored as a number cannot be read as a text, and the text "42"
// cannot be read as a number, although both are written with the same digits.
TEST(UserDefaultsTest, TypedAccessorsRefuseOtherTypes)
{
    testing::TempFolder folder;
    const QString file = folder.file(QStringLiteral("Quorvel.conf"));
    {
        UserDefaults defaults(file);
        defaults.setValue(QStringLiteral("n"), 42);
        defaults.setValue(QStringLiteral("s"), QStringLiteral("42"));
        defaults.setValue(QStringLiteral("b"), true);
        defaults.setValue(QStringLiteral("a"), QJsonArray{1});
        defaults.sync();
    }
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.number(QStringLiteral("n")), 42.0);
    EXPECT_EQ(defaults.string(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(defaults.string(QStringLiteral("s")), QStringLiteral("42"));
    EXPECT_EQ(defaults.number(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(defaults.boolean(QStringLiteral("b")), true);
    // A boolean is not taken for the number 1.
    EXPECT_EQ(defaults.number(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(defaults.array(QStringLiteral("a")), QJsonArray{1});
    EXPECT_EQ(defaults.string(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(defaults.value(QStringLiteral("missing")), std::nullopt);
}

TEST(UserDefaultsTest, RemovedKeysStayRemoved)
{
    testing::TempFolder folder;
    const QString file = folder.file(QStringLiteral("Quorvel.conf"));
    {
        UserDefaults defaults(file);
        defaults.setValue(QStringLiteral("quorvel.a"), 1);
        defaults.setValue(QStringLiteral("quorvel.b"), 2);
        defaults.remove(QStringLiteral("quorvel.a"));
        EXPECT_FALSE(defaults.contains(QStringLiteral("quorvel.a")));
    }
    UserDefaults reread(file);
    EXPECT_FALSE(reread.contains(QStringLiteral("quorvel.a")));
    EXPECT_EQ(reread.number(QStringLiteral("quorvel.b")), 2.0);
    EXPECT_EQ(reread.filePath(), file);
}

TEST(UserDefaultsTest, WholeNumbersListsOfTextsAndDatesRoundTripThroughTheIniFile)
{
    testing::TempFolder folder;
    const QString file = folder.file(QStringLiteral("Quorvel.conf"));
    // The time ends in 456 milliseconds, so a stored form that kept whole seconds only would fail
    // the comparison below.
    const QDateTime shown = QDateTime::fromMSecsSinceEpoch(1'765'000'123'456, Qt::UTC);
    {
        UserDefaults defaults(file);
        defaults.setValue(QStringLiteral("count"), 7);
        // This is 2 to the power of 53, up to which a double holds each whole number exactly, so
        // reading it as an integer must lose nothing.
        defaults.setValue(QStringLiteral("big"), 9007199254740992.0);
        defaults.setValue(QStringLiteral("fraction"), 2.5);
        defaults.setValue(QStringLiteral("one"), QJsonArray {QStringLiteral("only")});
        defaults.setValue(QStringLiteral("none"), QJsonArray {});
        defaults.setValue(QStringLiteral("mixed"), QJsonArray {QStringLiteral("a"), 1});
        defaults.setValue(QStringLiteral("flag"), true);
        defaults.setDate(QStringLiteral("shown"), shown);
        defaults.sync();
    }
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.readInt(QStringLiteral("count")), 7);
    EXPECT_EQ(defaults.readInt(QStringLiteral("big")), 9007199254740992LL);
    // 2.5 is neither rounded nor cut to an integer; the answer is empty.
    EXPECT_EQ(defaults.readInt(QStringLiteral("fraction")), std::nullopt);
    EXPECT_EQ(defaults.readInt(QStringLiteral("flag")), std::nullopt);
    // A one-element list stays a list and an empty list stays a value.
    EXPECT_EQ(defaults.readStringList(QStringLiteral("one")), QStringList {QStringLiteral("only")});
    EXPECT_EQ(defaults.readStringList(QStringLiteral("none")), QStringList {});
    // One element that is not a text makes the whole list unreadable as texts; the result is not a
    // shorter list holding just "a".
    EXPECT_EQ(defaults.readStringList(QStringLiteral("mixed")), std::nullopt);
    EXPECT_EQ(defaults.readStringList(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(defaults.readDate(QStringLiteral("shown")), std::optional(shown));
    EXPECT_EQ(defaults.readDate(QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(defaults.readDate(QStringLiteral("missing")), std::nullopt);
}

} // namespace
} // namespace quorvel
