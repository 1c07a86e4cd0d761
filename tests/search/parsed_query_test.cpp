/*
 * Checks how search text is split into filters and terms, and how a query is stored as JSON and
 * narrowed to boards. ParsedReferenceQuery reads the text and can build a full-text expression
 * from its terms. ReferenceQuery is tested for its round trip and strict decoding, and the free
 * functions for scopes and remembered searches are checked beside it.
 */
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_query.h"

#include "platform/stored_json.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// The text, the flag passed with it and the expected parts. With infer set, a colour word leaves
// the terms and becomes a colour target; a missing title means no title filter.
struct ParseCase {
    QString text;
    bool infer;
    QStringList terms;
    QStringList excluded;
    QStringList phrases;
    QSet<QString> kinds;
    std::optional<QString> title;
    bool hasAnnotation;
    QStringList annotationTerms;
    int colourTargets;
};

} // namespace

TEST(QueryParsing, SplitsTextIntoItsParts)
{
    // The first two cases share one text: "red" is a colour target with infer and a plain term
    // without it, while "blue" inside the title counts as neither. Keys ignore case but a title
    // keeps its own, as in "Title:Moon". Exclusions with nothing to exclude vanish, whereas
    // "note:", "has:colour" and a web address stay whole as terms. A quoted phrase is listed as
    // term and phrase, and its "red" is no colour.
    const QList<ParseCase> cases = {
        {QStringLiteral("kind:Image title:\"blue hour\" -sketch red"), true, {}, {QStringLiteral("sketch")}, {},
            {QStringLiteral("image")}, QStringLiteral("blue hour"), false, {}, 1},
        {QStringLiteral("kind:Image title:\"blue hour\" -sketch red"), false, {QStringLiteral("red")}, {QStringLiteral("sketch")},
            {}, {QStringLiteral("image")}, QStringLiteral("blue hour"), false, {}, 0},
        {QStringLiteral("- -\"\" chair"), true, {QStringLiteral("chair")}, {}, {}, {}, std::nullopt, false, {}, 0},
        {QStringLiteral("note: chair"), true, {QStringLiteral("note:"), QStringLiteral("chair")}, {}, {}, {}, std::nullopt, false, {}, 0},
        {QStringLiteral("has:Annotation annotation:draft"), true, {}, {}, {}, {}, std::nullopt, true, {QStringLiteral("draft")}, 0},
        {QStringLiteral("has:colour"), true, {QStringLiteral("has:colour")}, {}, {}, {}, std::nullopt, false, {}, 0},
        {QStringLiteral("Title:Moon"), true, {}, {}, {}, {}, QStringLiteral("Moon"), false, {}, 0},
        {QStringLiteral("\"red car\""), true, {QStringLiteral("red car")}, {}, {QStringLiteral("red car")}, {}, std::nullopt, false, {}, 0},
        {QStringLiteral("https://example.com/x"), true, {QStringLiteral("https://example.com/x")}, {}, {}, {}, std::nullopt, false, {}, 0},
        {QStringLiteral("red chair"), true, {QStringLiteral("chair")}, {}, {}, {}, std::nullopt, false, {}, 1},
    };
    for (const ParseCase& c : cases) {
        const ParsedReferenceQuery parsed(c.text, c.infer);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parsed.terms, c.terms);
        EXPECT_EQ(parsed.excluded, c.excluded);
        EXPECT_EQ(parsed.phrases, c.phrases);
        EXPECT_EQ(parsed.kinds, c.kinds);
        EXPECT_EQ(parsed.title, c.title);
        EXPECT_EQ(parsed.hasAnnotation, c.hasAnnotation);
        EXPECT_EQ(parsed.annotationTerms, c.annotationTerms);
        EXPECT_EQ(static_cast<int>(parsed.colorIntent.targets.size()), c.colourTargets);
    }
}

