/*
 * Feeds small HTML pages to MetadataWeb and compares the text blocks, coverage note and general
 * fields that come back. Two helpers reduce an output to values that compare easily, and the table
 * tests print the name of a case when it fails. Other checks cover the limits on input size, text
 * length and block count, and cancellation during a parse. The page bytes and base URL are passed
 * in directly, so each case is complete in its own table row.
 */
#include "colour/output/extraction_cancelled.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/metadata_web.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QUrl kPageBase(QStringLiteral("https://example.com/dir/page.html"));

QStringList textsOf(const MetadataOutput& output)
{
    QStringList texts;
    for (const MetadataText& segment : output.text)
        texts.append(segment.text);
    return texts;
}

// Returns the first field with the key. The "<absent>" marker lets a table row expect a missing
// field and keeps that apart from a field whose value is empty.
QString generalValue(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& field : output.fields) {
        if (field.key == key)
            return field.value;
    }
    return QStringLiteral("<absent>");
}

TEST(PageTextTest, ChoosesRootAndBlocks)
{
    // Longer than one block may be: the paragraph case below expects it cut to 8,000 characters,
    // with the remaining 1,000 dropped and not carried into a second block.
    const QString long9000(9000, u'x');
    // Three rules are easy to miss. A list item that holds a paragraph yields only the paragraph,
    // while one that holds a heading yields the text twice. Between main and article the longer
    // text wins, and on a tie ("Same" and "Also" have four characters each) the first stays. Loose
    // body text is split, not cut: 4,500 characters give 2,000, 2,000 and 500.
    const struct {
        const char* name;
        QString html;
        QStringList texts;
        const char* coverage;
    } cases[] = {
        { "div-only body", QStringLiteral("<body><div>Alpha</div><div>Beta</div></body>"), { "Alpha Beta" },
            "Visible body fallback; navigation and scripts removed" },
        { "li holding p", QStringLiteral("<body><ul><li><p>Inner</p></li><li>Plain</li></ul></body>"), { "Inner", "Plain" },
            "Visible body fallback; navigation and scripts removed" },
        { "blockquote holding p", QStringLiteral("<body><blockquote><p>One</p><p>Two</p></blockquote></body>"),
            { "One", "Two" }, "Visible body fallback; navigation and scripts removed" },
        { "li holding a heading", QStringLiteral("<body><ul><li><h2>Head</h2></li></ul></body>"), { "Head", "Head" },
            "Visible body fallback; navigation and scripts removed" },
        { "article against a longer main",
            QStringLiteral("<body><article><p>Short</p></article><main><p>Much longer text</p></main></body>"),
            { "Much longer text" }, "Main content; static HTML only" },
        { "equal containers keep the first",
            QStringLiteral("<body><main><p>Same</p></main><article><p>Also</p></article></body>"), { "Same" },
            "Main content; static HTML only" },
        { "hidden parts", QStringLiteral("<body><main><p>Seen</p><p hidden>Gone</p><div aria-hidden=true><p>Gone</p></div>"
                                         "<nav><p>Menu</p></nav><script>var x;</script></main></body>"),
            { "Seen" }, "Main content; static HTML only" },
        { "9,000-character paragraph", QStringLiteral("<body><p>") + long9000 + QStringLiteral("</p></body>"),
            { QString(8000, u'x') }, "Visible body fallback; navigation and scripts removed" },
        { "4,500 characters of body text", QStringLiteral("<body><div>") + QString(4500, u'y') + QStringLiteral("</div></body>"),
            { QString(2000, u'y'), QString(2000, u'y'), QString(500, u'y') },
            "Visible body fallback; navigation and scripts removed" },
    };
    for (const auto& c : cases) {
        const MetadataOutput output = MetadataWeb::extractText(c.html.toUtf8(), kPageBase);
        EXPECT_EQ(textsOf(output), c.texts) << c.name;
        EXPECT_EQ(output.coverage, QString::fromLatin1(c.coverage)) << c.name;
        // Ordinals must count from 0 without gaps in the order of the blocks, including the pieces
        // made by splitting one long run of text.
        for (size_t i = 0; i < output.text.size(); ++i)
            EXPECT_EQ(output.text[i].ordinal, int(i)) << c.name;
        EXPECT_FALSE(output.unavailable) << c.name;
    }
    // Once the script is removed nothing readable is left, which is reported as unavailable text
    // and does not throw. An input with no page at all gives the same message.
    const MetadataOutput empty = MetadataWeb::extractText("<body><script>1</script></body>", kPageBase);
    EXPECT_EQ(empty.unavailable, QStringLiteral("Page text unavailable"));
    EXPECT_EQ(MetadataWeb::text(MetadataInput {}).unavailable, QStringLiteral("Page text unavailable"));
    // 2,097,153 bytes is one more than 2 MiB (2,097,152), so this input is refused by its size;
    // being all spaces, it has nothing else to object to.
    EXPECT_THROW(MetadataWeb::extractText(QByteArray(2097153, ' '), kPageBase), MetadataError);
}

