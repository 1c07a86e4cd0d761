/*
 * Exercises the Google Fonts import with a temporary catalogue file and a local server. A family
 * listed in the catalogue is fetched from its listed paths at the catalogue's revision; other
 * names go through a live lookup that reads METADATA.pb from one licence directory after another.
 * Further tests call the parsing and download functions directly to check limits, parallelism and
 * result order. Each test that loads or downloads writes its catalogue, then creates the network
 * object, then starts the import, because the overrides are static and must already point at the
 * server.
 */
#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "font_test_files.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel {
namespace {

using quorvel::testing::TestHttpServer;

const QString kGoogleTestHost = QStringLiteral("test.example");

// Points the raw-file base at a local HTTPS server (and the catalogue at a
// test file) for the object's lifetime.
class GoogleTestNetwork {
public:
    GoogleTestNetwork(const TestHttpServer& server, const QString& catalogueFile)
    {
        FontServiceHosts hosts;
        // The base address ends in a slash, and the requests seen by the server continue it with a
        // revision or "main" and then the file's path.
        hosts.catalogueRawFiles = server.urlAt(kGoogleTestHost, QStringLiteral("/google/fonts/")).toString();
        hosts.catalogueFile = catalogueFile;
        FontServiceHosts::setForTesting(hosts);
        FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(kGoogleTestHost)});
    }
    ~GoogleTestNetwork()
    {
        // Restores the defaults, so the next case or test starts without this server's address and
        // certificate.
        FontServiceHosts::setForTesting(FontServiceHosts());
        FontFetch::setNetworkForTesting(QString(), {});
    }
};

