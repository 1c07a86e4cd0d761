/*
 * Exercises the Fontshare import from its small parts up to a whole load. Names and addresses
 * become slugs, a slug becomes a style-sheet address, and the style sheet becomes a list of font
 * files. The last test runs that path through FontImporter::load against a local server and
 * compares the outcome and the number of requests. Host and network overrides are shared static
 * state, so a scoped object sets them and puts the defaults back.
 */
#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "font_test_files.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using quorvel::testing::TestHttpServer;

const QString kFontshareTestHost = QStringLiteral("test.example");

// Points the style-sheet and file hosts at a local HTTPS server for the
// object's lifetime.
class FontshareTestNetwork {
public:
    explicit FontshareTestNetwork(const TestHttpServer& server)
    {
        FontServiceHosts hosts;
        // The style-sheet host carries the server's port, whereas the file host below is the bare
        // name.
        hosts.secondApi = QStringLiteral("%1:%2").arg(kFontshareTestHost).arg(server.port());
        hosts.secondFiles = kFontshareTestHost;
        FontServiceHosts::setForTesting(hosts);
        FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(kFontshareTestHost)});
    }
    ~FontshareTestNetwork()
    {
        // Default hosts and empty network settings go back in, so a later test in the same process
        // does not inherit this server.
        FontServiceHosts::setForTesting(FontServiceHosts());
        FontFetch::setNetworkForTesting(QString(), {});
    }
};

QString fontshareBlock(const QString& weight, const QString& sources)
{
    // Passing both values to one arg call substitutes them in a single pass, so a percent sequence
    // inside the sources is not mistaken for a placeholder.
    return QStringLiteral("@font-face {\n  font-family: 'Cabinet Grotesk';\n  src: %1;\n  font-weight: %2;\n}\n")
        .arg(sources, weight);
}

TEST(FontshareImporter, NamesAndAddressesGiveSlugs)
{
    struct Case {
        const char* text;
        std::optional<QString> slug;
    };
    // A plus sign separates words just as a space does. The accented capital is dropped rather
    // than turned into a plain e, which leaves "pilogue", and blank or overlong text gives no
    // slug.
    const std::vector<Case> names{
        {"Cabinet Grotesk", QStringLiteral("cabinet-grotesk")},
        {"General+Sans", QStringLiteral("general-sans")},
        {"   ", std::nullopt},
        {"\xc3\x89pilogue", QStringLiteral("pilogue")},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt},
    };
    for (const Case& c : names)
        EXPECT_EQ(FontshareImporter::normalized(QString::fromUtf8(c.text)), c.slug) << c.text;
    // Host case is ignored, but the path must be /fonts/ followed by a slug. For the style-sheet
    // address, the weights after the @ are cut off, and v3 in place of v2 is refused.
    const std::vector<Case> addresses{
        {"https://WWW.Fontshare.com/fonts/cabinet-grotesk", QStringLiteral("cabinet-grotesk")},
        {"https://fontshare.com/fonts", std::nullopt},
        {"https://fontshare.com/font/cabinet-grotesk", std::nullopt},
        {"https://api.fontshare.com/v2/css?f[]=general-sans@400,500", QStringLiteral("general-sans")},
        {"https://api.fontshare.com/v3/css?f[]=general-sans@400", std::nullopt},
    };
    for (const Case& c : addresses)
        EXPECT_EQ(FontshareImporter::slug(QUrl(QString::fromLatin1(c.text))), c.slug) << c.text;
    // The brackets must be percent-encoded in the request; the import test below expects the same
    // text in the path the server receives.
    EXPECT_EQ(FontshareImporter::cssURL(QStringLiteral("cabinet-grotesk")).toString(QUrl::FullyEncoded),
              "https://api.fontshare.com/v2/css?f%5B%5D=cabinet-grotesk@all");
}

TEST(FontshareImporter, StyleSheetsGiveOneHttpsFilePerFace)
{
    const QString cdn = QStringLiteral("https://cdn.fontshare.com/wf/");
    struct Case {
        const char* name;
        QString css;
        QStringList files; // chosen addresses, in order
        // Runs parallel to files: entry i says whether file i is a variable font.
        QList<bool> variable;
    };
    // The TTF wins although the WOFF2 is listed first, and a source without a scheme becomes
    // https. One file used for weights 400 and 500 counts once. A weight range such as "100 900"
    // marks a variable face, and its presence drops the static faces both before and after it.
    const std::vector<Case> cases{
        {"ttf before woff2",
         fontshareBlock("400", "url('" + cdn + "A.woff2') format('woff2'), url(\"" + cdn + "A.ttf\") format('truetype')"),
         {cdn + "A.ttf"}, {false}},
        {"a foreign host or plain http",
         fontshareBlock("400", "url('https://example.com/wf/A.ttf'), url('http://cdn.fontshare.com/wf/A.woff2')"), {}, {}},
        {"a protocol-relative source", fontshareBlock("400", "url(//cdn.fontshare.com/wf/B.woff)"),
         {cdn + "B.woff"}, {false}},
        {"another extension", fontshareBlock("400", "url(" + cdn + "A.eot)"), {}, {}},
        {"the same file twice",
         fontshareBlock("400", "url(" + cdn + "A.ttf)") + fontshareBlock("500", "url(" + cdn + "A.ttf)"),
         {cdn + "A.ttf"}, {false}},
        {"variable faces only",
         fontshareBlock("300", "url(" + cdn + "L.ttf)") + fontshareBlock("100 900", "url(" + cdn + "V.ttf)")
             + fontshareBlock("400", "url(" + cdn + "R.ttf)") + fontshareBlock("500", "url(" + cdn + "M.ttf)")
             + fontshareBlock("700", "url(" + cdn + "B.ttf)"),
         {cdn + "V.ttf"}, {true}},
        {"no face block", "body { font-family: 'x'; }", {}, {}},
    };
    for (const Case& c : cases) {
        QStringList files;
        QList<bool> variable;
        for (const FontshareImporter::Face& face : FontshareImporter::faces(c.css)) {
            files.append(face.url.toString());
            variable.append(face.variable);
        }
        EXPECT_EQ(files, c.files) << c.name;
        EXPECT_EQ(variable, c.variable) << c.name;
    }
    // The family name is read independently of the sources: the unusable url(x) still yields a
    // name, while a block without font-family yields none.
    EXPECT_EQ(FontshareImporter::familyName(fontshareBlock("400", "url(x)")), QStringLiteral("Cabinet Grotesk"));
    EXPECT_EQ(FontshareImporter::familyName(QStringLiteral("@font-face { src: url(x); }")), std::nullopt);
}

