// quorvel_collect_from_url through the write service: address intake,
// reporting, duplicates against the boards, staging, its owner, expiry and
// budget; against a TLS site inside a network namespace of the test's own.
#include "ai/ai_write_fixture.h"
#include "ai/collect/candidate_extractor.h"
#include "ai/collect/remote_fetcher.h"
#include "ai/web_test_images.h"
#include "support/isolated_network.h"
#include "support/test_http_server.h"

#include <QMutex>
#include <QRegularExpression>

namespace quorvel::testing {
namespace {

// Web pages and images live in files_, which the test body fills through serve() and the server's
// handler reads, both under mutex_. The writer comes from the base fixture and start() gives it a
// fetcher that can reach only this site, so a test calls start(), then serve(), then collect().
class CollectToolTest : public AIWriteFixture {
protected:
    // Each test starts with `if (!start()) return;`: in the calling process
    // it has run in the isolated network instead.
    bool start()
    {
        // After false the caller must return at once: site_ is still null, and at() would
        // dereference it.
        if (!insideIsolatedNetwork())
            return false;
        // The handler looks files_ up at request time, so pages may be added after the server is
        // running. A path that was not served answers 404, which the tests use to provoke
        // NOT_FOUND.
        site_ = std::make_unique<TestHttpServer>(
            [this](const TestHttpServer::Request& request) {
                const QMutexLocker lock(&mutex_);
                if (!files_.contains(request.path))
                    return TestHttpServer::text(404, "missing");
                return TestHttpServer::text(200, files_.value(request.path).first, files_.value(request.path).second);
            },
            true, kIsolatedPublicAddress, QStringList { QStringLiteral("site.test") });
        // Built after site_ because the CA file comes from the running server; without that CA the
        // fetcher would have no reason to accept the test certificate.
        RemoteFetcher::Options options;
        options.caBundle = site_->caFile();
        // Any host but site.test gets an empty address list from this resolver.
        options.resolver = [](const QString& host) { return host == u"site.test" ? QStringList { kIsolatedPublicAddress } : QStringList(); };
        writer->setFetcher(std::make_shared<RemoteFetcher>(options));
        return true;
    }

    // The path needs its leading slash, since it is compared whole with the request's path.
    // Serving the same path again replaces the earlier body and type.
    void serve(const QByteArray& path, const QByteArray& body, const QByteArray& type)
    {
        const QMutexLocker lock(&mutex_);
        files_.insert(path, { body, type });
    }

    // Uses the host name and not the address, because site.test is the name given to the server
    // and the one the resolver answers.
    QString at(const QString& path) const { return site_->urlAt(QStringLiteral("site.test"), path).toString(); }

    // The connection matters beyond the call: what is collected is staged for it, and
    // stagedCandidate() must be asked with the same string. The default is the one the lookups
    // below repeat.
    QuorvelMCPResponse collect(const QStringList& urls, JsonObject more = {}, const QString& connection = QStringLiteral("1000:42:conn-a"))
    {
        JsonArray list;
        for (const QString& url : urls)
            list.emplace_back(url);
        // Set last, so the urls argument wins over a "urls" entry passed in more.
        more.insert_or_assign(QStringLiteral("urls"), list);
        return executed(writer, request(QStringLiteral("quorvel_collect_from_url"), more, connection), aiContext());
    }

    // Returns a reference, so keep the reply in a named variable for as long as the array is used.
    static const JsonArray& array(const QuorvelMCPResponse& reply, const char* key) { return reply.payload.at(QString::fromLatin1(key)).toArray(); }


    // Two pages sharing one image, each with one image of its own.
    void servePages()
    {
        // Page A alone gives three candidates: its link, shared.png and a.png. Both pages together
        // give five, because shared.png counts once. shared.png and a.png have the same dimensions
        // and differ only in the last argument of blocksPng().
        serve("/a.html", "<html><head><title>Page A</title></head><body><img src=\"/shared.png\"><img src=\"/a.png\"></body></html>", "text/html");
        serve("/b.html", "<html><head><title>Page B</title></head><body><img src=\"/shared.png\"><img src=\"/b.png\"></body></html>", "text/html");
        serve("/shared.png", blocksPng(800, 600, 1), "image/png");
        serve("/a.png", blocksPng(800, 600, 2), "image/png");
        serve("/b.png", blocksPng(640, 480, 3), "image/png");
    }

