/*
 * Checks how typography is read from CSS, first on literal strings, then on the identity of an
 * observation, then on whole saved pages whose stylesheets come from a local HTTP server. In the
 * page tests TypographySite stores the HTML as an artifact, passes it on as the input's dependency
 * and answers the stylesheet requests that extraction makes. Results come back as ordered
 * observations, which familiesOf reduces to names for comparison. The server's request log shows
 * what was fetched, and the coverage text tells a full static read from one that was cut short.
 */
#include "metadata/processors/metadata_typography.h"
#include "metadata/processors/typography_css.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::TestHttpServer;
// The last path segment is a file, so a relative "a.woff2" resolves under /css/ while "/b.woff"
// resolves at the host root.
const QUrl kCssBase(QStringLiteral("https://fonts.example.com/css/site.css"));

// Keeps order and duplicates, so a comparison also checks the sequence of observations and catches
// a family reported once too often.
QStringList familiesOf(const std::vector<TypographyObservation>& observations)
{
    QStringList families;
    for (const TypographyObservation& observation : observations)
        families.append(observation.family);
    return families;
}

TEST(TypographyCssTest, SplitsRespectingQuotesParenthesesAndComments)
{
    // An empty text still gives one empty part, and a trailing separator gives an empty last part.
    // Comments vanish from the parts, and one that is never closed swallows the rest, separator
    // included. In the brace case the { inside "x{y" and the one inside url(c{d) do not count,
    // which leaves two splits and three parts. An escaped quote does not end its string, so the
    // comma after 'a\'b' is the first one that splits.
    const struct {
        const char* text;
        char separator;
        QStringList parts;
    } cases[] = {
        { "", ';', { "" } },
        { "a;b;", ';', { "a", "b", "" } },
        { "a{\"x{y\"}b{url(c{d)}", '{', { "a", "\"x{y\"}b", "url(c{d)}" } },
        { "a/* {;} */;b", ';', { "a", "b" } },
        { "a/* never closed;b", ';', { "a" } },
        { "f(a,b),c", ',', { "f(a,b)", "c" } },
        { "'a\\'b',c", ',', { "'a\\'b'", "c" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypographyCSS::split(QString::fromLatin1(c.text), QLatin1Char(c.separator)), c.parts) << c.text;
}

TEST(TypographyCssTest, ResolvesUnquotesAndFindsUrls)
{
    // The second variable refers to itself, so resolving it has to stop by itself and hand back
    // the expression unchanged.
    const QHash<QString, QString> variables { { "--a", "Alpha" }, { "--loop", "var(--loop)" } };
    EXPECT_EQ(TypographyCSS::resolve(QStringLiteral("var(--a), serif"), variables), QStringLiteral("Alpha, serif"));
    // The fallback keeps its quotes: resolve works on text, and removing quotes is left to
    // unquote.
    EXPECT_EQ(TypographyCSS::resolve(QStringLiteral("var(--missing, \"Fallback\")"), variables), QStringLiteral("\"Fallback\""));
    EXPECT_EQ(TypographyCSS::resolve(QStringLiteral("var(--missing)"), variables), QStringLiteral("var(--missing)"));
    EXPECT_EQ(TypographyCSS::resolve(QStringLiteral("var(--loop)"), variables), QStringLiteral("var(--loop)"));
    EXPECT_EQ(TypographyCSS::unquote(QStringLiteral("  \"Open Sans\" ")), QStringLiteral("Open Sans"));
    EXPECT_EQ(TypographyCSS::unquote(QStringLiteral("'It\\'s'")), QStringLiteral("It's"));
    // A lone quote is an opening without an end and yields an empty string, not the quote
    // character.
    EXPECT_EQ(TypographyCSS::unquote(QStringLiteral("\"")), QString());
    // The data: source is left out even though its content holds a semicolon and a comma. The
    // other two are unquoted, trimmed and made absolute against the base.
    EXPECT_EQ(TypographyCSS::urls(QStringLiteral("src: url(data:font/woff2;base64,AAA), url('a.woff2'), url( \"/b.woff\" )"), kCssBase),
        (QStringList { "https://fonts.example.com/css/a.woff2", "https://fonts.example.com/b.woff" }));
}

TEST(TypographyCssTest, ReadsDeclarations)
{
    // Generic keywords are dropped even when quoted, so 'serif' leaves nothing. The shorthand
    // gives a family when its size has a unit: "12px" and "1.2em/1.5" do, a bare "12" does not.
    // Variables from :root apply even when that block comes later, and a block's own --f wins over
    // it, giving Mono One instead of Roboto. A list is cut after sixteen names, so A17 is missing.
    const struct {
        const char* name;
        const char* css;
        QStringList families;
    } cases[] = {
        { "quoted family, keyword, second family", "p { font-family: \"Inter\", sans-serif, Georgia; }", { "Inter", "Georgia" } },
        { "quoted keyword", "p { font-family: 'serif'; }", {} },
        { "font-family wins over font", "p { font: 12px Arial; font-family: Lato; }", { "Lato" } },
        { "shorthand", "p { font: italic 1.2em/1.5 \"Fira Sans\", serif; }", { "Fira Sans" } },
        { "shorthand without a unit", "p { font: 12 Arial; }", {} },
        { "root variable, declared later", "p { font-family: var(--f); } :root { --f: Roboto; }", { "Roboto" } },
        { "block variable overrides root", ":root{--f: Roboto} p { --f: Mono One; font-family: var(--f); }", { "Mono One" } },
        { "fallback", "p { font-family: var(--none, Karla); }", { "Karla" } },
        { "unresolved", "p { font-family: var(--none); }", { "var(--none)" } },
        { "important", "p { font-family: Oswald !important; font-weight: 700 !important; }", { "Oswald" } },
        { "seventeenth name ignored",
            "p { font-family: A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16,A17; }",
            { "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "A10", "A11", "A12", "A13", "A14", "A15", "A16" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(familiesOf(TypographyCSS::parse(QString::fromUtf8(c.css), kCssBase)), c.families) << c.name;

    // The important marker is removed from the family, as the table shows with Oswald, but stays
    // in the weight text.
    const auto important = TypographyCSS::parse(QStringLiteral("p { font-family: Oswald !important; font-weight: 700 !important; }"), kCssBase);
    EXPECT_EQ(important.at(0).weight, QStringLiteral("700 !important"));
    // A family that could not be resolved is still reported under its var() text, and this flag
    // tells it from a real name.
    const auto unresolved = TypographyCSS::parse(QStringLiteral("p { font-family: var(--none); }"), kCssBase);
    EXPECT_EQ(unresolved.at(0).unresolvedExpression, true);
    // The empty a{} block yields no observation. It is there so that text precedes the @font-face
    // rule.
    const auto face = TypographyCSS::parse(
        QStringLiteral("a{}\n@font-face { font-family: Brand; src: url(data:x), url(one.woff2), url(/two.woff); }"), kCssBase);
    ASSERT_EQ(face.size(), 1u);
    // The selector is what stands between the previous closing brace and the opening one, with its
    // leading newline kept.
    EXPECT_EQ(face[0].selector, QStringLiteral("\n@font-face"));
    EXPECT_EQ(face[0].sources, (QStringList { "https://fonts.example.com/css/one.woff2", "https://fonts.example.com/two.woff" }));
    EXPECT_EQ(face[0].stylesheet, kCssBase.toString());
    // Bare declarations without braces have no selector of their own, so the third argument
    // supplies it.
    const auto inlineStyle = TypographyCSS::parse(QStringLiteral("font-family: Lora"), kCssBase, QStringLiteral("span[inline]"));
    EXPECT_EQ(inlineStyle.at(0).selector, QStringLiteral("span[inline]"));
}

TEST(TypographyObservationTest, IdentityJoinsWithoutSeparators)
{
    // The parts are joined with nothing between them: "AB" with "C" and "A" with "BC" both read
    // ABC and share an id. Weight does not enter the id, while the stylesheet address does.
    TypographyObservation ab;
    ab.family = QStringLiteral("AB");
    ab.selector = QStringLiteral("C");
    TypographyObservation a = ab;
    a.family = QStringLiteral("A");
    a.selector = QStringLiteral("BC");
    EXPECT_EQ(ab.id(), a.id());
    TypographyObservation heavier = ab;
    heavier.weight = QStringLiteral("700");
    EXPECT_EQ(heavier.id(), ab.id());
    TypographyObservation elsewhere = ab;
    elsewhere.stylesheet = QStringLiteral("https://other.example/");
    EXPECT_NE(elsewhere.id(), ab.id());
    EXPECT_EQ(ab.id().size(), 64);
}

// A saved page and the stylesheets it links, served locally.
class TypographySite {
public:
    TypographySite()
        : server([this](const TestHttpServer::Request& request) {
            const QByteArray path = request.path;
            // The prefix is seven characters long, so /sheet/7 answers with a rule for family F7
            // and a family name reveals which sheet it came from.
            if (path.startsWith("/sheet/"))
                return TestHttpServer::text(200, "p { font-family: F" + path.mid(7) + "; }", "text/css");
            // Starts a chain of imports from a to e that mixes the url() and the quoted form.
            // Nothing answers for e.css, since the test expects that it is not asked for.
            if (path == "/a.css")
                return TestHttpServer::text(200, "@import url(b.css); .a { font-family: DepthA; }", "text/css");
            if (path == "/b.css")
                return TestHttpServer::text(200, "@import \"c.css\"; .b { font-family: DepthB; }", "text/css");
            if (path == "/c.css")
                return TestHttpServer::text(200, "@import url(d.css); .c { font-family: DepthC; }", "text/css");
            if (path == "/d.css")
                return TestHttpServer::text(200, "@import url(e.css); .d { font-family: DepthD; }", "text/css");
            // The redirect lands in another folder, so the relative m.woff2 in the final sheet
            // shows which address was used as the base.
            if (path == "/moved.css") {
                TestHttpServer::Reply reply;
                reply.status = 302;
                reply.headers.append(std::pair<QByteArray, QByteArray>("Location", "/fonts/final.css"));
                return reply;
            }
            if (path == "/fonts/final.css")
                return TestHttpServer::text(200, "@font-face { font-family: Moved; src: url(m.woff2); }", "text/css");
            // Any other path fails, which is how /missing.css stands for a sheet that cannot be
            // loaded.
            return TestHttpServer::text(404, "none", "text/plain");
        })
    {
        server.admit();
    }

    // Neither /page nor /final/page has a reply on this server. They are addresses that links
    // resolve against, and the HTML itself comes from the stored artifact.
    MetadataOutput run(const QByteArray& html, bool withFinalURL = true)
    {
        MetadataInput input;
        input.assetDirectory = folder.path();
        input.source.url = server.url(QStringLiteral("/page")).toString();
        MetadataOutput snapshot;
        snapshot.artifacts.push_back(input.writeArtifact(html, QStringLiteral("html"), QStringLiteral("text/html")));
        // With this field a relative link resolves against /final/page, so "sheet/7" would become
        // /final/sheet/7 and fail. Without it the base is /page and the link reaches /sheet/7.
        if (withFinalURL) {
            MetadataField finalURL;
            finalURL.key = QStringLiteral("finalURL");
            finalURL.value = server.url(QStringLiteral("/final/page")).toString();
            snapshot.fields.push_back(finalURL);
        }
        input.dependency = snapshot;
        return MetadataTypography::extract(input, MetadataWeb::transport({}), {});
    }

    // Matches the whole path. The server outlives a single run, so ask about a path that earlier
    // runs of the same site did not request.
    int requestsFor(const QByteArray& path) const
    {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path == path;
        return count;
    }

    testing::TempFolder folder;
    TestHttpServer server;
};

// The partial text is expected when a sheet is over the limit, fails to load or is skipped for
// lack of time.
const QString kStaticCoverage = QStringLiteral("Static CSS only; rendered usage not verified");
const QString kPartialCoverage = QStringLiteral("Partial static extraction; rendered usage not verified");

TEST(WebTypographyTest, WithoutSavedPageOrCss)
{
    // With no saved page the typography is absent, which differs from the present but empty list
    // of a page without CSS below.
    MetadataInput none;
    const MetadataOutput unavailable = MetadataTypography::extract(none, {}, {});
    EXPECT_EQ(unavailable.unavailable, QStringLiteral("No saved HTML to inspect"));
    EXPECT_FALSE(unavailable.typography);
    EXPECT_EQ(unavailable.provenance, QStringLiteral("Extracted"));

    TypographySite site;
    const MetadataOutput plain = site.run("<html><body><p>No CSS</p></body></html>");
    ASSERT_TRUE(plain.typography);
    EXPECT_TRUE(plain.typography->empty());
    EXPECT_EQ(plain.coverage, kStaticCoverage);
    EXPECT_EQ(plain.provenance, QStringLiteral("CSS declarations"));
}

TEST(WebTypographyTest, BaseElementSheetsOnceAndSharedSources)
{
    TypographySite site;
    // The base element turns '1' into /sheet/1 and brand.woff2 into /sheet/brand.woff2. The same
    // sheet is linked twice to show that it is fetched once.
    const QByteArray html = "<html><head><base href='/sheet/'><link rel=stylesheet href='1'><link rel=stylesheet href='1'>"
                            "<style>@font-face { font-family: Brand; src: url(brand.woff2); } h1 { font-family: Brand; }</style>"
                            "</head><body></body></html>";
    const MetadataOutput output = site.run(html);
    EXPECT_EQ(site.requestsFor("/sheet/1"), 1);
    // The style block's two observations come before the linked sheet's, although the links stand
    // first in the page.
    EXPECT_EQ(familiesOf(*output.typography), (QStringList { "Brand", "Brand", "F1" }));
    const QString font = site.server.url(QStringLiteral("/sheet/brand.woff2")).toString();
    // Index 1 is the h1 rule, which has no src of its own. Its source comes from the @font-face
    // that declares the same family.
    EXPECT_EQ(output.typography->at(1).sources, QStringList { font });
    EXPECT_EQ(output.coverage, kStaticCoverage);
    EXPECT_EQ(output.text.at(1).text, QStringLiteral("Brand · Declared in CSS ·  h1"));
}

TEST(WebTypographyTest, BoundsSheetsImportsAndInlineStyles)
{
    TypographySite site;
    // Each sheet declares one family, so the number of observations equals the number of sheets
    // read: 16 of the 20.
    QByteArray twenty = "<html><head>";
    for (int i = 1; i <= 20; ++i)
        twenty += "<link rel=stylesheet href='/sheet/" + QByteArray::number(i) + "'>";
    const MetadataOutput many = site.run(twenty + "</head></html>");
    EXPECT_EQ(many.typography->size(), 16u);
    EXPECT_EQ(many.coverage, kPartialCoverage);

    const MetadataOutput chain = site.run("<link rel=stylesheet href='/a.css'>");
    // An importing sheet is listed before the one it imports. The linked sheet and three levels
    // below it are read, and the import inside d.css is not followed.
    EXPECT_EQ(familiesOf(*chain.typography), (QStringList { "DepthA", "DepthB", "DepthC", "DepthD" }));
    EXPECT_EQ(site.requestsFor("/e.css"), 0);

    // The failed second link does not discard the first one's result. It shows up as partial
    // coverage.
    const MetadataOutput moved = site.run("<link rel=stylesheet href='/moved.css'><link rel=stylesheet href='/missing.css'>");
    ASSERT_EQ(moved.typography->size(), 1u);
    EXPECT_EQ(moved.typography->at(0).stylesheet, site.server.url(QStringLiteral("/fonts/final.css")).toString());
    EXPECT_EQ(moved.typography->at(0).sources, QStringList { site.server.url(QStringLiteral("/fonts/m.woff2")).toString() });
    EXPECT_EQ(moved.coverage, kPartialCoverage);

    // One span more than the limit: styles are taken in page order, so S128 is the last kept and
    // S129 is dropped.
    QByteArray styled = "<body>";
    for (int i = 1; i <= 129; ++i)
        styled += "<span style='font-family: S" + QByteArray::number(i) + "'>x</span>";
    const MetadataOutput inlineStyles = site.run(styled);
    EXPECT_EQ(inlineStyles.typography->size(), 128u);
    EXPECT_EQ(inlineStyles.typography->back().family, QStringLiteral("S128"));
    EXPECT_EQ(inlineStyles.typography->back().selector, QStringLiteral("span[inline]"));

    // Without a "finalURL" the link's own address is the page address.
    const MetadataOutput own = site.run("<link rel=stylesheet href='sheet/7'>", false);
    EXPECT_EQ(familiesOf(*own.typography), QStringList { "F7" });
}

TEST(WebTypographyTest, StopsRequestingWhenTheEngineDeadlineNears)
{
    TypographySite site;
    // Built by hand because run() has no parameter for a time budget or a cancel callback.
    MetadataInput input;
    input.assetDirectory = site.folder.path();
    input.source.url = site.server.url(QStringLiteral("/page")).toString();
    MetadataOutput snapshot;
    snapshot.artifacts.push_back(input.writeArtifact("<link rel=stylesheet href='/sheet/1'>", QStringLiteral("html"),
        QStringLiteral("text/html")));
    input.dependency = snapshot;
    // A budget of zero leaves no time for a request. That ends in a partial result with an empty
    // list, not in an error.
    const MetadataOutput output = MetadataTypography::extract(input, MetadataWeb::transport({}), {}, std::chrono::seconds(0));
    EXPECT_TRUE(output.typography->empty());
    EXPECT_EQ(output.coverage, kPartialCoverage);
    EXPECT_EQ(site.requestsFor("/sheet/1"), 0);
    // Cancelling is different from running out of time: it throws and no output is returned.
    EXPECT_THROW(MetadataTypography::extract(input, MetadataWeb::transport({}), [] { return true; }), ExtractionCancelled);
}

} // namespace
} // namespace quorvel
