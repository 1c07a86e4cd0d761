/*
 * Checks the rules by which read results are chosen, scored, cut and worded, by calling static
 * functions of the read layer and comparing whole results. Two builders make clusters and records
 * in memory, so no board is opened and no service runs. Most tests walk a table of cases and
 * stream the case's input into the failure message, which tells the rows apart. The ranking tests
 * feed the same kind of data that group expansion uses, namely hits keyed by element id and
 * clusters listing member ids. The palette tests and the CSS tests share records that carry
 * colours and font families.
 */
#include "ai/read/design_context_ranker.h"
#include "ai/read/design_intent.h"
#include "ai/read/design_tokens.h"
#include "ai/read/read_text.h"
#include "ai/read/reference_group_expansion.h"
#include "values/canonical_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Builds a cluster whose title and board may be left out. Without a title no heading can match,
// and the null board id is in none of the open board sets used here, so a bare cluster is judged
// by its members alone.
ReferenceCluster rulesCluster(const QString& id, QStringList members, std::optional<QString> title = std::nullopt,
                              QUuid board = QUuid())
{
    ReferenceCluster cluster;
    cluster.id = id;
    cluster.boardID = board;
    cluster.title = std::move(title);
    cluster.memberIDs = std::move(members);
    return cluster;
}

// The family decides the kind: an empty one gives an image record and leaves the font unset, any
// other gives a font record. Colours are stored in both cases, so one record can feed the palette
// and the font list at once. The element id goes into cachedID, which is why the summary test can
// expect plain ids such as A and B as carriers.
ReferenceRecord rulesRecord(const QString& element, QList<MetadataColor> colours, const QString& family = QString())
{
    ReferenceRecord record;
    record.boardID = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
    record.cachedID = element;
    record.kind = family.isEmpty() ? QStringLiteral("image") : QStringLiteral("font");
    record.colors = std::move(colours);
    if (!family.isEmpty()) {
        FontElementData font;
        font.family = family;
        record.font = font;
    }
    return record;
}

MetadataColor rulesColour(const QString& hex, double coverage)
{
    MetadataColor colour;
    colour.hex = hex;
    colour.coverage = coverage;
    return colour;
}