QString googleOutcome(const std::function<FontElementData()>& load)
{
    // The "family: " prefix keeps a successful result from being confused with an error message.
    // The last handler returns the text of any other standard exception, which the size-limit test
    // uses to report success.
    try {
        return QStringLiteral("family: ") + load().family;
    } catch (const FontImportError& error) {
        return error.errorDescription();
    } catch (const FontFetchError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QStringList googleRequestedPaths(const TestHttpServer& server)
{
    QStringList paths;
    for (const TestHttpServer::Request& request : server.requests())
        paths.append(QString::fromLatin1(request.path));
    return paths;
}

// The metadata requests in their order, then the files, which download in
// parallel, sorted.
QString googleRequestOrder(QStringList paths)
{
    // Both the expected and the recorded paths pass through here, so download timing cannot fail a
    // comparison. For example, METADATA.pb, OFL.txt, Inter.ttf becomes METADATA.pb, Inter.ttf,
    // OFL.txt, while the relative order of several metadata requests still counts.
    QStringList metadata;
    QStringList files;
    for (const QString& path : paths)
        (path.endsWith(QStringLiteral("METADATA.pb")) ? metadata : files).append(path);
    files.sort();
    return (metadata + files).join(QLatin1Char(' '));
}

QString googleCatalogue(const quorvel::testing::TempFolder& folder, const QStringList& paths)
{
    QJsonObject families;
    // The single key "fam" matches the family "Fam" after lowercasing. Tests that need the live
    // lookup ask for another name, which this catalogue does not hold.
    families.insert(QStringLiteral("fam"), QJsonArray::fromStringList(paths));
    const QJsonObject root{{QStringLiteral("revision"), QStringLiteral("rev1")},
                           {QStringLiteral("families"), families}};
    const QString file = folder.file(QStringLiteral("google-fonts.json"));
    quorvel::testing::writeFileBytes(file, QJsonDocument(root).toJson());
    return file;
}

const QString kGoogleTooLarge = FontImportError::message(FontImportError::Kind::TooLarge);
const QString kGoogleUnavailable = FontImportError::message(FontImportError::Kind::FamilyUnavailable);

TEST(GoogleFontImporter, AddressesGiveFamilyNamesAndKeys)
{
    struct Case {
        const char* address;
        std::optional<QString> family;
        QString key;
    };
    // Plus signs and %20 both decode to spaces, and a weight list after the colon is cut off. The
    // key is the name in lower case without spaces, so "Noto Sans JP" becomes "notosansjp".
    const std::vector<Case> cases{
        {"https://FONTS.GOOGLE.COM/specimen/Inter+Tight", QStringLiteral("Inter Tight"), "intertight"},
        {"https://fonts.google.com/specimen/Open%20Sans", QStringLiteral("Open Sans"), "opensans"},
        {"https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400", QStringLiteral("Roboto Mono"), "robotomono"},
        {"https://fonts.googleapis.com/css2?family=Noto+Sans+JP", QStringLiteral("Noto Sans JP"), "notosansjp"},
        {"https://fonts.googleapis.com/css2?display=swap", std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        const std::optional<QString> family = GoogleFontImporter::family(QUrl(QString::fromLatin1(c.address)));
        EXPECT_EQ(family, c.family) << c.address;
        // An address without a family has no key to compare, so the empty key in the last case is
        // just a filler.
        if (family) {
            EXPECT_EQ(GoogleFontImporter::familyKey(*family), c.key) << c.address;
        }
    }
    // Letters outside ASCII are lowercased and kept, and digits stay as well.
    EXPECT_EQ(GoogleFontImporter::familyKey(QStringLiteral("Ünïcode Sans 2")), QStringLiteral("ünïcodesans2"));
}

TEST(GoogleFontImporter, MetadataNamesOnlyPlainFontFilesOnce)
{
    struct Case {
        const char* name;
        QString metadata;
        QStringList files;
    };
    // A file counts when its line holds a complete quoted filename entry without a folder part and
    // with a lower-case ttf or otf extension, which is why C.TTF is absent. CR, CRLF and U+2028
    // all end a line, and surrounding tabs or spaces are accepted. A longer field name such as
    // source_filename does not match.
    const std::vector<Case> cases{
        {"duplicates, a step out and a web font",
         "name: \"Inter\"\nfonts {\n  filename: \"Inter[opsz,wght].ttf\"\n}\nfonts {\n  filename: \"Inter[opsz,wght].ttf\"\n}\n"
         "fonts {\n  filename: \"../x.ttf\"\n}\nfonts {\n  filename: \"Inter.woff2\"\n}\n",
         {"Inter[opsz,wght].ttf"}},
        {"other line breaks and tabs", "\tfilename: \"A.ttf\"\r\nfilename: \"B.otf\"\rfilename: \"C.TTF\"\u2028filename: \"D.ttf\" \t",
         {"A.ttf", "B.otf", "D.ttf"}},
        {"a folder or one quote", "filename: \"sub/A.ttf\"\nfilename: \"B.ttf\nsource_filename: \"C.ttf\"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GoogleFontImporter::files(c.metadata), c.files) << c.name;
}

TEST(GoogleFontImporter, CataloguePathsAreFilteredAndBoundedBeforeAnyRequest)
{
    const QByteArray quicksand = testing::fontFileBytes(testing::kQuicksandFolder + QStringLiteral("Quicksand-Regular.ttf"));
    const auto fonts = [](int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths.append(QStringLiteral("ofl/fam/F%1.ttf").arg(i));
        return paths;
    };
    struct Case {
        const char* name;
        QStringList paths;
        QString outcome;
        int requests;
    };
    // The licence text counts towards the limit of 64: 63 fonts plus OFL.txt pass, while 64 fonts
    // plus OFL.txt are refused before any request. Read-me, description and WOFF2 paths are
    // neither counted nor fetched, so the third case makes two requests from four paths.
    const std::vector<Case> cases{
        {"64 usable paths", fonts(63) << "ofl/fam/OFL.txt", "family: Quicksand", 64},
        {"65 usable paths", fonts(64) << "ofl/fam/OFL.txt" << "ofl/fam/README.md", kGoogleTooLarge, 0},
        {"a read-me and a description are skipped",
         {"ofl/fam/README.md", "ofl/fam/F0.ttf", "ofl/fam/DESCRIPTION.en_us.html", "ofl/fam/OFL.txt"},
         "family: Quicksand", 2},
        {"no usable path", {"ofl/fam/README.md", "ofl/fam/F0.woff2"}, kGoogleUnavailable, 0},
    };
    for (const Case& c : cases) {
        TestHttpServer server(
            [&](const TestHttpServer::Request& request) {
                if (request.path.endsWith(".txt"))
                    return TestHttpServer::text(200, "licence", "text/plain");
                // Each font path returns the same Quicksand data, so the expected family name
                // comes from the font itself and not from the "fam" key.
                return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, quicksand};
            },
            true);
        server.admit();
        quorvel::testing::TempFolder folder;
        GoogleTestNetwork network(server, googleCatalogue(folder, c.paths));
        EXPECT_EQ(googleOutcome([] { return FontImporter::load(QUrl("https://fonts.google.com/specimen/Fam")); }),
                  c.outcome)
            << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        // The rev1 segment shows that files are requested at the revision recorded in the
        // catalogue.
        for (const QString& path : googleRequestedPaths(server))
            EXPECT_TRUE(path.startsWith("/google/fonts/rev1/ofl/fam/")) << c.name << " " << path.toStdString();
    }
}

TEST(GoogleFontImporter, LiveLookupTriesTheLicenceDirectoriesInOrder)
{
    const QByteArray inter = testing::fontFileBytes(testing::kInterVariable);
    // The repeated entry, the path with a step out and the WOFF2 file must all be ignored, which
    // leaves one font request in the expected lists.
    const QByteArray metadata = "name: \"Inter\"\nfonts {\n  filename: \"Inter[opsz,wght].ttf\"\n}\n"
                                "fonts {\n  filename: \"Inter[opsz,wght].ttf\"\n}\nfonts {\n  filename: \"../x.ttf\"\n}\n"
                                "fonts {\n  filename: \"Inter.woff2\"\n}\n";
    const QByteArray licence = "Licence text of the family\n";
    // Square brackets are percent-encoded in the request path but the comma is not. The same text
    // serves for the handler's match and for the expected requests.
    const QString font = QStringLiteral("Inter%5Bopsz,wght%5D.ttf");
    struct Case {
        const char* name;
        QStringList foundIn; // directories whose metadata exists
        int metadataStatus;  // the answer of every other directory
        QString outcome;
        QStringList requests;
    };
    // Directories are tried as ofl, apache, ufl, and each has its own licence file name. A 404
    // moves on to the next directory, but a 500 on ofl ends the search although apache has the
    // family.
    const std::vector<Case> cases{
        {"found under ofl", {"ofl"}, 404, "family: Inter",
         {"ofl/inter/METADATA.pb", "ofl/inter/" + font, "ofl/inter/OFL.txt"}},
        {"found under apache", {"apache"}, 404, "family: Inter",
         {"ofl/inter/METADATA.pb", "apache/inter/METADATA.pb", "apache/inter/" + font, "apache/inter/LICENSE.txt"}},
        {"found under ufl", {"ufl"}, 404, "family: Inter",
         {"ofl/inter/METADATA.pb", "apache/inter/METADATA.pb", "ufl/inter/METADATA.pb", "ufl/inter/" + font,
          "ufl/inter/UFL.txt"}},
        {"404 on ofl, apache and ufl", {}, 404, kGoogleUnavailable,
         {"ofl/inter/METADATA.pb", "apache/inter/METADATA.pb", "ufl/inter/METADATA.pb"}},
        {"another failure ends the lookup", {"apache"}, 500, "The server returned HTTP 500.", {"ofl/inter/METADATA.pb"}},
    };
    for (const Case& c : cases) {
        TestHttpServer server(
            [&](const TestHttpServer::Request& request) {
                // Splitting /google/fonts/main/ofl/inter/METADATA.pb at the slashes gives an empty
                // field first, so field 4 onwards is ofl/inter/METADATA.pb.
                const QString path = QString::fromLatin1(request.path).section(QLatin1Char('/'), 4);
                const QString directory = path.section(QLatin1Char('/'), 0, 0);
                if (!c.foundIn.contains(directory))
                    return TestHttpServer::text(c.metadataStatus, "no");
                if (path.endsWith("METADATA.pb"))
                    return TestHttpServer::text(200, metadata, "text/plain");
                if (path.endsWith(".txt"))
                    return TestHttpServer::text(200, licence, "text/plain");
                if (path.endsWith(font))
                    return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, inter};
                return TestHttpServer::text(404, "no");
            },
            true);
        server.admit();
        quorvel::testing::TempFolder folder;
        // The catalogue has no entry for Inter, which forces the live lookup; its requests
        // therefore use "main" instead of rev1.
        GoogleTestNetwork network(server, googleCatalogue(folder, {"ofl/other/Other.ttf"}));
        // Stays empty when loading throws, so the licence checks below run just for the cases that
        // succeed.
        std::optional<FontElementData> record;
        EXPECT_EQ(googleOutcome([&] {
                      record = FontImporter::load(QUrl("https://fonts.google.com/specimen/Inter"));
                      return *record;
                  }),
                  c.outcome)
            << c.name;
        QStringList expected;
        for (const QString& path : c.requests)
            expected.append("/google/fonts/main/" + path);
        EXPECT_EQ(googleRequestOrder(googleRequestedPaths(server)), googleRequestOrder(expected)) << c.name;
        if (record) {
            // The licence is stored among the record's files under the hex SHA-256 of its bytes,
            // and licenseHash holds that same key.
            const QString hash = QString::fromLatin1(QCryptographicHash::hash(licence, QCryptographicHash::Sha256).toHex());
            EXPECT_EQ(record->licenseHash, hash) << c.name;
            EXPECT_EQ(record->files.value(hash), licence) << c.name;
            EXPECT_EQ(record->evidenceLevel, "providerMetadata") << c.name;
            EXPECT_EQ(record->sourceURL, "https://fonts.google.com/specimen/Inter") << c.name;
        }
    }
}

TEST(GoogleFontImporter, NamesTheLookupCannotAskForFailWithoutARequest)
{
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "x"); }, true);
    server.admit();
    quorvel::testing::TempFolder folder;
    GoogleTestNetwork network(server, googleCatalogue(folder, {}));
    // The three addresses give a name with a non-ASCII letter, no family parameter, and an empty
    // name.
    for (const char* address : {"https://fonts.google.com/specimen/%C3%9Cmlaut+Sans", "https://fonts.googleapis.com/css2",
                                "https://fonts.google.com/specimen/"}) {
        EXPECT_EQ(googleOutcome([&] { return FontImporter::load(QUrl(QString::fromLatin1(address))); }),
                  kGoogleUnavailable)
            << address;
    }
    // Counting connections is stricter than counting requests: not even a connection may be opened
    // for these names.
    EXPECT_EQ(server.connections(), 0);
}

