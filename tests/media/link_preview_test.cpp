/*
 * Checks link previews in three layers: metadata read from HTML, a cache that joins loads of one
 * key and evicts by count and bytes, and the service that fetches pages, images, icons and oEmbed
 * answers, mostly from a local HTTP server. Loads and page answers are held on semaphores where
 * timing matters, so a test decides when work may finish and can count what ran meanwhile. The
 * service is used through static functions with a shared cache and network setting, so the test
 * that replaces the network puts a default one back.
 */
#include "media/link_preview_cache.h"
#include "media/link_preview_parser.h"
#include "media/link_preview_service.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using testing::TestHttpServer;
using Header = std::pair<QByteArray, QByteArray>;
// Relative addresses resolve against this: `../img/p.png` climbs out of /a/ and becomes
// /img/p.png. The host stands in for a missing site name, and for the title when the page gives
// none.
const QUrl kPreviewBase(QStringLiteral("https://news.example.org/a/story.html"));

// Waits (without a time limit of its own: the test runner's applies) until `done`.
template <typename F>
void waitUntil(F done)
{
    // The predicate runs on the calling thread about every 2 ms, so it has to take its own lock on
    // state that other threads change.
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Makes a result that the cache counts as exactly `bytes`: title and site name take one byte each
// and the image takes the rest, so 100 means 98 bytes of image. `bytes` must be at least 2.
LinkPreviewResult resultOfBytes(qint64 bytes)
{
    LinkPreviewResult result;
    result.title = QStringLiteral("t");
    result.siteName = QStringLiteral("s");
    result.imageData = QByteArray(bytes - 2, 'x');
    return result;
}

TEST(LinkPreviewParserTest, ReadsPreviewFields)
{
    // A row holds the HTML and the five fields expected from it. In the third row the first
    // og:description has no content, yet the second is not tried: the search moves on to
    // twitter:description and gives Tweet, not Second. Icon links behave differently, as an empty
    // href lets the next icon link be used.
    const struct {
        const char* name;
        const char* html;
        const char* title;
        const char* subtitle;
        const char* site;
        const char* image;
        const char* icon;
    } cases[] = {
        { "blank og:title falls to the title element", "<meta property=og:title content='  '><title>  Word  </title>", "Word",
            "", "news.example.org", "", "" },
        { "nothing gives the host", "<p>x</p>", "news.example.org", "", "news.example.org", "", "" },
        { "first og:description without content skips to twitter",
            "<meta property=og:description><meta property=og:description content=Second>"
            "<meta name=twitter:description content=Tweet><meta name=description content=Plain>",
            "news.example.org", "Tweet", "news.example.org", "", "" },
        { "plain description last", "<meta name=description content=Plain>", "news.example.org", "Plain", "news.example.org",
            "", "" },
        { "relative image", "<meta property=og:image content='../img/p.png'>", "news.example.org", "", "news.example.org",
            "https://news.example.org/img/p.png", "" },
        { "data image refused", "<meta property=og:image content='data:image/png;base64,AA'>", "news.example.org", "",
            "news.example.org", "", "" },
        { "image with credentials refused", "<meta property=og:image content='https://u:p@cdn.example.org/p.png'>",
            "news.example.org", "", "news.example.org", "", "" },
        { "two-word relation in capitals", "<link rel='Shortcut ICON' href='  /fav.png '>", "news.example.org", "",
            "news.example.org", "", "https://news.example.org/fav.png" },
        { "hyphen-joined relation is no icon", "<link rel='icon-mask' href='/mask.svg'>", "news.example.org", "",
            "news.example.org", "", "" },
        { "empty href goes on to the next icon", "<link rel=icon href=''><link rel=apple-touch-icon href='/touch.png'>",
            "news.example.org", "", "news.example.org", "", "https://news.example.org/touch.png" },
        { "site name", "<meta property=og:site_name content='The News'><meta name=twitter:title content=Tw>", "Tw", "",
            "The News", "", "" },
    };
    for (const auto& c : cases) {
        const LinkPreviewMetadata metadata = LinkPreviewParser::parse(QByteArray(c.html), kPreviewBase);
        EXPECT_EQ(metadata.title, QString::fromLatin1(c.title)) << c.name;
        // `value_or` turns an absent field into an empty one, so "" in the table accepts either.
        EXPECT_EQ(metadata.subtitle.value_or(QString()), QString::fromLatin1(c.subtitle)) << c.name;
        EXPECT_EQ(metadata.siteName, QString::fromLatin1(c.site)) << c.name;
        EXPECT_EQ(metadata.imageURL.value_or(QUrl()).toString(), QString::fromLatin1(c.image)) << c.name;
        EXPECT_EQ(metadata.faviconURL.value_or(QUrl()).toString(), QString::fromLatin1(c.icon)) << c.name;
    }
}

TEST(LinkPreviewCacheTest, SharesOneFetchAndStoresOnlySuccesses)
{
    QThreadPool pool;
    LinkPreviewCache cache(&pool);
    std::atomic<int> runs { 0 };
    // Keeps the running loader from finishing until the ten calls have been made, so they meet a
    // load in flight and not a stored result.
    QSemaphore release;
    QList<QFuture<LinkPreviewResult>> loads;
    for (int i = 0; i < 10; ++i)
        loads.append(cache.load(QStringLiteral("k"), [&] {
            ++runs;
            release.acquire();
            return resultOfBytes(10);
        }));
    // One permit is enough because one loader runs for the ten calls; a second loader would be
    // left blocked in `acquire`.
    release.release();
    for (auto& load : loads)
        EXPECT_EQ(load.result(), resultOfBytes(10));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(cache.keys(), QStringList { "k" });

    std::atomic<int> failures { 0 };
    QList<QFuture<LinkPreviewResult>> failing;
    for (int i = 0; i < 10; ++i)
        failing.append(cache.load(QStringLiteral("bad"), [&]() -> LinkPreviewResult {
            ++failures;
            release.acquire();
            throw LinkPreviewError(LinkPreviewError::Kind::InvalidResponse);
        }));
    release.release();
    // `waitForFinished` rethrows the exception held by the future, so the single failure reaches
    // each of the ten joined callers.
    for (auto& load : failing)
        EXPECT_THROW(load.waitForFinished(), LinkPreviewError);
    EXPECT_EQ(failures.load(), 1);
    release.release();
    // A failure is not stored: once it has been delivered, the next load of the same key runs its
    // loader again and the count goes from 1 to 2.
    EXPECT_THROW(cache.load(QStringLiteral("bad"), [&]() -> LinkPreviewResult {
        ++failures;
        throw LinkPreviewError(LinkPreviewError::Kind::InvalidResponse);
    }).waitForFinished(), LinkPreviewError);
    EXPECT_EQ(failures.load(), 2);
}

TEST(LinkPreviewCacheTest, EvictsOldestByCountAndBytes)
{
    QThreadPool pool;
    LinkPreviewCache cache(&pool);
    // The 25th insert passes the limit of 24 entries, so key 0 is dropped and key 1 becomes the
    // oldest.
    for (int i = 0; i < 25; ++i)
        cache.insert(resultOfBytes(100), QString::number(i));
    EXPECT_EQ(cache.keys().size(), 24);
    EXPECT_EQ(cache.keys().first(), QStringLiteral("1"));
    // Inserting under a present key replaces the value and moves the key to the newest end. The
    // old 100 bytes must be taken off the total: 23 * 100 + 300 = 2600.
    cache.insert(resultOfBytes(300), QStringLiteral("5"));
    EXPECT_EQ(cache.keys().last(), QStringLiteral("5"));
    EXPECT_EQ(cache.cachedBytes(), 23 * 100 + 300);

    // Here size evicts, not count: 20 MiB and 15 MiB do not fit together, so the older entry goes
    // though there are only two.
    LinkPreviewCache big(&pool);
    big.insert(resultOfBytes(20 << 20), QStringLiteral("twenty"));
    big.insert(resultOfBytes(15 << 20), QStringLiteral("fifteen"));
    EXPECT_EQ(big.keys(), QStringList { "fifteen" });
    // This is 32 MiB plus one byte. A result too large by itself is not stored, and the smaller
    // one already under its key goes too, so no outdated value stays behind.
    big.insert(resultOfBytes(33554433), QStringLiteral("fifteen"));
    EXPECT_TRUE(big.keys().isEmpty());
    EXPECT_EQ(big.cachedBytes(), 0);
}

// Pages whose answers the test lets go one at a time.
class SlowSite {
public:
    SlowSite()
        : server([this](const TestHttpServer::Request& request) {
            if (!request.path.startsWith("/slow/"))
                return TestHttpServer::text(404, "none");
            {
                // Recorded before the gate, so a request shows up in `arrivals` while its answer
                // is still held back, and `maxOpen` keeps the peak of requests inside at one time.
                const QMutexLocker lock(&mutex);
                arrivals.append(request.path);
                maxOpen = std::max(maxOpen, ++open);
            }
            // Waits with the mutex released; holding it here would stop other requests from being
            // recorded and block `arrived()`.
            gate.acquire();
            {
                const QMutexLocker lock(&mutex);
                --open;
            }
            return TestHttpServer::text(200, "<title>" + request.path + "</title>");
        })
    {
        server.admit();
    }
    QList<QByteArray> arrived()
    {
        const QMutexLocker lock(&mutex);
        return arrivals;
    }

    QMutex mutex;
    QList<QByteArray> arrivals;
    int open = 0;
    int maxOpen = 0;
    QSemaphore gate;
    // Declared last so that it is built after the mutex, lists and gate its handler uses, and
    // destroyed before them.
    TestHttpServer server;
};

TEST(LinkPreviewServiceTest, NeverMoreThanThreeFetchesAndInArrivalOrder)
{
    SlowSite site;
    QList<QFuture<LinkPreviewResult>> fetches;
    for (int i = 1; i <= 5; ++i)
        fetches.append(LinkPreviewService::fetch(site.server.url(QStringLiteral("/slow/%1").arg(i))));
    // No permit has been given yet, so three requests stand at the gate while fetches 4 and 5 wait
    // inside the service.
    waitUntil([&] { return site.arrived().size() == 3; });
    site.gate.release(1); // one page answers: its permit goes to the fourth
    waitUntil([&] { return site.arrived().size() == 4; });
    // One answer let in exactly one more request, and it was the fourth: waiting fetches start in
    // the order they were made.
    EXPECT_FALSE(site.arrived().contains("/slow/5"));
    EXPECT_TRUE(site.arrived().contains("/slow/4"));
    // Two of the first three pages, the fourth and the fifth still need a permit each.
    site.gate.release(4);
    for (auto& fetch : fetches)
        EXPECT_TRUE(fetch.result().title.startsWith(QStringLiteral("/slow/")));
    // Read without the mutex because the five pages have answered by now and no handler changes it
    // any more.
    EXPECT_EQ(site.maxOpen, 3);
}

TEST(LinkPreviewServiceTest, PagesImagesRedirectsAndVideos)
{
    QByteArray imageFor;
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        const QByteArray path = request.path;
        if (path.startsWith("/page/")) {
            // `mid(6)` drops "/page/", so a page names the image with its own last word:
            // /page/wide points to /img/wide.
            const QByteArray image = path.mid(6);
            return TestHttpServer::text(200, "<title>Page " + image + "</title><meta property=og:image content='/img/" + image
                    + "'><link rel=icon href='/missing-icon.png'>");
        }
        // This and the next two images must be left out of the preview: one is 12001 pixels wide,
        // one is declared as 8000 by 6000, which is 48 million pixels, and one is text sent as
        // image/png.
        if (path == "/img/wide")
            return TestHttpServer::text(200, testing::pngBytes(12001, 10), "image/png");
        if (path == "/img/huge")
            return TestHttpServer::text(200, testing::pngDeclaring(8000, 6000), "image/png");
        if (path == "/img/text")
            return TestHttpServer::text(200, "not an image", "image/png");
        if (path == "/img/fine")
            return TestHttpServer::text(200, testing::pngBytes(64, 32), "image/png");
        if (path == "/favicon.ico")
            return TestHttpServer::text(200, testing::pngBytes(16, 16), "image/x-icon");
        if (path.startsWith("/hop/")) {
            // Hop n always leads to hop n + 1, so the chain has no end of its own and the
            // service's redirect limit has to stop it.
            TestHttpServer::Reply reply;
            reply.status = 302;
            reply.headers.append(Header("Location", "/hop/" + QByteArray::number(path.mid(5).toInt() + 1)));
            return reply;
        }
        if (path.startsWith("/oembed")) {
            QJsonObject answer { { "title", "  Clip  " }, { "author_name", "Maker" } };
            return TestHttpServer::text(200, QJsonDocument(answer).toJson(), "application/json");
        }
        return TestHttpServer::text(404, "none");
    });
    server.admit();

    // A refused image costs only the image; title, site name and icon must still come through.
    for (const char* image : { "wide", "huge", "text" }) {
        const LinkPreviewResult result = LinkPreviewService::fetchUncached(server.url(QStringLiteral("/page/") + QLatin1String(image)));
        EXPECT_EQ(result.title, QStringLiteral("Page ") + QLatin1String(image));
        EXPECT_EQ(result.siteName, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(result.imageData) << image;
        EXPECT_TRUE(result.faviconData) << image; // the icon link failed; /favicon.ico answered
    }
    const LinkPreviewResult fine = LinkPreviewService::fetchUncached(server.url(QStringLiteral("/page/fine")));
    EXPECT_EQ(fine.imageData, testing::pngBytes(64, 32));

    // Six redirects, or one to an address the guard refuses, are no preview.
    EXPECT_THROW(LinkPreviewService::fetchUncached(server.url(QStringLiteral("/hop/0"))), LinkPreviewError);
    EXPECT_THROW(LinkPreviewService::fetchUncached(QUrl(QStringLiteral("http://localhost/"))), LinkPreviewError);

    // Sends the oEmbed lookup for the two YouTube addresses below to the local server.
    LinkPreviewNetwork network;
    network.oEmbedEndpoint = server.url(QStringLiteral("/oembed"));
    LinkPreviewService::setNetworkForTesting(network);
    const QUrl plain(QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ"));
    const QUrl started(QStringLiteral("https://youtu.be/aqz-KE-bpKQ?t=30"));
    // Both spellings reduce to one key, `youtube:aqz-KE-bpKQ`, with the start time left out. That
    // is why the second fetch is answered from the cache and the server sees a single oEmbed
    // request.
    EXPECT_EQ(LinkPreviewService::cacheKey(plain), LinkPreviewService::cacheKey(started));
    const LinkPreviewResult first = LinkPreviewService::fetch(plain).result();
    const LinkPreviewResult second = LinkPreviewService::fetch(started).result();
    // The setting outlives this test, so it is reset as soon as both results are in hand, before
    // the checks.
    LinkPreviewService::setNetworkForTesting({});
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.title, QStringLiteral("  Clip  "));
    EXPECT_EQ(first.imageAlt, QStringLiteral("  Clip  "));
    EXPECT_EQ(first.subtitle, QStringLiteral("Maker"));
    EXPECT_EQ(first.siteName, QStringLiteral("YouTube"));
    int oEmbedRequests = 0;
    for (const auto& request : server.requests())
        oEmbedRequests += request.path.startsWith("/oembed");
    EXPECT_EQ(oEmbedRequests, 1);
    EXPECT_TRUE(LinkPreviewService::cache().value(QStringLiteral("youtube:aqz-KE-bpKQ")));
}

TEST(LinkPreviewServiceTest, OEmbedAnswers)
{
    // A title of nothing but spaces is refused, yet an accepted title is not trimmed: "  Word  "
    // keeps its spaces in the last check.
    EXPECT_THROW(LinkPreviewService::decodeYouTubeMetadata(R"({"title":"   "})"), LinkPreviewError);
    // A missing title need only throw something derived from `std::exception`; this check does not
    // ask for a LinkPreviewError.
    EXPECT_THROW(LinkPreviewService::decodeYouTubeMetadata(R"({"author_name":"x"})"), std::exception);
    EXPECT_THROW(LinkPreviewService::decodeYouTubeMetadata(QByteArray(65537, ' ')), LinkPreviewError);
    EXPECT_EQ(LinkPreviewService::decodeYouTubeMetadata(R"({"title":"  Word  "})").title, QStringLiteral("  Word  "));
}

} // namespace
} // namespace quorvel