// Words come back in lower case and in reading order, with a leading hash and inner hyphens kept.
// The limit counts kept words, not words read: with limit 2, "Find me some" uses up nothing and
// the result is warm and #ff8800. A limit of 0 means no limit, as the row with four words shows.
// Repeats are found after lowering the case, so "Paper paper PAPER" yields one entry.
TEST(DesignIntentKeywords, TakesWordsInOrderWithoutStopWordsShortWordsOrRepeats)
{
    struct Case {
        QString text;
        int limit;
        QStringList expected;
    };
    const Case cases[] = {
        {QStringLiteral("Find me some warm #FF8800 mid-century posters"), 8,
         {QStringLiteral("warm"), QStringLiteral("#ff8800"), QStringLiteral("mid-century"), QStringLiteral("posters")}},
        {QStringLiteral("Find me some warm #FF8800 mid-century posters"), 2, {QStringLiteral("warm"), QStringLiteral("#ff8800")}},
        {QStringLiteral(""), 8, {}},
        {QStringLiteral("the references for my board please"), 8, {}},
        {QStringLiteral("Paper paper PAPER, ink"), 8, {QStringLiteral("paper"), QStringLiteral("ink")}},
        {QStringLiteral("one two three four"), 0, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")}},
        // Three user-perceived characters, though more code units.
        {QStringLiteral("e\u0301e\u0301e\u0301 ab"), 8, {QStringLiteral("e\u0301e\u0301e\u0301")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesignIntent::keywords(c.text, c.limit), c.expected) << c.text.toStdString();
    // Pins the size of the stop word list, so adding or removing a word there means changing this
    // number too.
    EXPECT_EQ(DesignIntent::stopwords().size(), 78);
}

// The expected scores show how the parts combine. Two hits among four members give 1.675, a
// heading that holds a keyword adds 0.6 to reach 2.275, and an open board multiplies the sum by
// 1.25, giving 2.84375. The keyword posters matches "Posters" whatever the case, while #ff8800
// matches nothing in the heading and leaves no trace in the reasons. The reasons are compared as a
// list, so their order counts.
TEST(DesignContextRanking, ScoresHitsHeadingsAndOpenBoardsAsDocumented)
{
    const QUuid board = QUuid::createUuid();
    const QHash<QString, double> hits{{QStringLiteral("a"), 0.9}, {QStringLiteral("b"), 0.45}};
    const QStringList members{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    struct Case {
        std::optional<QString> title;
        bool open;
        double score;
        QStringList why;
    };
    const Case cases[] = {
        {std::nullopt, false, 1.675, {QStringLiteral("2 of 4 items match")}},
        {QStringLiteral("Warm Posters"), false, 2.275,
         {QStringLiteral("2 of 4 items match"), QStringLiteral("heading \"Warm Posters\" matches posters")}},
        {QStringLiteral("Warm Posters"), true, 2.84375,
         {QStringLiteral("2 of 4 items match"), QStringLiteral("heading \"Warm Posters\" matches posters"),
          QStringLiteral("on a board open in Quorvel")}},
    };
    for (const Case& c : cases) {
        const QList<RankedCluster> ranked = DesignContextRanker::rank({rulesCluster(QStringLiteral("cluster:1"), members, c.title, board)},
            hits, {}, {QStringLiteral("posters"), QStringLiteral("#ff8800")}, c.open ? QSet<QUuid>{board} : QSet<QUuid>{});
        ASSERT_EQ(ranked.size(), 1);
        EXPECT_DOUBLE_EQ(ranked.first().score, c.score);
        EXPECT_EQ(ranked.first().why, c.why);
    }
}

// Selection outranks score: cluster:s has no hit and scores 0, yet it comes before two clusters
// with a full hit. Clusters a and b tie on 1.0 and are passed with b first, so the expected order
// can only come from comparing ids. cluster:none has neither a hit nor a selected member and is
// dropped. The hit z belongs to no cluster and changes nothing.
TEST(DesignContextRanking, PutsSelectedGroupsFirstAndBreaksTiesByID)
{
    const QHash<QString, double> hits{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), 1.0}, {QStringLiteral("z"), 0.2}};
    const QList<RankedCluster> ranked = DesignContextRanker::rank(
        {rulesCluster(QStringLiteral("cluster:b"), {QStringLiteral("y")}), rulesCluster(QStringLiteral("cluster:a"), {QStringLiteral("x")}),
         rulesCluster(QStringLiteral("cluster:s"), {QStringLiteral("s")}), rulesCluster(QStringLiteral("cluster:none"), {QStringLiteral("n")})},
        hits, {QStringLiteral("s")}, {}, {});
    QStringList order;
    for (const RankedCluster& entry : ranked)
        order.append(entry.cluster.id);
    EXPECT_EQ(order, (QStringList{QStringLiteral("cluster:s"), QStringLiteral("cluster:a"), QStringLiteral("cluster:b")}));
    EXPECT_EQ(ranked.first().why, QStringList{QStringLiteral("contains your selection")});
    EXPECT_EQ(ranked.first().score, 0);
}

// An added member scores its hit's score times the factor: m1 gets 0.8 * 0.5 = 0.4 from h1, and m3
// gets 0.2 * 0.5 = 0.1 from h3. h2 sits in the same group as h1 but is weaker, so m1 is credited
// to h1 and listed once. Members that are hits themselves are not added again.
TEST(GroupExpansion, AddsTheOtherMembersOfTheStrongestHitsGroupsOnce)
{
    const QList<ReferenceCluster> clusters{
        rulesCluster(QStringLiteral("cluster:1"), {QStringLiteral("h1"), QStringLiteral("m1"), QStringLiteral("h2")}, QStringLiteral("Type")),
        rulesCluster(QStringLiteral("cluster:2"), {QStringLiteral("h3"), QStringLiteral("m3")})};
    struct Case {
        int top;
        double factor;
        QList<ReferenceGroupExpansion::Addition> expected;
    };
    const Case cases[] = {
        {8, 0.5, {{QStringLiteral("m1"), 0.4, QStringLiteral("h1"), QStringLiteral("Type")}, {QStringLiteral("m3"), 0.1, QStringLiteral("h3"), std::nullopt}}},
        // The strongest hit belongs to no group and brings nothing.
        {1, 0.5, {}},
        {2, 0.5, {{QStringLiteral("m1"), 0.4, QStringLiteral("h1"), QStringLiteral("Type")}}},
        {0, 0.5, {}},
    };
    // Given out of score order on purpose of the top limit: it must count from the strongest, here
    // loose, h1, h2, h3. Top 1 therefore reaches loose alone, and top 2 reaches h1 as well.
    const QList<std::pair<QString, double>> hits{{QStringLiteral("h2"), 0.3}, {QStringLiteral("h1"), 0.8}, {QStringLiteral("h3"), 0.2},
                                                 {QStringLiteral("loose"), 0.9}};
    for (const Case& c : cases)
        EXPECT_EQ(ReferenceGroupExpansion::expand(hits, clusters, c.top, c.factor), c.expected) << c.top;
}

TEST(DesignTokenPalette, WeighsColoursByCoverageWithAFloor)
{
    const QList<ReferenceRecord> records{rulesRecord(QStringLiteral("A"), {rulesColour(QStringLiteral("#ff8800"), 0.6)}),
                                         rulesRecord(QStringLiteral("B"), {rulesColour(QStringLiteral("#FF8800"), 0.2), rulesColour(QStringLiteral("#112233"), 0)})};
    EXPECT_EQ(DesignTokens::palette(records, 6),
              (QList<DesignTokens::Swatch>{{QStringLiteral("#FF8800"), 0.99}, {QStringLiteral("#112233"), 0.01}}));
    EXPECT_TRUE(DesignTokens::palette(records, 0).isEmpty());
    EXPECT_TRUE(DesignTokens::palette({}, 6).isEmpty());
    // Equal weights are ordered by hex value, so #CCCCCC is cut although it is listed first. The
    // share is taken over all three colours before the cut, 0.3 / 0.9 = 0.33; taken over the two
    // that remain it would be 0.5.
    const QList<ReferenceRecord> even{rulesRecord(QStringLiteral("C"), {rulesColour(QStringLiteral("#CCCCCC"), 0.3),
                                                                       rulesColour(QStringLiteral("#AAAAAA"), 0.3), rulesColour(QStringLiteral("#BBBBBB"), 0.3)})};
    EXPECT_EQ(DesignTokens::palette(even, 2), (QList<DesignTokens::Swatch>{{QStringLiteral("#AAAAAA"), 0.33}, {QStringLiteral("#BBBBBB"), 0.33}}));
}

// Compares the CSS text character by character, so a change in spacing, numbering or comment
// wording shows up here. Variables count from 1, and Inter gets one variable although two records
// use it. Each palette entry lists the records that carry the colour, including B for the colour
// it holds with coverage 0.
TEST(DesignTokenSummary, WritesTheExactCssVariablesAndCarriers)
{
    const QList<ReferenceRecord> records{rulesRecord(QStringLiteral("A"), {rulesColour(QStringLiteral("#ff8800"), 0.6)}, QStringLiteral("Inter")),
                                         rulesRecord(QStringLiteral("B"), {rulesColour(QStringLiteral("#FF8800"), 0.2), rulesColour(QStringLiteral("#112233"), 0)}, QStringLiteral("Inter")),
                                         rulesRecord(QStringLiteral("C"), {}, QStringLiteral("Söhne \"Breit\""))};
    const JsonObject summary = DesignTokens::summary(records);
    EXPECT_EQ(summary.at(QStringLiteral("css_variables")).toString(),
              QStringLiteral(":root {\n"
                             "  --quorvel-color-1: #FF8800; /* sampled, 99% */\n"
                             "  --quorvel-color-2: #112233; /* sampled, 1% */\n"
                             "  --quorvel-font-1: \"Inter\", sans-serif;\n"
                             "  --quorvel-font-2: \"Söhne \\\"Breit\\\"\", sans-serif;\n"
                             "}"));
    const JsonArray& palette = summary.at(QStringLiteral("palette")).toArray();
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0][QStringLiteral("reference_ids")], (JsonValue(JsonArray{QStringLiteral("A"), QStringLiteral("B")})));
    EXPECT_EQ(palette[1][QStringLiteral("reference_ids")], (JsonValue(JsonArray{QStringLiteral("B")})));
    const JsonArray& fonts = summary.at(QStringLiteral("fonts")).toArray();
    ASSERT_EQ(fonts.size(), 2u);
    // The fonts list keeps the names as they are.
    EXPECT_EQ(fonts[1][QStringLiteral("family")].toString(), QStringLiteral("Söhne \"Breit\""));
    // Without records the block is still complete, with an opening and a closing line and nothing
    // between.
    EXPECT_EQ(DesignTokens::summary({}).at(QStringLiteral("css_variables")).toString(), QStringLiteral(":root {\n}"));
}