TEST(GoogleFontImporter, DownloadRunsFourAtOnceAndKeepsInputOrder)
{
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int finished = 0;
    int mostInFlight = 0;
    bool stalled = false;
    // Nine is not a multiple of four, so the run also covers the end, where fewer than four
    // downloads remain.
    constexpr int files = 9;
    TestHttpServer server(
        [&](const TestHttpServer::Request& request) {
            // Guards the counters, which concurrent requests share; waiting on the condition
            // releases it so that other requests can enter.
            std::unique_lock lock(mutex);
            ++inFlight;
            mostInFlight = std::max(mostInFlight, inFlight);
            changed.notify_all();
            // Hold every request until as many run as the importer may run at
            // once, so a serial download could never get here.
            const bool full = changed.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return inFlight >= std::min(4, files - finished); });
            stalled = stalled || !full;
            --inFlight;
            ++finished;
            // A finished request can lower the target the others wait for, so they must check
            // again.
            changed.notify_all();
            return TestHttpServer::text(200, "body of " + request.path, "text/plain");
        },
        true);
    server.admit();
    quorvel::testing::TempFolder folder;
    GoogleTestNetwork network(server, googleCatalogue(folder, {}));
    QList<QUrl> urls;
    QList<QByteArray> expected;
    // Addresses run from /f9 down to /f1, so results sorted by name would not match the expected
    // list.
    for (int i = files; i > 0; --i) {
        urls.append(server.urlAt(kGoogleTestHost, QStringLiteral("/f%1").arg(i)));
        expected.append("body of /f" + QByteArray::number(i));
    }
    EXPECT_EQ(GoogleFontImporter::download(urls, FontFetch::transport()), expected);
    // Checks both directions: a fifth simultaneous request would raise the peak to 5, and too
    // little parallelism would keep it below 4.
    EXPECT_EQ(mostInFlight, 4);
    EXPECT_FALSE(stalled);
    EXPECT_TRUE(GoogleFontImporter::download(QList<QUrl>{}, FontFetch::transport()).isEmpty());
    // Evaluated after the empty download too, so nine connections also show that the empty list
    // opened none.
    EXPECT_EQ(server.connections(), files);
}

