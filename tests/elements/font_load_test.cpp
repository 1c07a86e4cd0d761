/*
 * Loads fonts through the importer, from local paths and from a test HTTP server, and compares how
 * the load ended with an expected text. Results and exceptions are turned into one string, so
 * successes and failures can share a table. The callback form of the load is tested apart, by
 * counting its calls. The web test replaces network settings held by FontFetch itself, which must
 * be put back before another test runs. The last test loads nothing and only sorts addresses and
 * derives names from them.
 */
#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "font_test_files.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "platform/process_pools.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

using quorvel::testing::TestHttpServer;

// What a load ended in: the record's family, or the error's text.
QString loadOutcome(const QUrl& address)
{
    // Handlers are tried in order, so the general one has to stay last. Whatever reaches it is
    // reduced to a fixed text, which lets the missing-file case avoid depending on a system
    // message.
    try {
        return QStringLiteral("family: ") + FontImporter::load(address).family;
    } catch (const FontImportError& error) {
        return error.errorDescription();
    } catch (const FontFetchError& error) {
        return error.errorDescription();
    } catch (const std::exception&) {
        return QStringLiteral("file error");
    }
}

// Taken from the importer, so the tables below check which kind of failure occurred. The exact
// wording is pinned by the FailureTexts test in font_parse_test.cpp.
const QString kLoadTooLarge = FontImportError::message(FontImportError::Kind::TooLarge);
const QString kLoadInvalid = FontImportError::message(FontImportError::Kind::Invalid);

TEST(FontLoad, LocalFilesAreRegularAndBounded)
{
    quorvel::testing::TempFolder folder;
    const QByteArray dejavu = testing::fontFileBytes(testing::kDejaVuSans);
    // The padding brings the total to exactly 33554432 bytes, whatever the size of the font. Zeros
    // after the font's own data must not stop it from being read, so only the size can decide
    // between this file and the next.
    quorvel::testing::writeFileBytes(folder.file("exact.ttf"), dejavu + QByteArray(33554432 - dejavu.size(), '\0'));
    quorvel::testing::writeFileBytes(folder.file("over.ttf"), dejavu + QByteArray(33554433 - dejavu.size(), '\0'));
    quorvel::testing::writeFileBytes(folder.file("page.ttf"), "<html>not a font</html>");
    // Opening a FIFO for reading normally blocks until a writer appears. An importer that simply
    // opened this path would hang the test, not fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("pipe.ttf")).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
        QString outcome;
    };
    // Paths that are not regular files share the outcome of an oversized file. /dev/zero never
    // reaches an end, so the load has to refuse it without reading until the data runs out.
    const std::vector<Case> cases{
        {"a font file", testing::kDejaVuSans, "family: DejaVu Sans"},
        {"exactly 32 MiB", folder.file("exact.ttf"), "family: DejaVu Sans"},
        {"one byte more", folder.file("over.ttf"), kLoadTooLarge},
        {"a folder", folder.path(), kLoadTooLarge},
        {"an endless device", QStringLiteral("/dev/zero"), kLoadTooLarge},
        {"a FIFO nobody writes to", folder.file("pipe.ttf"), kLoadTooLarge},
        {"not a font", folder.file("page.ttf"), kLoadInvalid},
        {"missing", folder.file("missing.ttf"), "file error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadOutcome(QUrl::fromLocalFile(c.path)), c.outcome) << c.name;
}

TEST(FontLoad, AnEmptyFileIsCalledEmpty)
{
    quorvel::testing::TempFolder folder;
    quorvel::testing::writeFileBytes(folder.file("Empty.otf"), QByteArray());
    // Stays empty if the load throws nothing, so a load that wrongly succeeds fails the comparison
    // below. The expected message holds the bare file name, not the path of the folder.
    QString text;
    try {
        FontImporter::load(QUrl::fromLocalFile(folder.file("Empty.otf")));
    } catch (const std::exception& error) {
        text = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(text, QStringLiteral("The file \"Empty.otf\" is empty."));
}

TEST(FontLoad, CompletionIsCalledOnceWithContentOrText)
{
    struct Case {
        QString path;
        bool content;
    };
    // One load that succeeds and one that fails, since both ways out must call the completion
    // exactly once with just one of its two arguments filled.
    for (const Case& c : {Case{testing::kDejaVuSans, true}, Case{QStringLiteral("/dev/zero"), false}}) {
        std::atomic_int calls = 0;
        std::atomic_bool gotContent = false;
        std::atomic_bool gotText = false;
        FontImporter::load(QUrl::fromLocalFile(c.path), [&](std::optional<CanvasImportedContent> content,
                                                             std::optional<QString> error) {
            // The flags are stored before the count goes up. The waiting loop watches only the
            // count, so once it ends both flags already hold their final values.
            gotContent = content.has_value();
            gotText = error.has_value();
            ++calls;
        });
        while (calls.load() == 0)
            std::this_thread::yield();
        // The loop ends at the first call. Draining the pool gives a mistaken second call time to
        // arrive and be counted, and it keeps the captured locals alive until the work is over.
        ProcessPools::background()->waitForDone();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(gotContent.load(), c.content);
        EXPECT_EQ(gotText.load(), !c.content);
    }
}

TEST(FontLoad, WebAddressesGoThroughTheGuardedLayer)
{
    const QByteArray dejavu = testing::fontFileBytes(testing::kDejaVuSans);
    TestHttpServer server(
        [&](const TestHttpServer::Request& request) {
            // Two known paths answer with status 200 and the rest with 404. The page is served
            // under a .ttf name, so it must be refused for its content and not for its address.
            if (request.path == "/DejaVuSans.ttf")
                return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, dejavu};
            if (request.path == "/page.ttf")
                return TestHttpServer::text(200, "<html>a page</html>");
            return TestHttpServer::text(404, "missing");
        },
        true);
    server.admit();
    const QString host = QStringLiteral("test.example");
    // This is a static setting that outlives the test, so the last statement of the test clears it
    // again. The pin ties the made-up host name to the test server.
    FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(host)});
    struct Case {
        const char* name;
        QUrl address;
        QString outcome;
    };
    const std::vector<Case> cases{
        {"a font file", server.urlAt(host, "/DejaVuSans.ttf"), "family: DejaVu Sans"},
        {"a page where a font should be", server.urlAt(host, "/page.ttf"), kLoadInvalid},
        {"a missing file", server.urlAt(host, "/gone.ttf"), "The server returned HTTP 404."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadOutcome(c.address), c.outcome) << c.name;
    FontFetch::setNetworkForTesting(QString(), {});
}