TEST(QueryParsing, IgnoresEverythingFromTheThirtyThirdToken)
{
    QStringList words;
    for (int i = 1; i <= 40; ++i)
        words.append(QStringLiteral("w%1").arg(i));
    const ParsedReferenceQuery parsed(words.join(QLatin1Char(' ')), true);
    EXPECT_EQ(parsed.terms.size(), 32);
    EXPECT_EQ(parsed.terms.last(), QStringLiteral("w32"));
}

TEST(QueryParsing, BuildsQuotedPrefixExpression)
{
    ParsedReferenceQuery parsed;
    parsed.terms = {QStringLiteral("red"), QStringLiteral("sky \"blue\"")};
    // Each term is quoted, with inner quotes doubled, so that FTS5 reads its content as text and
    // not as operators; the star outside the quotes makes it a prefix.
    EXPECT_EQ(parsed.fts(), QStringLiteral("\"red\"* AND \"sky \"\"blue\"\"\"*"));
    EXPECT_EQ(ParsedReferenceQuery().fts(), QString());
}

TEST(ReferenceQueryForm, DefaultRoundTripsWithoutOptionalKeys)
{
    const ReferenceQuery query;
    const QJsonObject json = query.toJson();
    for (const char* key : {"includeCanvasLabels", "boardIDs", "minWidth", "minDuration", "after", "before", "inferColors"})
        EXPECT_FALSE(json.contains(QLatin1String(key))) << key;
    EXPECT_EQ(ReferenceQuery::fromJson(json), query);
}

TEST(ReferenceQueryForm, DecodingIsStrict)
{
    // The object is rebuilt before each change, so a throw can only come from that one change.
    QJsonObject json = ReferenceQuery().toJson();
    json.remove(QStringLiteral("aspect"));
    EXPECT_THROW(ReferenceQuery::fromJson(json), JsonDecodingError);
    json = ReferenceQuery().toJson();
    json.insert(QStringLiteral("sort"), QStringLiteral("relevance"));
    EXPECT_THROW(ReferenceQuery::fromJson(json), JsonDecodingError);
    json = ReferenceQuery().toJson();
    json.insert(QStringLiteral("boardIDs"), QJsonValue::Null);
    // Null decodes to no set, an empty array to an empty set. The difference matters: the first
    // leaves boards unrestricted, the second allows none.
    EXPECT_FALSE(ReferenceQuery::fromJson(json).boardIDs);
    json.insert(QStringLiteral("boardIDs"), QJsonArray());
    EXPECT_EQ(ReferenceQuery::fromJson(json).boardIDs, QSet<QUuid>());
}

TEST(ReferenceQueryForm, ScopesBecomeBoardSets)
{
    const QUuid project = QUuid::createUuid();
    const BoardInfo a{QUuid::createUuid(), QStringLiteral("A"), QStringLiteral("/a"), project, false};
    const BoardInfo b{QUuid::createUuid(), QStringLiteral("B"), QStringLiteral("/b"), std::nullopt, false};
    const BoardInfo inbox{QUuid::createUuid(), QStringLiteral("Waiting Room"), QStringLiteral("/w"), std::nullopt, true};
    const QList<BoardInfo> boards{a, b, inbox};
    EXPECT_EQ(boardIDsForScope(ReferenceScope::Board, boards, std::nullopt), QSet<QUuid>());
    EXPECT_EQ(boardIDsForScope(ReferenceScope::Board, boards, a), QSet<QUuid>{a.id});
    // Board b belongs to no project, so its project scope is the boards without one, the inbox
    // included. The extra parentheses keep the macro from splitting its arguments at the comma.
    EXPECT_EQ(boardIDsForScope(ReferenceScope::Project, boards, b), (QSet<QUuid>{b.id, inbox.id}));
    EXPECT_EQ(boardIDsForScope(ReferenceScope::Inbox, boards, a), QSet<QUuid>{inbox.id});
    EXPECT_FALSE(boardIDsForScope(ReferenceScope::Workspace, boards, a));
    // The new search is trimmed and moved to the front, replacing its exact duplicate; "Red"
    // differs in case and stays.
    EXPECT_EQ(rememberedSearches({QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("Red")}, QStringLiteral("  red ")),
        (QStringList{QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("Red")}));
}