TEST(GoogleFontImporter, DownloadStopsPastSixtyFourMebibytes)
{
    constexpr qsizetype mebibyte = 1024 * 1024;
    struct Case {
        const char* name;
        QList<qsizetype> sizes;
        QString outcome;
    };
    // Two limits apply. Three 30 MiB files each fit but total 90 MiB, over the 64 MiB allowed
    // together, whereas two of 32 MiB meet both limits exactly. A single file one byte over 32 MiB
    // fails with the message for one response instead.
    const std::vector<Case> cases{
        {"three 30 MiB files", {30 * mebibyte, 30 * mebibyte, 30 * mebibyte}, kGoogleTooLarge},
        {"exactly 64 MiB", {32 * mebibyte, 32 * mebibyte}, "ok"},
        {"one file over 32 MiB", {32 * mebibyte + 1}, "The response exceeded the download limit."},
    };
    for (const Case& c : cases) {
        TestHttpServer server(
            [&](const TestHttpServer::Request& request) {
                // Dropping the first two characters of "/f1" leaves the index into sizes.
                const int index = request.path.mid(2).toInt();
                return TestHttpServer::Reply{200, {{"Content-Type", "application/octet-stream"}},
                                             QByteArray(c.sizes.value(index), 'x')};
            },
            true);
        server.admit();
        quorvel::testing::TempFolder folder;
        GoogleTestNetwork network(server, googleCatalogue(folder, {}));
        QList<QUrl> urls;
        for (qsizetype i = 0; i < c.sizes.size(); ++i)
            urls.append(server.urlAt(kGoogleTestHost, QStringLiteral("/f%1").arg(i)));
        const QString outcome = googleOutcome([&] {
            const QList<QByteArray> bodies = GoogleFontImporter::download(urls, FontFetch::transport());
            EXPECT_EQ(bodies.size(), c.sizes.size()) << c.name;
            // Leaves through googleOutcome's last handler, so a completed download reads as "ok"
            // without a font record. The return after it is never reached, but it gives the lambda
            // the return type that the parameter requires.
            throw std::runtime_error("ok");
            return FontElementData();
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

} // namespace
} // namespace quorvel