// Quotes and backslashes get a backslash in front, and control characters become hex escapes ended
// by a space. That space matters: in "line\A break" the letter b is itself a hex digit, so without
// the space CSS would read the escape as AB and swallow the letter.
TEST(DesignTokenSummary, FamilyNamesCannotLeaveTheirCssString)
{
    struct Case {
        QString family;
        QString literal;
    };
    const Case cases[] = {
        {QStringLiteral("x\"; } body { color: red; /*"), QStringLiteral("\"x\\\"; } body { color: red; /*\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("\"back\\\\slash\"")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\"line\\A break\"")},
        {QStringLiteral("tab\there"), QStringLiteral("\"tab\\9 here\"")},
        {QStringLiteral("Plain"), QStringLiteral("\"Plain\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesignTokens::cssString(c.family), c.literal) << c.family.toStdString();
        // Runs the same name through the whole summary, since escaping helps only if the variable
        // line uses it.
        const QString css = DesignTokens::summary({rulesRecord(QStringLiteral("F"), {}, c.family)}).at(QStringLiteral("css_variables")).toString();
        // One variable line and the closing brace: nothing escaped the string.
        EXPECT_EQ(css.count(u'\n'), 2) << css.toStdString();
        EXPECT_TRUE(css.endsWith(QStringLiteral(", sans-serif;\n}")));
    }
}

// The budget is in UTF-8 bytes, but the cut falls between user-perceived characters. An e with a
// combining accent takes 3 bytes, so a budget of 2 gives nothing, not a bare e. The family is
// three emoji of 4 bytes and two joiners of 3, which makes 18; after an a it needs 19, and at 18
// it is left out whole. Zero and negative budgets give an empty string.
TEST(ReadTextRules, PrefixKeepsWholeCharactersWithinTheBudget)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one grapheme, 18 bytes
    struct Case {
        QString text;
        qsizetype bytes;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("abc"), -4, QString()},
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("aé"), 2, QStringLiteral("a")},
        {QStringLiteral("e\u0301x"), 2, QString()},
        {QStringLiteral("a") + family, 18, QStringLiteral("a")},
        {QStringLiteral("a") + family, 19, QStringLiteral("a") + family},
    };
    for (const Case& c : cases) {
        const QString cut = ReadText::prefix(c.text, c.bytes);
        EXPECT_EQ(cut, c.expected) << c.text.toStdString() << " " << c.bytes;
        EXPECT_LE(utf8Length(cut), std::max<qsizetype>(0, c.bytes));
    }
}