TEST(PageTextTest, GeneralFields)
{
    // Rows with two sources fix the precedence: a meta tag beats JSON-LD. Rows expecting
    // "<absent>" fix what is ignored, such as an author given as an array or a canonical link that
    // is not a web address.
    const struct {
        const char* name;
        const char* html;
        const char* key;
        const char* value;
    } cases[] = {
        { "meta author wins over JSON-LD",
            R"(<meta name=author content=" Meta Name "><script type="application/ld+json">{"author":"Ld Name"}</script>)",
            "author", "Meta Name" },
        { "JSON-LD author object", R"(<script type="application/ld+json">{"author":{"name":"Object Name"}}</script>)", "author",
            "Object Name" },
        { "JSON-LD author array is not read", R"(<script type="application/ld+json">{"author":[{"name":"A"}]}</script>)",
            "author", "<absent>" },
        { "JSON-LD graph", R"(<script type="application/ld+json">{"@graph":[{"datePublished":"2024-01-02"}]}</script>)",
            "published", "2024-01-02" },
        { "meta date before JSON-LD",
            R"(<meta property="article:published_time" content="2020"><script type="application/ld+json">{"datePublished":"2024"}</script>)",
            "published", "2020" },
        { "relative canonical", R"(<link rel=canonical href="../other/">)", "canonicalURL", "https://example.com/other/" },
        { "canonical of another scheme", R"(<link rel=canonical href="ftp://example.com/">)", "canonicalURL", "<absent>" },
        { "language", R"(<html lang="fr-CA"><title>T</title></html>)", "language", "fr-CA" },
        { "title falls back to host", R"(<p>no title</p>)", "title", "example.com" },
        { "site from og:site_name", R"(<meta property=og:site_name content="The Site">)", "site", "The Site" },
    };
    for (const auto& c : cases) {
        const MetadataOutput output = MetadataWeb::parseGeneral(QByteArray(c.html), kPageBase);
        EXPECT_EQ(generalValue(output, QString::fromLatin1(c.key)), QString::fromLatin1(c.value)) << c.name;
    }
}

TEST(PageTextTest, MoreBlocksThanAnOutputHoldsKeepsTheFirstAndSaysSo)
{
    // One paragraph more than an output can hold. The extra one has different text, so the check
    // on the last kept block shows that the end of the page was dropped, not its beginning.
    const QByteArray page = "<body>" + QByteArray("<p>a</p>").repeated(MetadataOutput::kMaxTextSegments) + "<p>last</p></body>";
    const MetadataOutput output = MetadataWeb::extractText(page, kPageBase);
    // Stops the test on a wrong count, since back() below needs a block to exist.
    ASSERT_EQ(output.text.size(), size_t(MetadataOutput::kMaxTextSegments));
    EXPECT_EQ(output.text.back().text, QStringLiteral("a"));
    EXPECT_EQ(output.coverage, QStringLiteral("Visible body fallback; navigation and scripts removed; first 10,000 blocks"));
    // A shortened output must still be within the limits that validated() enforces, or it would be
    // rejected after extraction.
    EXPECT_NO_THROW(output.validated());
    // Exactly as many blocks as an output holds is whole.
    const QByteArray whole = "<body>" + QByteArray("<p>a</p>").repeated(MetadataOutput::kMaxTextSegments) + "</body>";
    EXPECT_EQ(MetadataWeb::extractText(whole, kPageBase).coverage,
        QStringLiteral("Visible body fallback; navigation and scripts removed"));
}

TEST(PageTextTest, CancellationStopsTheParseItself)
{
    // A different page from any other test's, so no earlier parse of it is shared.
    const QByteArray page = "<body>" + QByteArray("<p class=cancel>word</p>").repeated(20000) + "</body>";
    int checks = 0;
    // The callback asks to cancel on its very first call, as 1 > 0 is already true. The counter
    // then shows that the exception came after the callback had really been consulted.
    EXPECT_THROW(MetadataWeb::extractText(page, kPageBase, QString(), [&] { return ++checks > 0; }), ExtractionCancelled);
    EXPECT_GT(checks, 0);
}

} // namespace
} // namespace quorvel
