#include "search/types/parsed_reference_query.h"
#include "search/types/reference_urls.h"
#include "search/types/search_text.h"

#include <gtest/gtest.h>

using namespace quorvel;

// The folding is decided once for the whole index; this table pins it.
TEST(SearchFolding, FoldsCaseAndDiacriticsByTheTable)
{
    const struct {
        const char16_t* input;
        const char16_t* folded;
    } cases[] = {
        {u"Café", u"cafe"},
        {u"ÉBÈNE", u"ebene"},
        {u"Ångström", u"angstrom"},
        {u"Straße", u"strasse"},
        {u"ﬁsh", u"fish"},
        {u"İstanbul", u"istanbul"},
        {u"ıi", u"ıi"},
        {u"ΟΔΟΣ", u"οδοσ"},
        {u"λόγος", u"λογοσ"},
        {u"Ørsted", u"ørsted"},
        {u"naïve résumé", u"naive resume"},
        {u"plain", u"plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchNormalized(QString::fromUtf16(c.input)), QString::fromUtf16(c.folded)) << QString::fromUtf16(c.input).toStdString();
}

TEST(SearchFolding, ContainmentNeverFindsTheEmptyText)
{
    EXPECT_TRUE(searchContains(QStringLiteral("Crème Brûlée"), QStringLiteral("brulee")));
    EXPECT_FALSE(searchContains(QStringLiteral("anything"), QString()));
}

TEST(SearchFolding, LikePatternEscapesItsOwnSyntax)
{
    EXPECT_EQ(likePattern(QStringLiteral("A%b_c\\")), QStringLiteral("%a\\%b\\_c\\\\%"));
    EXPECT_EQ(ftsQuoted(QStringLiteral("say \"hi\""), true), QStringLiteral("\"say \"\"hi\"\"\"*"));
}

TEST(ReferenceAddresses, CanonicalAndPublicForms)
{
    const struct {
        QString input;
        QString canonical;
        QString publicForm;
    } cases[] = {
        {QStringLiteral("https://Example.COM/Path?utm_source=x&id=3&FBCLID=y#frag"), QStringLiteral("https://example.com/Path?id=3#frag"),
            QStringLiteral("https://Example.COM/Path")},
        {QStringLiteral("https://user:secret@host.example/a?x=1"), QStringLiteral("https://host.example/a?x=1"),
            QStringLiteral("https://host.example/a")},
        {QStringLiteral("https://a.example/p?UTM_x=1&utm_y=2&fbclid=3"), QStringLiteral("https://a.example/p"),
            QStringLiteral("https://a.example/p")},
        {QStringLiteral("https://a.example/p?utm=1&xutm_=2&gclid2=3"), QStringLiteral("https://a.example/p?utm=1&xutm_=2&gclid2=3"),
            QStringLiteral("https://a.example/p")},
        {QStringLiteral("https://a.example/p?"), QStringLiteral("https://a.example/p"), QStringLiteral("https://a.example/p")},
        {QStringLiteral("http://a.example:8080/p#top"), QStringLiteral("http://a.example:8080/p#top"),
            QStringLiteral("http://a.example:8080/p")},
        {QStringLiteral("http://u:p@Mixed.Example:8080/A%20b?q=1"), QStringLiteral("http://mixed.example:8080/A%20b?q=1"),
            QStringLiteral("http://Mixed.Example:8080/A%20b")},
        {QStringLiteral("https://[::1]:8443/x"), QStringLiteral("https://[::1]:8443/x"), QStringLiteral("https://[::1]:8443/x")},
        {QStringLiteral("HTTPS://a.example/x"), QStringLiteral("HTTPS://a.example/x"), QStringLiteral("HTTPS://a.example/x")},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("mailto:someone@example.com"), QString()},
        {QStringLiteral("word"), QStringLiteral("word"), QString()},
        {QStringLiteral("file:///tmp/a.png"), QStringLiteral("file:///tmp/a.png"), QString()},
        // A strict parser reads an empty host and a path here, a browser the
        // user "user" at the host "a.example": no public form.
        {QStringLiteral("https:///user:secret@a.example/p?q=1"), QStringLiteral("https:///a.example/p?q=1"), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalReferenceURL(c.input), c.canonical) << c.input.toStdString();
        EXPECT_EQ(publicReferenceURL(c.input), c.publicForm) << c.input.toStdString();
    }
}

TEST(ReferenceAddresses, CredentialsGoEvenWhenTheStrictParseFails)
{
    const struct {
        QString input;
        QString canonical;
    } cases[] = {
        {QStringLiteral("https://user:secret@exa mple.com/"), QStringLiteral("https://exa mple.com/")},
        {QStringLiteral("https://user:secret@example.com/a|b"), QStringLiteral("https://example.com/a|b")},
        {QStringLiteral("https://user:secret@example.com/%zz"), QStringLiteral("https://example.com/%zz")},
        {QStringLiteral("https://user:secret@example.com/{x}"), QStringLiteral("https://example.com/{x}")},
        {QStringLiteral("HTTPS://u:p@a@exa mple.com?q#f"), QStringLiteral("HTTPS://exa mple.com?q#f")},
        {QStringLiteral("https://exa mple.com/@someone"), QStringLiteral("https://exa mple.com/@someone")},
        {QStringLiteral("not an address, user:secret@host"), QStringLiteral("not an address, user:secret@host")},
        // Lenient forms a browser reads as "https://user:secret@host/".
        {QStringLiteral("https:/user:secret@exa mple.com/"), QStringLiteral("https:/exa mple.com/")},
        {QStringLiteral("https:\\\\user:secret@exa mple.com/"), QStringLiteral("https:\\\\exa mple.com/")},
        {QStringLiteral("https:\\user:secret@example.com\\p"), QStringLiteral("https:\\example.com\\p")},
        {QStringLiteral("https:user:secret@exa mple.com/"), QStringLiteral("https:exa mple.com/")},
        {QStringLiteral("https:user:secret@example.com/a"), QStringLiteral("https:example.com/a")},
        {QStringLiteral("HTTP:///user:secret@example.com/"), QStringLiteral("HTTP:///example.com/")},
        {QStringLiteral("wss:/u:p@host.example/"), QStringLiteral("wss:/host.example/")},
        {QStringLiteral("https://user:sec ret@example.com/"), QStringLiteral("https://example.com/")},
        {QStringLiteral("https:/exa mple.com/@someone"), QStringLiteral("https:/exa mple.com/@someone")},
        {QStringLiteral("https:\\\\example.com\\@someone"), QStringLiteral("https:\\\\example.com\\@someone")},
        // Other schemes have an authority only after "//".
        {QStringLiteral("news:user:secret@host"), QStringLiteral("news:user:secret@host")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalReferenceURL(c.input), c.canonical) << c.input.toStdString();
}

TEST(ReferenceAddresses, ScrubsCredentialsInsideFreeText)
{
    EXPECT_EQ(scrubbedAddresses(QStringLiteral("Source: https://me:pw@site.example/a?token=1 and ftp://u:p@f.example/x")),
        QStringLiteral("Source: https://site.example/a and ftp://f.example/x"));
}

TEST(ReferenceAddresses, ScrubsCredentialsOfLenientFormsInsideFreeText)
{
    const struct {
        QString input;
        QString scrubbed;
    } cases[] = {
        {QStringLiteral("see https:/user:secret@example.com/a?x=1 now"), QStringLiteral("see https://example.com/a now")},
        {QStringLiteral("see https:\\\\user:secret@example.com/ now"), QStringLiteral("see https://example.com/ now")},
        {QStringLiteral("see https:user:secret@example.com/ now"), QStringLiteral("see https://example.com/ now")},
        {QStringLiteral("https:/user:secret@exa mple.com/"), QStringLiteral("https://exa mple.com/")},
        {QStringLiteral("https://user:sec ret@example.com/ end"), QStringLiteral("https://example.com/ end")},
        {QStringLiteral("https:user:sec ret@example.com/"), QStringLiteral("https://example.com/")},
        {QStringLiteral("ftp:/u:p@f.example/x"), QStringLiteral("ftp://f.example/x")},
        // Nothing to strip: the text stays as written.
        {QStringLiteral("https://example.com and mail me@x.com"), QStringLiteral("https://example.com and mail me@x.com")},
        {QStringLiteral("https://example.com:8080 me@x.com"), QStringLiteral("https://example.com:8080 me@x.com")},
        {QStringLiteral("https:/example.com/a?x=1 and ftp:notes"), QStringLiteral("https:/example.com/a?x=1 and ftp:notes")},
        {QStringLiteral("write to mailto:someone@example.com"), QStringLiteral("write to mailto:someone@example.com")},
    };
    for (const auto& c : cases) {
        const QString scrubbed = scrubbedAddresses(c.input);
        EXPECT_EQ(scrubbed, c.scrubbed) << c.input.toStdString();
        EXPECT_FALSE(scrubbed.contains(QLatin1String("secret")) || scrubbed.contains(QLatin1String("ret@")))
            << c.input.toStdString();
    }
}

// A browser drops every tab and line break of an address before it reads
// it, and reads the user information up to the authority's last "@", spaces
// and all: no such form keeps its credentials, in a stored address or in
// free text.
TEST(ReferenceAddresses, CredentialsGoInEveryFormABrowserReads)
{
    const struct {
        QString input;
        QString canonical;
        QString scrubbed;
    } cases[] = {
        {QStringLiteral("https://us er:secret@example.com/"), QStringLiteral("https://example.com/"),
            QStringLiteral("https://example.com/")},
        {QStringLiteral("https:/\n/user:secret@example.com/"), QStringLiteral("https://example.com/"),
            QStringLiteral("https://example.com/")},
        {QStringLiteral("ht\ttps://user:secret@example.com/"), QStringLiteral("https://example.com/"),
            QStringLiteral("https://example.com/")},
        {QStringLiteral("https://user:sec\tret@example.com/a"), QStringLiteral("https://example.com/a"),
            QStringLiteral("https://example.com/a")},
        {QStringLiteral("https://user:secret\r\n@example.com/"), QStringLiteral("https://example.com/"),
            QStringLiteral("https://example.com/")},
        {QStringLiteral("https:\r\n//us er:secret@example.com/p?q"), QStringLiteral("https://example.com/p?q"),
            QStringLiteral("https://example.com/p")},
        // In free text (no one address: its canonical form is not asked).
        {QStringLiteral("see https://us er:secret@example.com/ now"), QString(), QStringLiteral("see https://example.com/ now")},
        {QStringLiteral("see\nht\ttps:/\n/user:secret@example.com/a?x=1 now"), QString(),
            QStringLiteral("see\nhttps://example.com/a now")},
        {QStringLiteral("https://user:p@ss@example.com/"), QStringLiteral("https://example.com/"), QStringLiteral("https://example.com/")},
        {QStringLiteral("HTTPS://user@example.com/"), QStringLiteral("HTTPS://example.com/"), QStringLiteral("HTTPS://example.com/")},
        {QStringLiteral("f\ntp://u:p@files.example/x"), QStringLiteral("ftp://files.example/x"), QStringLiteral("ftp://files.example/x")},
        // Without credentials the text stays as written.
        {QStringLiteral("two\twords"), QStringLiteral("two\twords"), QStringLiteral("two\twords")},
        {QStringLiteral("https://example.com\nand mail me@x.com"), QString(), QStringLiteral("https://example.com\nand mail me@x.com")},
    };
    for (const auto& c : cases) {
        if (!c.canonical.isNull()) {
            EXPECT_EQ(canonicalReferenceURL(c.input), c.canonical) << c.input.toStdString();
            EXPECT_FALSE(canonicalReferenceURL(c.input).contains(QLatin1String("secret"))) << c.input.toStdString();
        }
        EXPECT_EQ(scrubbedAddresses(c.input), c.scrubbed) << c.input.toStdString();
        EXPECT_FALSE(scrubbedAddresses(c.input).contains(QLatin1String("secret")));
    }
}

TEST(ReferenceColorLab, NamesAndHexValues)
{
    const auto red = ReferenceColor::lab(QStringLiteral(" Red "));
    ASSERT_TRUE(red);
    EXPECT_NEAR((*red)[0], 53.24, 0.01);
    EXPECT_NEAR((*red)[1], 80.09, 0.01);
    EXPECT_NEAR((*red)[2], 67.20, 0.01);
    EXPECT_EQ(ReferenceColor::lab(QStringLiteral("#F00")), red);
    EXPECT_EQ(ReferenceColor::lab(QStringLiteral("ff0000")), red);
    EXPECT_NEAR((*ReferenceColor::lab(QStringLiteral("white")))[0], 100, 0.01);
    EXPECT_NEAR((*ReferenceColor::lab(QStringLiteral("black")))[0], 0, 0.0001);
    EXPECT_FALSE(ReferenceColor::lab(QStringLiteral("12345")));
    EXPECT_FALSE(ReferenceColor::lab(QStringLiteral("zzzzzz")));
}

TEST(ReferenceColorLab, PaletteSimilarityIsSymmetric)
{
    const MetadataColor a{QStringLiteral("#FF0000"), 0.6, {53.24, 80.09, 67.2}};
    const MetadataColor b{QStringLiteral("#0000FF"), 0.4, {32.3, 79.2, -107.9}};
    EXPECT_DOUBLE_EQ(ReferenceColor::palette({a, b}, {a, b}), 1.0);
    EXPECT_EQ(ReferenceColor::palette({a}, {}), 0.0);
    EXPECT_DOUBLE_EQ(ReferenceColor::palette({a}, {a, b}), ReferenceColor::palette({a, b}, {a}));
}