TEST(FontLoad, TheMachineItselfIsRefusedBeforeAnyConnection)
{
    // The listener would answer if it were reached, so a count of zero connections shows that the
    // address was refused beforehand and not that a connection failed.
    TestHttpServer listener([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "x"); });
    const QUrl local(QStringLiteral("http://127.0.0.1:%1/font.ttf").arg(listener.port()));
    EXPECT_EQ(loadOutcome(local), "This destination is not supported for automatic fetching.");
    EXPECT_EQ(listener.connections(), 0);
}

TEST(FontAddresses, WhichAddressesAreFontAddresses)
{
    struct Case {
        const char* address;
        bool font;
        std::optional<QString> slug;
    };
    // A slug is expected only for Fontshare addresses that name a family. "General%20Sans" is
    // decoded, lowercased and hyphenated to "general-sans", and "clash-display@400" loses the part
    // from the @ on. A file address counts by its extension, whatever its case and despite a
    // query, while a path that is just "ttf" has no extension.
    const std::vector<Case> cases{
        {"https://fonts.google.com/specimen/Inter", true, std::nullopt},
        {"https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400", true, std::nullopt},
        {"https://fonts.googleapis.com/icon?family=Material", false, std::nullopt},
        {"https://fontshare.com/fonts/satoshi", true, QStringLiteral("satoshi")},
        {"https://www.fontshare.com/fonts/General%20Sans", true, QStringLiteral("general-sans")},
        {"https://api.fontshare.com/v2/css?f%5B%5D=clash-display@400", true, QStringLiteral("clash-display")},
        {"https://fontshare.com/about", false, std::nullopt},
        {"https://example.com/files/Font.WOFF2?v=2", true, std::nullopt},
        {"https://example.com/page", false, std::nullopt},
        {"https://example.com/ttf", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.address));
        EXPECT_EQ(isFontAddress(url), c.font) << c.address;
        EXPECT_EQ(FontshareImporter::slug(url), c.slug) << c.address;
    }
    EXPECT_EQ(GoogleFontImporter::family(QUrl("https://fonts.google.com/specimen/Open+Sans")), "Open Sans");
    EXPECT_EQ(GoogleFontImporter::family(QUrl("https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400")), "Roboto Mono");
    // Each accented letter and the space become a hyphen, while the final "!" leaves none behind:
    // "Général Sans!" gives "g-n-ral-sans". A name of 65 letters gives no slug.
    EXPECT_EQ(FontshareImporter::normalized(QStringLiteral("Général Sans!")), "g-n-ral-sans");
    EXPECT_FALSE(FontshareImporter::normalized(QString(65, 'a')));
}

} // namespace
} // namespace quorvel
