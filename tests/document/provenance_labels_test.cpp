/*
 * Checks the rules for element labels and for the record of who made an element. A single label
 * goes through clean, which gives back a tidied text or nothing, while valid, merge and remove
 * work on whole lists. The provenance tests build a value, change one field at a time and ask
 * again whether it is valid, then follow it out to JSON and back.
 */
#include "document/element_labels.h"
#include "values/element_provenance.h"
#include "values/stored_decoding_error.h"
#include "platform/stored_json.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;

TEST(ElementLabels, Clean)
{
    // Length is measured after the whitespace is tidied. The fourth row has 51 characters as
    // typed, but trimming the ends and folding the middle run to one space leaves 24 + 1 + 23 =
    // 48, which is just allowed. A refused text gives nullopt, not an empty string.
    struct Case {
        QString text;
        std::optional<QString> cleaned;
    } cases[] = {
        {QStringLiteral("  summer\n  palette "), QStringLiteral("summer palette")},
        {QString(48, QLatin1Char('a')), QString(48, QLatin1Char('a'))},
        {QString(49, QLatin1Char('a')), std::nullopt},
        {QStringLiteral(" ") + QString(24, QLatin1Char('a')) + QStringLiteral(" \t ") + QString(23, QLatin1Char('b')), QString(24, QLatin1Char('a')) + QStringLiteral(" ") + QString(23, QLatin1Char('b'))},
        {QStringLiteral("red, blue"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("Ünïcode"), QStringLiteral("Ünïcode")},
        {QStringLiteral("a\u2028b\u00A0c"), QStringLiteral("a b c")},
        // 48 user-perceived characters, each two code points.
        {QString(48 * 2, QLatin1Char('e')).replace(QStringLiteral("ee"), QStringLiteral("e\u0301")), QString(48 * 2, QLatin1Char('e')).replace(QStringLiteral("ee"), QStringLiteral("e\u0301"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ElementLabels::clean(c.text), c.cleaned) << c.text.toStdString();
}

TEST(ElementLabels, Valid)
{
    QStringList sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.append(QStringLiteral("label %1").arg(i));
    EXPECT_TRUE(ElementLabels::valid(sixteen));
    // Sixteen labels are the most a list may have, so a seventeenth makes it invalid.
    EXPECT_FALSE(ElementLabels::valid(sixteen + QStringList{QStringLiteral("more")}));
    // Labels that differ only in case count as duplicates, and a label that isn't already in its
    // cleaned form makes the list invalid.
    EXPECT_FALSE(ElementLabels::valid({QStringLiteral("Red"), QStringLiteral("red")}));
    EXPECT_FALSE(ElementLabels::valid({QStringLiteral(" red")}));
    EXPECT_TRUE(ElementLabels::valid({}));
}

TEST(ElementLabels, MergeAndRemove)
{
    // Added labels are cleaned first: "red" is dropped because "Red" is there, "Blue  Sky" loses
    // its double space and "a,b" is refused for its comma.
    EXPECT_EQ(ElementLabels::merge({"Red"}, {"red", "Blue  Sky", "a,b"}), (QStringList{"Red", "Blue Sky"}));
    // The third argument gives the preferred spelling for a label, looked up here by its
    // lower-case form.
    EXPECT_EQ(ElementLabels::merge({}, {"blue"}, {{"blue", "Blue"}}), QStringList{"Blue"});

    QStringList fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen.append(QStringLiteral("l%1").arg(i));
    // Merging fills the list up to sixteen and drops the rest in order, so only "x" gets in.
    EXPECT_EQ(ElementLabels::merge(fifteen, {"x", "y", "z"}), fifteen + QStringList{"x"});
    const QStringList full = fifteen + QStringList{"x"};
    EXPECT_EQ(ElementLabels::merge(full, {"y"}), full);

    // Labels already in the list are kept as they are, even duplicated or untidy; only the
    // additions are cleaned and compared.
    const QStringList messy{"dup", "dup", " untidy"};
    EXPECT_EQ(ElementLabels::merge(messy, {"DUP", "new"}), messy + QStringList{"new"});

    EXPECT_EQ(ElementLabels::remove({"Red", "Blue"}, {"RED"}), QStringList{"Blue"});
    // Removal ignores case but does not trim, so " red" matches nothing.
    EXPECT_EQ(ElementLabels::remove({"Red"}, {" red"}), QStringList{"Red"});
}

TEST(ElementProvenance, ValidityCountsBytes)
{
    ElementProvenance provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    provenance.client = QString(4096, QLatin1Char('a'));
    EXPECT_TRUE(provenance.valid());
    provenance.client = QString(4097, QLatin1Char('a'));
    EXPECT_FALSE(provenance.valid());
    // The limit of 4096 applies to UTF-8 bytes: 2049 letters of two bytes each make 4098, although
    // the string has only 2049 QChars.
    provenance.client = QString(2049, QChar(0x00E9));
    EXPECT_FALSE(provenance.valid());
    provenance.client.reset();
    provenance.adoptedAt = QDateTime(QDate(9999, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_TRUE(provenance.valid());
    provenance.createdAt = QDateTime();
    EXPECT_FALSE(provenance.valid());
}

TEST(ElementProvenance, TimesAreWholeSecondsWhereMade)
{
    const ElementProvenance made = ElementProvenance::madeNow(ElementProvenance::Author::User);
    EXPECT_EQ(made.createdAt.time().msec(), 0);
    const ElementProvenance adopted = made.adoptedNow();
    ASSERT_TRUE(adopted.adoptedAt);
    EXPECT_EQ(adopted.adoptedAt->time().msec(), 0);
    // So a stored round trip gives back an equal value.
    EXPECT_EQ(ElementProvenance::fromJson(adopted.toJson()), adopted);
}

TEST(ElementProvenance, JsonForm)
{
    ElementProvenance provenance;
    provenance.author = ElementProvenance::Author::AI;
    // The 750 milliseconds are there to show that writing drops the fraction.
    provenance.createdAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 750), Qt::UTC);
    provenance.changesetID = QUuid(QStringLiteral("abcdef01-2345-4678-9abc-def012345678"));
    provenance.section = QStringLiteral("Hero");
    const QJsonObject json = provenance.toJson();
    // Optional fields that are not set, such as client and adoptedAt, leave no key behind.
    EXPECT_EQ(json.keys(), (QStringList{"author", "changesetID", "createdAt", "section"}));
    EXPECT_EQ(json.value("author").toString(), QStringLiteral("ai"));
    EXPECT_EQ(json.value("createdAt").toString(), QStringLiteral("2025-03-14T09:26:53Z"));
    EXPECT_EQ(json.value("changesetID").toString(), QStringLiteral("ABCDEF01-2345-4678-9ABC-DEF012345678"));

    QJsonObject noCreated = json;
    noCreated.remove("createdAt");
    EXPECT_THROW(ElementProvenance::fromJson(noCreated), StoredDecodingError);
    QJsonObject otherAuthor = json;
    otherAuthor.insert("author", "robot");
    EXPECT_THROW(ElementProvenance::fromJson(otherAuthor), StoredDecodingError);
    QJsonObject unknownKey = json;
    unknownKey.insert("extra", 1);
    EXPECT_NO_THROW(ElementProvenance::fromJson(unknownKey));

    // A null time cannot be written, so encoding throws instead of storing a record that could not
    // be read.
    provenance.createdAt = QDateTime();
    EXPECT_THROW(provenance.toJson(), JsonEncodingError);
}