// Name matching ignores case and treats a precomposed é and an e with a combining accent as equal.
// An empty needle matches nothing, unlike QString::contains, which would report true.
TEST(ReadTextRules, ClipboardIsMatchedInAnyCaseAndNamesByLocaleContainment)
{
    const std::pair<QString, bool> clipboard[] = {{QStringLiteral("Clipboard text"), true}, {QStringLiteral("from the clipboard"), true},
        {QStringLiteral("CLIPBOARD"), true}, {QStringLiteral("ClIpBoArD"), true}, {QStringLiteral("Note"), false}};
    for (const auto& [text, expected] : clipboard)
        EXPECT_EQ(ReadText::mentionsClipboard(text), expected) << text.toStdString();

    struct Case {
        QString haystack;
        QString needle;
        bool expected;
    };
    const Case names[] = {
        {QStringLiteral("Mood Board Archive"), QStringLiteral("mood"), true},
        {QStringLiteral("Café posters"), QStringLiteral("CAFE\u0301"), true},
        {QStringLiteral("Posters"), QString(), false},
        {QStringLiteral("Posters"), QStringLiteral("type"), false},
    };
    for (const Case& c : names)
        EXPECT_EQ(ReadText::localizedContains(c.haystack, c.needle), c.expected) << c.haystack.toStdString();
    // 0.125 is exact in binary, so these two are true halfway cases: they round away from zero on
    // both sides.
    EXPECT_EQ(ReadText::hundredths(0.125), 0.13);
    EXPECT_EQ(ReadText::hundredths(-0.125), -0.13);
    // An image title that is a file path shrinks to its file name, while a note's text stays whole
    // even when it starts with a slash.
    EXPECT_EQ(ReadText::displayTitle(QStringLiteral("/tmp/shots/a.png"), QStringLiteral("image")), QStringLiteral("a.png"));
    EXPECT_EQ(ReadText::displayTitle(QStringLiteral("/not a path"), QStringLiteral("note")), QStringLiteral("/not a path"));
}

} // namespace
} // namespace quorvel
