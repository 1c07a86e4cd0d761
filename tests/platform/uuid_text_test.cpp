/*
 * Checks the text form of identifiers in both directions: uuidText writes it and parseUuid reads
 * it back. Writing is compared with Qt's own text of the same id, while reading is tried on a
 * table of accepted and refused spellings. makeUuid supplies the random ids for the round trip.
 */
#include "platform/uuid_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// 36 characters are 32 hexadecimal digits and four hyphens, without Qt's braces. Twenty random ids
// go through text and back, and one fixed id pins the exact spelling.
TEST(UuidTextTest, TextIsThirtySixUpperCaseCharacters)
{
    for (int i = 0; i < 20; ++i) {
        const QUuid id = makeUuid();
        const QString text = uuidText(id);
        EXPECT_EQ(text.size(), 36);
        EXPECT_EQ(text, text.toUpper());
        EXPECT_FALSE(text.contains(u'{'));
        EXPECT_EQ(parseUuid(text), id);
    }
    EXPECT_EQ(uuidText(QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8")), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
}

TEST(UuidTextTest, TextIsQtsTextInUpperCaseForEveryDigitInEverySlot)
{
    // Every byte value in every one of the sixteen byte slots, and the
    // extremes, against Qt's own text of the same id.
    QList<QUuid> ids{QUuid(), QUuid::fromString(u"ffffffff-ffff-ffff-ffff-ffffffffffff")};
    for (int value = 0; value < 256; ++value) {
        for (int slot = 0; slot < 16; ++slot) {
            // The other fifteen bytes keep one filler value, so a digit written to the wrong slot
            // shows up against it. With the two extremes the list holds 16 * 256 + 2 = 4098 ids.
            QByteArray bytes(16, char(0x5a));
            bytes[slot] = char(value);
            ids.append(QUuid::fromRfc4122(bytes));
        }
    }
    for (const QUuid& id : std::as_const(ids))
        ASSERT_EQ(uuidText(id), id.toString(QUuid::WithoutBraces).toUpper()) << id.toString().toStdString();
}

TEST(UuidTextTest, ParsingAcceptsEitherCaseAndRefusesOtherForms)
{
    const QUuid expected = QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    struct Case {
        const char* text;
        bool accepted;
    };
    // Each refused text breaks one rule: braces, no hyphens, 35 or 37 characters, a hyphen out of
    // place, the non-digit G, a leading space that brings the length back to 36, underscores, and
    // nothing at all.
    const Case cases[] = {
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
        {"6Ba7B810-9dAd-11D1-80b4-00C04fd430C8", true},
        {"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", false},
        {"6BA7B8109DAD11D180B400C04FD430C8", false},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C", false},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8A", false},
        {"6BA7B810-9DAD-11D1-80B400C04-FD430C8", false},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430CG", false},
        {" 6BA7B810-9DAD-11D1-80B4-00C04FD430C", false},
        {"6BA7B810_9DAD_11D1_80B4_00C04FD430C8", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseUuid(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*parsed, expected);
        }
    }
    // The nil id is a valid value and differs from the empty optional that a refused text gives.
    EXPECT_EQ(parseUuid(u"00000000-0000-0000-0000-000000000000"), QUuid());
}

TEST(UuidTextTest, FreshIdentifiersAreRandomVersionFour)
{
    const QUuid a = makeUuid();
    const QUuid b = makeUuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), QUuid::Random);
}

} // namespace
} // namespace quorvel
