/*
 * Holds ColorText to the behaviour of the QString it was made from, over one shared list of texts.
 * Each test walks the list and compares the value's content, ordering or copies with the plain
 * string, so a text added to the list is covered by all three tests.
 */
#include "colour/color_text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Texts in place and beyond it: empty, short and full hexadecimal colours,
// names, one unit too long, and characters beyond Latin-1.
const std::vector<QString>& texts()
{
    static const std::vector<QString> list = {
        QString(),
        QStringLiteral("#abc"),
        QStringLiteral("#FF0000"),
        QStringLiteral("#ff0000"),
        QStringLiteral(" Grey "),
        QStringLiteral("purple"),
        QStringLiteral("#FF00000"),
        QStringLiteral("#FF0000 and more"),
        QStringLiteral("#\u00FF\u00E9"),
        QStringLiteral("\u7D05"),
        QStringLiteral("\u7D05\u8272\u306E\u8272\u3067\u3059\u3088"),
        QString::fromUtf16(u"\U0001F534"),
    };
    return list;
}

TEST(ColorText, KeepsItsText)
{
    for (const QString& text : texts()) {
        const ColorText kept(text);
        EXPECT_EQ(kept.toString(), text) << text.toStdString();
        EXPECT_EQ(kept.view(), QStringView(text)) << text.toStdString();
        EXPECT_EQ(kept.size(), text.size()) << text.toStdString();
        EXPECT_EQ(kept.isEmpty(), text.isEmpty()) << text.toStdString();
        EXPECT_EQ(ColorText(QStringView(text)).toString(), text) << text.toStdString();
    }
}

TEST(ColorText, ComparesAndOrdersAsItsQString)
{
    for (const QString& first : texts()) {
        // Every text meets every other in both orders, and itself. Case counts: "#FF0000" sorts
        // before "#ff0000" because F is 0x46 and f is 0x66.
        for (const QString& second : texts()) {
            const ColorText one(first);
            const ColorText two(second);
            const std::string name = first.toStdString() + " / " + second.toStdString();
            EXPECT_EQ(one == two, first == second) << name;
            EXPECT_EQ(one < two, first < second) << name;
            EXPECT_EQ(one > two, first > second) << name;
        }
    }
}

TEST(ColorText, CopiesAndMovesKeepTheText)
{
    for (const QString& text : texts()) {
        const std::string name = text.toStdString();
        ColorText original(text);
        ColorText copy(original);
        EXPECT_EQ(copy.toString(), text) << name;
        ColorText moved(std::move(copy));
        EXPECT_EQ(moved.toString(), text) << name;
        // A moved-from ColorText is read on purpose: it must be empty, not merely valid.
        EXPECT_TRUE(copy.isEmpty()) << name;

        // The two targets start with ten and with two characters, so over the list assignment
        // replaces old text both longer and shorter than the new one.
        ColorText assigned(QStringLiteral("#123456789"));
        assigned = original;
        EXPECT_EQ(assigned.toString(), text) << name;
        ColorText moveAssigned(QStringLiteral("#1"));
        moveAssigned = std::move(assigned);
        EXPECT_EQ(moveAssigned.toString(), text) << name;
        EXPECT_TRUE(assigned.isEmpty()) << name;
        // The original is untouched by all of it.
        EXPECT_EQ(original.toString(), text) << name;
        // Self-assignment must not release the text before it is copied.
        original = original;
        EXPECT_EQ(original.toString(), text) << name;
    }
}

} // namespace
} // namespace quorvel
