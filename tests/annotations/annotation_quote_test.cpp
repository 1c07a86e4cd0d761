// Text quotes: making them, finding their passage again under canonical
// equivalence, and carrying note anchors through edits of the note's text.

#include "values/element_annotation.h"

#include <gtest/gtest.h>

#include <QJsonValue>

namespace quorvel {
namespace {

// The length is taken from exact and counts UTF-16 units. The start is not checked against any
// text, which lets the cases below use positions that are out of date.
AnnotationTextQuote quote(qint64 start, const QString& exact, const QString& prefix = {}, const QString& suffix = {})
{
    return AnnotationTextQuote { start, exact.size(), exact, prefix, suffix };
}

ElementAnnotation textAnnotation(const AnnotationTextQuote& q)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = QStringLiteral("note");
    a.anchor.target = QStringLiteral("text");
    a.anchor.part = QStringLiteral("note");
    a.anchor.text = q;
    return a;
}

// A missing key gives a value that isn't a bool, so it counts as resolved. Only a literal true
// marks the anchor as lost.
bool unresolved(const ElementAnnotation& a)
{
    const QJsonValue v = a.anchor.extra.value(QStringLiteral("unresolved"));
    return v.isBool() && v.toBool();
}

TEST(AnnotationQuote, MakeWidensAndTakesContext)
{
    const QString fox = QStringLiteral("The quick brown fox");
    const AnnotationTextQuote q = AnnotationTextQuote::make(fox, { 4, 5 });
    EXPECT_EQ(q, (AnnotationTextQuote { 4, 5, "quick", "The ", " brown fox" }));

    const QString emoji = QStringLiteral("a\U0001F600b");
    // The emoji takes units 1 and 2, and the range starts at its second half. Making the quote
    // widens it to the whole character, since half a pair is no valid text to search for.
    const AnnotationTextQuote pair = AnnotationTextQuote::make(emoji, { 2, 1 }); // inside the surrogate pair
    EXPECT_EQ(pair.start, 1);
    EXPECT_EQ(pair.length, 2);

    const QString longText = QString(40, QLatin1Char('x')) + QStringLiteral("END");
    // The context is cut to 32 units, although 40 stand before the passage.
    EXPECT_EQ(AnnotationTextQuote::make(longText, { 40, 3 }).prefix, QString(32, QLatin1Char('x')));
}

struct ResolveCase {
    const char* name;
    QString text;
    AnnotationTextQuote quote;
    // Nothing means that the passage is lost or can't be told apart from another.
    std::optional<AnnotationTextRange> expected;
};

// The stored position is tried first, then the context, and a passage whose context has changed is
// accepted only if it occurs once. Two equal candidates give no answer instead of a guess. In "say
// hi now" the single "hi" is found at 4 despite its wrong context.
TEST(AnnotationQuote, ResolveTable)
{
    // Here the accented letter is "e" plus a combining mark, two units. A match is measured in the
    // text and not in the quote, so the four-unit quote gives a range of five units, and the
    // reverse case gives four. A bare "e" must not match the front half of such a letter.
    const QString decomposed = QStringLiteral("caf") + QStringLiteral("e\u0301") + QStringLiteral(" noir");
    const ResolveCase cases[] = {
        { "stored position wins over a second occurrence", "ab ab", quote(3, "ab", "ab ", ""), AnnotationTextRange { 3, 2 } },
        { "moved passage found by context", "xx hello world", quote(0, "hello", "", " world"), AnnotationTextRange { 3, 5 } },
        { "two matches with context: ambiguous", "a hi b a hi b", quote(20, "hi", "a ", " b"), std::nullopt },
        { "two matches without context: ambiguous", "hi hi", quote(9, "hi", "q", "r"), std::nullopt },
        { "one match with a changed context", "say hi now", quote(0, "hi", "zz", "yy"), AnnotationTextRange { 4, 2 } },
        { "text shorter than the start", "hi", quote(10, "hi"), AnnotationTextRange { 0, 2 } },
        { "empty passage never resolves", "abc", quote(0, ""), std::nullopt },
        { "precomposed quote in decomposed text", decomposed, quote(0, QStringLiteral("caf\u00e9")),
            AnnotationTextRange { 0, 5 } },
        { "decomposed quote in precomposed text", QStringLiteral("un caf\u00e9"), quote(0, QStringLiteral("cafe\u0301")),
            AnnotationTextRange { 3, 4 } },
        { "a base letter is not found inside its composed form", QStringLiteral("e\u0301"), quote(5, "e"), std::nullopt },
        { "context compares canonically", QStringLiteral("x caf\u00e9 bar y bar"),
            quote(0, "bar", QStringLiteral("cafe\u0301 "), ""), AnnotationTextRange { 7, 3 } },
    };
    for (const ResolveCase& c : cases)
        EXPECT_EQ(c.quote.resolve(c.text), c.expected) << c.name;
}

struct RebaseCase {
    const char* name;
    QString before;
    QString after;
    AnnotationTextQuote quote;
    // Whether the rebased anchor should carry the unresolved marker. The fields after it are the
    // quote as it should stand after the edit.
    bool marked;
    qint64 start;
    QString prefix;
    QString suffix;
};

TEST(AnnotationQuote, RebaseTable)
{
    // An edit before the passage moves the start by the length added: "xyz " takes 4 to 8. An edit
    // inside marks the anchor and keeps the old quote. Going from "ab" to "aab" counts as inside,
    // because the two texts can't tell which "a" is new; in "cxab" the insertion is clearly before
    // the passage. Typing right after it changes only the suffix.
    const RebaseCase cases[] = {
        { "typing after the text", "Hello world", "Hello world!", quote(6, "world", "Hello ", ""), false, 6, "Hello ", "!" },
        { "typing before the text", "abc world", "xyz abc world", quote(4, "world", "abc ", ""), false, 8, "xyz abc ", "" },
        { "a letter before a quote at the start", "ab", "aab", quote(0, "ab"), true, 0, "", "" },
        { "a letter before a moved quote", "cab", "cxab", quote(1, "ab", "c", ""), false, 2, "cx", "" },
        { "an edit inside the passage", "one two three", "one tw0 three", quote(4, "two", "one ", " three"), true, 4,
            "one ", " three" },
        { "typing right after the passage", "one two", "one twox", quote(4, "two", "one ", ""), false, 4, "one ", "x" },
    };
    for (const RebaseCase& c : cases) {
        const QList<ElementAnnotation> out
            = ElementAnnotation::rebased({ textAnnotation(c.quote) }, c.before, c.after);
        // Stops here on a wrong size, since the lines below index the first entry.
        ASSERT_EQ(out.size(), 1) << c.name;
        EXPECT_EQ(unresolved(out[0]), c.marked) << c.name;
        EXPECT_EQ(out[0].anchor.text->start, c.start) << c.name;
        EXPECT_EQ(out[0].anchor.text->prefix, c.prefix) << c.name;
        EXPECT_EQ(out[0].anchor.text->suffix, c.suffix) << c.name;
    }
}

TEST(AnnotationQuote, RebaseLeavesLostAndOtherAnchorsAlone)
{
    ElementAnnotation surface;
    surface.id = QUuid::createUuid();
    surface.body = QStringLiteral("card");
    // The passage isn't in the old text either, so there is nothing to follow. The anchor isn't
    // marked as unresolved by this edit.
    ElementAnnotation lost = textAnnotation(quote(0, "absent"));
    // The quote does fit the old text, but the marker set below keeps it at 0 instead of moving it
    // to 3: a lost anchor is not revived by a later edit.
    ElementAnnotation marked = textAnnotation(quote(0, "abc"));
    marked.anchor.extra.insert(QStringLiteral("unresolved"), true);
    const QList<ElementAnnotation> list { surface, lost, marked };
    EXPECT_EQ(ElementAnnotation::rebased(list, "abc def", "zz abc def"), list);
    EXPECT_EQ(ElementAnnotation::rebased(list, "abc", "abc"), list);
    EXPECT_TRUE(ElementAnnotation::rebased({}, "a", "b").isEmpty());
}

} // namespace
} // namespace quorvel