TEST(FontshareImporter, ImportsTheFamilyTheStyleSheetNames)
{
    const QString folder = testing::kQuicksandFolder;
    const QByteArray regular = testing::fontFileBytes(folder + QStringLiteral("Quicksand-Regular.ttf"));
    const QByteArray bold = testing::fontFileBytes(folder + QStringLiteral("Quicksand-Bold.ttf"));
    const QByteArray inter = testing::fontFileBytes(testing::kInterVariable);
    // The handler captures this by reference, so assigning it in the loop changes what the server
    // answers for the next case.
    QString css;
    const QString unavailable = FontImportError::message(FontImportError::Kind::FamilyUnavailable);
    TestHttpServer server(
        [&](const TestHttpServer::Request& request) {
            // A null string stands for a missing style sheet and gives 404.
            if (request.path.startsWith("/v2/css"))
                return TestHttpServer::text(css.isNull() ? 404 : 200, css.toUtf8(), "text/css");
            // The last letter before the extension selects the font: R gives Quicksand Regular, B
            // gives Quicksand Bold, and other paths, such as V.ttf, give the variable Inter.
            const QByteArray& body = request.path.endsWith("R.ttf") ? regular
                : request.path.endsWith("B.ttf")                     ? bold
                                                                     : inter;
            return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, body};
        },
        true);
    server.admit();
    FontshareTestNetwork network(server);
    const QString files = server.urlAt(kFontshareTestHost, QStringLiteral("/wf/")).toString();
    QString many;
    // The number makes all 65 addresses different; repeated addresses would collapse into one face
    // and never reach the limit.
    for (int i = 0; i < 65; ++i)
        many += fontshareBlock("400", "url(" + files + QString::number(i) + "R.ttf)");
    struct Case {
        const char* name;
        QString css;
        QString outcome; // family, face count and specimen text, or the error
        int fileRequests;
    };
    // The served fonts are Quicksand and Inter, so the expected "Cabinet Grotesk" can come from
    // the style sheet but not from the font data. The 65-face case expects no file request, which
    // means the limit applies before downloading starts.
    const std::vector<Case> cases{
        {"two static faces renamed",
         fontshareBlock("400", "url(" + files + "R.ttf)") + fontshareBlock("700", "url(" + files + "B.ttf)"),
         "Cabinet Grotesk, 2 faces, text Cabinet Grotesk", 2},
        {"the variable face alone",
         fontshareBlock("400", "url(" + files + "R.ttf)") + fontshareBlock("100 900", "url(" + files + "V.ttf)"),
         "Cabinet Grotesk, 1 faces, text Cabinet Grotesk", 1},
        {"no usable face", fontshareBlock("400", "url(http://" + kFontshareTestHost + "/wf/R.ttf)"), unavailable, 0},
        {"65 faces", many, FontImportError::message(FontImportError::Kind::TooLarge), 0},
        {"no style sheet", QString(), "The server returned HTTP 404.", 0},
    };
    const QUrl page(QStringLiteral("https://fontshare.com/fonts/cabinet-grotesk"));
    for (const Case& c : cases) {
        css = c.css;
        // One server handles all cases and its request list keeps growing, so the count taken here
        // separates this case's requests from earlier ones.
        const qsizetype before = server.requests().size();
        QString outcome;
        // Success and both error types are reduced to one string, so a single comparison covers
        // every case.
        try {
            const FontElementData record = FontImporter::load(page);
            outcome = QStringLiteral("%1, %2 faces, text %3").arg(record.family).arg(record.faces.size()).arg(record.settings.text);
            EXPECT_EQ(record.evidenceLevel, "providerMetadata") << c.name;
            EXPECT_EQ(record.sourceURL, page.toString()) << c.name;
        } catch (const FontImportError& error) {
            outcome = error.errorDescription();
        } catch (const FontFetchError& error) {
            outcome = error.errorDescription();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        const QList<TestHttpServer::Request> requests = server.requests().mid(before);
        // Has to stop the test on failure, because first() below must not be called on an empty
        // list.
        ASSERT_FALSE(requests.isEmpty()) << c.name;
        EXPECT_EQ(requests.first().path, "/v2/css?f%5B%5D=cabinet-grotesk@all") << c.name;
        // The first request is the style sheet, so the remainder are font files: two static faces
        // make three requests in total.
        EXPECT_EQ(requests.size() - 1, c.fileRequests) << c.name;
    }
}

} // namespace
} // namespace quorvel