    std::unique_ptr<TestHttpServer> site_;
    QMutex mutex_;
    // Request path to a pair of body first, content type second.
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> files_;
};

TEST_F(CollectToolTest, TakesValidAddressesOnceAndReportsTheRest)
{
    if (!start())
        return;
    servePages();
    // With no usable address the whole call is refused. One good address among bad ones is enough
    // to go on, as the next call shows.
    const QuorvelMCPResponse none = collect({ QStringLiteral("ftp://site.test/x"), QStringLiteral("not a url") });
    EXPECT_EQ(replyStatus(none), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(replyText(none, QStringLiteral("message")), QStringLiteral("Pass 1–10 http(s) URLs in urls."));

    const QString page = at(QStringLiteral("/a.html"));
    // Four entries, but only two fetches to make: the ftp address is rejected, and the "#again"
    // entry differs from the page only in its fragment, so it counts as the same address.
    const QuorvelMCPResponse reply = collect({ QStringLiteral("ftp://site.test/x"), page, page + QStringLiteral("#again"),
                                               at(QStringLiteral("/gone.html")) });
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ok"));
    const JsonArray& incomplete = array(reply, "incomplete_urls");
    // The ftp address and the 404 are listed in the order they were passed; the repeated page is
    // not reported as incomplete.
    ASSERT_EQ(incomplete.size(), 2u);
    EXPECT_EQ(incomplete[0][QStringLiteral("url")].toString(), QStringLiteral("ftp://site.test/x"));
    EXPECT_EQ(incomplete[0][QStringLiteral("code")].toString(), QStringLiteral("INVALID_URL"));
    EXPECT_EQ(incomplete[0][QStringLiteral("reason")].toString(), QStringLiteral("Not an http(s) URL, so it was skipped."));
    EXPECT_EQ(incomplete[1][QStringLiteral("code")].toString(), QStringLiteral("NOT_FOUND"));
    EXPECT_EQ(incomplete[1][QStringLiteral("url")].toString(), at(QStringLiteral("/gone.html")));
    // Counted at the server, because the candidate list alone would not reveal a second fetch
    // whose results were merged.
    int pageFetches = 0;
    for (const TestHttpServer::Request& request : site_->requests())
        pageFetches += request.path == "/a.html" ? 1 : 0;
    EXPECT_EQ(pageFetches, 1);

    const JsonArray& candidates = array(reply, "candidates");
    ASSERT_EQ(candidates.size(), 3u);
    const QString staging = replyText(reply, QStringLiteral("staging_id"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^stg_[0-9a-f]{16}$")).match(staging).hasMatch()) << staging.toStdString();
    // A candidate id is the staging id, an underscore and the zero-based position, so the page's
    // link is _0 and its two images are _1 and _2.
    EXPECT_EQ(candidates[0][QStringLiteral("candidate_id")].toString(), staging + QStringLiteral("_0"));
    EXPECT_EQ(candidates[0][QStringLiteral("kind")].toString(), QStringLiteral("link"));
    EXPECT_EQ(candidates[0][QStringLiteral("title")].toString(), QStringLiteral("Page A"));
    EXPECT_EQ(candidates[1][QStringLiteral("kind")].toString(), QStringLiteral("image"));
    EXPECT_EQ(candidates[1][QStringLiteral("width")].toInteger(), 800);
    // As many previews as candidates, tied to them by referenceID. The preview is JPEG although
    // the site served PNG.
    EXPECT_EQ(reply.images.size(), 3);
    EXPECT_EQ(reply.images[2].referenceID, staging + QStringLiteral("_2"));
    EXPECT_EQ(reply.images[2].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(reply.payload.at(QStringLiteral("expires_in_seconds")).toInteger(), 3600);
}

TEST_F(CollectToolTest, SharedImagesOnceEveryLinkAndDuplicatesOnTheBoards)
{
    if (!start())
        return;
    servePages();
    // The shared image is on board Alpha already; page B is a link on it.
    ReferenceRecord image;
    image.boardID = boardA.id;
    image.elementID = QUuid::createUuid();
    image.kind = QStringLiteral("image");
    // Hashes the very bytes served as /shared.png and sets no source address, so the match has to
    // come from the content.
    image.assetIdentity = CandidateExtractor::sha256(blocksPng(800, 600, 1));
    ReferenceRecord link;
    link.boardID = boardA.id;
    link.elementID = QUuid::createUuid();
    link.kind = QStringLiteral("link");
    // The link record gets no hash; its address is what ties it to page B.
    link.source = at(QStringLiteral("/b.html"));
    // Must come before collect(), which compares the candidates with the boards as indexed at that
    // time.
    index->replace(boardA.id, { image, link });

    const QuorvelMCPResponse reply = collect({ at(QStringLiteral("/a.html")), at(QStringLiteral("/b.html")) },
                                             JsonObject { { QStringLiteral("include_thumbnails"), false } });
    const JsonArray& candidates = array(reply, "candidates");
    int links = 0;
    int shared = 0;
    for (const JsonValue& candidate : candidates) {
        links += candidate[QStringLiteral("kind")].toString() == u"link" ? 1 : 0;
        if (candidate[QStringLiteral("kind")].toString() == u"image" && candidate[QStringLiteral("image_url")].toString().endsWith(QLatin1String("/shared.png"))) {
            ++shared;
            // A duplicate is still offered as a candidate; duplicate_of only names the record
            // already on the board.
            EXPECT_EQ(candidate[QStringLiteral("duplicate_of")].toString(), image.id());
        }
        // The kind is checked too, since b.png is found on the same page and is not on the board.
        if (candidate[QStringLiteral("page_url")].toString() == at(QStringLiteral("/b.html")) && candidate[QStringLiteral("kind")].toString() == u"link") {
            EXPECT_EQ(candidate[QStringLiteral("duplicate_of")].toString(), link.id());
        }
        // Without thumbnails the key is left out altogether, not set to null.
        EXPECT_EQ(candidate.toObject().count(QStringLiteral("image_index")), 0u);
    }
    EXPECT_EQ(links, 2); // two link candidates, neither with a content hash, both stay
    EXPECT_EQ(shared, 1);
    // Two links plus shared.png, a.png and b.png.
    EXPECT_EQ(candidates.size(), 5u);
    EXPECT_TRUE(reply.images.isEmpty());
}

TEST_F(CollectToolTest, StagesForTheCollectingConnectionForAnHour)
{
    if (!start())
        return;
    servePages();
    const QuorvelMCPResponse reply = collect({ at(QStringLiteral("/a.html")) });
    const QString staging = replyText(reply, QStringLiteral("staging_id"));
    // Ordinal 1 is shared.png: the page's link takes 0 and images follow in page order.
    const QString first = staging + QStringLiteral("_1");
    const std::optional<StagedCandidate> found = writer->stagedCandidate(first, QStringLiteral("1000:42:conn-a"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, first);
    // The staged data is the image exactly as served, not the JPEG preview sent in the reply.
    EXPECT_EQ(found->data, blocksPng(800, 600, 1));
    // Another connection, a bare staging id and an unknown ordinal find nothing.
    EXPECT_FALSE(writer->stagedCandidate(first, QStringLiteral("1000:43:conn-b")));
    EXPECT_FALSE(writer->stagedCandidate(staging, QStringLiteral("1000:42:conn-a")));
    EXPECT_FALSE(writer->stagedCandidate(staging + QStringLiteral("_9"), QStringLiteral("1000:42:conn-a")));
    // The limit is exclusive: at 3599 seconds the candidate is still found, at 3600 it is gone.
    clock->advance(3599);
    EXPECT_TRUE(writer->stagedCandidate(first, QStringLiteral("1000:42:conn-a")));
    clock->advance(1);
    EXPECT_FALSE(writer->stagedCandidate(first, QStringLiteral("1000:42:conn-a")));
    // The lookup above already refuses the expired candidate before prune() runs; after prune()
    // the store holds no staging.
    writer->prune();
    EXPECT_EQ(writer->staging().count(), 0);
}

TEST_F(CollectToolTest, ACollectionOverTheBudgetReportsOnlyWhatStaysStaged)
{
    if (!start())
        return;
    servePages();
    // Room for all but the largest candidate.
    const QuorvelMCPResponse probe = collect({ at(QStringLiteral("/b.html")) });
    // Measures a complete collection of page B first, so the budget follows the real sizes instead
    // of a fixed number.
    const qint64 all = writer->staging().stagedTotal();
    // Empties the store so the second collection is weighed against the budget by itself.
    writer->discardStaging();
    // One byte short of the total, so at least one of the three candidates can't stay.
    writer->staging().setBudget(all - 1);
    const QuorvelMCPResponse reply = collect({ at(QStringLiteral("/b.html")) });
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ok"));
    const JsonArray& candidates = array(reply, "candidates");
    EXPECT_LT(candidates.size(), array(probe, "candidates").size());
    EXPECT_GT(candidates.size(), 0u);
    // Each id in the reply must still resolve for the collecting connection; a candidate dropped
    // for the budget must not be offered.
    for (const JsonValue& candidate : candidates)
        EXPECT_TRUE(writer->stagedCandidate(candidate[QStringLiteral("candidate_id")].toString(), QStringLiteral("1000:42:conn-a")))
            << candidate[QStringLiteral("candidate_id")].toString().toStdString();
    EXPECT_LE(writer->stagedBytes(), all - 1);
}

TEST_F(CollectToolTest, EveryAddressFailingGivesNoCandidates)
{
    if (!start())
        return;
    // Two different failures: no page was served, so the first gets a 404, and the second names a
    // host the resolver doesn't know.
    const QuorvelMCPResponse reply = collect({ at(QStringLiteral("/missing")), QStringLiteral("https://printer.local/") });
    EXPECT_EQ(replyStatus(reply), QStringLiteral("no_candidates"));
    EXPECT_TRUE(array(reply, "candidates").empty());
    EXPECT_EQ(array(reply, "incomplete_urls").size(), 2u);
    // A staging id is handed out even with nothing in it, and the empty staging is counted in the
    // store.
    EXPECT_FALSE(replyText(reply, QStringLiteral("staging_id")).isEmpty());
    EXPECT_EQ(writer->staging().count(), 1);
}

} // namespace
} // namespace quorvel::testing
