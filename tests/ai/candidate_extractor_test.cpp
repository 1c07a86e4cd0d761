// The candidate extractor: reading a page's image addresses, choosing from
// a srcset, structured data, hashes and duplicates; and whole collections
// from a TLS test site inside a network namespace of the test's own.
#include "ai/collect/candidate_extractor.h"
#include "ai/collect/remote_fetcher.h"
#include "ai/web_test_images.h"
#include "platform/clock.h"
#include "support/isolated_network.h"
#include "support/test_http_server.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <gtest/gtest.h>

#include <bit>

namespace quorvel::testing {
namespace {

const QUrl kBase(QStringLiteral("https://site.test/articles/page.html"));

// Turns addresses into strings, so a failed comparison prints readable text and the order is
// compared too.
QStringList texts(const QList<QUrl>& urls)
{
    QStringList result;
    for (const QUrl& url : urls)
        result.append(url.toString());
    return result;
}

TEST(CandidateExtractorReading, ChoosesTheLargestSrcsetEntry)
{
    // Widths and densities are weighed against each other, not by their bare numbers: 2x beats
    // 1200w. An entry without a descriptor ties with 1x, and on a tie the earlier entry wins, as
    // with the two 300w ones. An unreadable descriptor loses to 2x but does not spoil the rest of
    // the list. Blanks and tabs around entries are ignored, and a list without any address gives
    // no result.
    const struct {
        const char* srcset;
        std::optional<QString> expected;
    } cases[] = {
        { "a.jpg 480w, b.jpg 1200w", QStringLiteral("b.jpg") },
        { "a.jpg 2x, b.jpg 1200w", QStringLiteral("a.jpg") },
        { "a.jpg, b.jpg 1x", QStringLiteral("a.jpg") },
        { "\ta.jpg 300w ,b.jpg 300w", QStringLiteral("a.jpg") },
        { "a.jpg junk, b.jpg 2x", QStringLiteral("b.jpg") },
        { "", std::nullopt },
        { " , ,", std::nullopt },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(CandidateExtractor::largest(QString::fromLatin1(entry.srcset)), entry.expected) << entry.srcset;
}

TEST(CandidateExtractorReading, WalksStructuredDataWithinItsLimits)
{
    // Text that does not parse becomes an empty object here, so a typing slip in a test's JSON
    // shows up as an empty list.
    const auto images = [](const char* json) { return CandidateExtractor::jsonImages(QJsonDocument::fromJson(json).object()); };
    // Addresses are listed by key, in the order image, thumbnailUrl, contentUrl. In the contentUrl
    // list, plain strings and objects with a url are read; the object holding only another
    // contentUrl adds nothing, so "x" is missing.
    EXPECT_EQ(images(R"({"image":"a.jpg","thumbnailUrl":{"url":"b.jpg"},"contentUrl":[{"url":"c.jpg"},"d.jpg",{"contentUrl":"x"}]})"),
              (QStringList { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }));
    // Under image, an object's contentUrl is read as well as its url.
    EXPECT_EQ(images(R"({"image":{"contentUrl":"e.jpg"}})"), QStringList { "e.jpg" });
    // "@graph" nested down to depth 5 is read; depth 6 is not visited.
    QByteArray deep = R"({"image":"0.jpg")";
    // Each turn opens one more object inside the previous one and leaves it open.
    for (int depth = 1; depth <= 6; ++depth)
        deep += R"(,"@graph":{"image":")" + QByteArray::number(depth) + ".jpg\"";
    // Six braces close the nested graphs and the last one closes the outer object; with any other
    // number the text would not parse.
    deep += QByteArray(6, '}') + "}";
    EXPECT_EQ(images(deep.constData()), (QStringList { "0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg" }));
    // Past 24 addresses no further entry is visited.
    QJsonArray many;
    // Each entry adds one address, so 30 entries would give 30 results without the limit. The
    // array is passed as the top-level value, which is accepted as well as an object.
    for (int i = 0; i < 30; ++i)
        many.append(QJsonObject { { "image", QString::number(i) + ".jpg" } });
    EXPECT_EQ(CandidateExtractor::jsonImages(many).size(), 24);
}

// Makes a structured-data script whose JSON is exactly the given number of bytes, tags not
// counted. The 2 leaves room for the closing quote and brace: for /ld-kept.jpg the start takes 31
// bytes, so 499,966 letters of padding bring it to 499,999.
QByteArray ldScript(qsizetype bytes, const QString& image)
{
    QByteArray json = "{\"image\":\"" + image.toUtf8() + "\",\"pad\":\"";
    json += QByteArray(bytes - json.size() - 2, 'p') + "\"}";
    return "<script type=\"application/ld+json\">" + json + "</script>";
}

TEST(CandidateExtractorReading, ListsAPagesImagesInOrderWithoutNoise)
{
    // Each piece tests one rule. The two scripts lie one byte apart across the size limit: 499,999
    // bytes are read, 500,000 are not. A width of 100 beside a height of 800 drops narrow.jpg, but
    // "100px" is not taken as a number, so united.jpg stays. The lazy image is found through
    // data-src because its src is only an inline placeholder. The images after it are dropped for
    // a logo, icon or sprite in the path, an SVG ending in either case, a scheme other than the
    // web's, or a user name in the address.
    const QByteArray html = "<html><head><title>Page</title>"
                            "<meta property=\"og:image\" content=\"/share.jpg\">"
                            "<meta property=\"og:image:alt\" content=\"Share alt\">"
                            "<meta name=\"twitter:image\" content=\"https://cdn.test/twitter.jpg\">"
                            "<meta name=\"author\" content=\"Ada\"><meta property=\"og:site_name\" content=\"Site\">"
        + ldScript(499'999, QStringLiteral("/ld-kept.jpg")) + ldScript(500'000, QStringLiteral("/ld-skipped.jpg"))
        + "</head><body>"
          "<img src=\"/share.jpg\" alt=\"Inline alt\">"
          "<picture><source srcset=\"/p-480.jpg 480w, /p-1200.jpg 1200w\"><img src=\"/p-fallback.jpg\"></picture>"
          "<img src=\"/narrow.jpg\" width=\"100\" height=\"800\">"
          "<img src=\"/united.jpg\" width=\"100px\" height=\"800\">"
          "<img data-src=\"/lazy.jpg\" src=\"data:image/gif;base64,R0lGOD\">"
          "<img src=\"/Brand-Logo.png\"><img src=\"/drawing.SVG\"><img src=\"/favicon-32.png\"><img src=\"/static/icons/x.png\">"
          "<img src=\"/css/sprite.png\"><img src=\"ftp://site.test/x.jpg\"><img src=\"https://u:p@site.test/y.jpg\">"
          "</body></html>";
    const CandidateExtractor::Page page = CandidateExtractor::parse(html, kBase, 48);
    // Share images come first, then structured data, then the body in page order. The repeated
    // /share.jpg is listed once, in its first place. The picture gives its largest source and its
    // fallback, but not the 480w entry.
    EXPECT_EQ(texts(page.imageURLs), (QStringList { "https://site.test/share.jpg", "https://cdn.test/twitter.jpg",
                                          "https://site.test/ld-kept.jpg", "https://site.test/p-1200.jpg",
                                          "https://site.test/p-fallback.jpg", "https://site.test/united.jpg",
                                          "https://site.test/lazy.jpg" }));
    // The img element's alternative text replaces the share image's.
    EXPECT_EQ(page.alts.value(QStringLiteral("https://site.test/share.jpg")), QStringLiteral("Inline alt"));
    // The og:image:alt text also serves the twitter image, which has no text of its own and no img
    // element to replace it.
    EXPECT_EQ(page.alts.value(QStringLiteral("https://cdn.test/twitter.jpg")), QStringLiteral("Share alt"));
    // The body adds images beyond the declared ones, so the page is more than its metadata.
    EXPECT_FALSE(page.metaOnly);
    EXPECT_EQ(page.attribution, QStringLiteral("Ada \u00B7 Site"));
    EXPECT_EQ(page.metadata.title, QStringLiteral("Page"));

    // The 49th distinct address is not listed; only share images: metaOnly.
    QByteArray crowded = "<meta property=\"og:image\" content=\"/share.jpg\">";
    // Together with the share image this offers 61 addresses for 48 places.
    for (int i = 0; i < 60; ++i)
        crowded += "<img src=\"/i" + QByteArray::number(i) + ".jpg\">";
    const CandidateExtractor::Page full = CandidateExtractor::parse(crowded, kBase, 48);
    ASSERT_EQ(full.imageURLs.size(), 48);
    // The share image takes the first place, so the other 47 go to i0 up to i46.
    EXPECT_EQ(full.imageURLs.last().toString(), QStringLiteral("https://site.test/i46.jpg"));
    // The img element repeats the share image's address and so brings nothing new; the page still
    // counts as having only declared images.
    EXPECT_TRUE(CandidateExtractor::parse("<meta property=\"og:image\" content=\"/share.jpg\"><img src=\"/share.jpg\">", kBase, 48).metaOnly);
}

// Makes a square image candidate for the dedupe test. A null sha leaves the content hash absent,
// not empty. The address is made from the width, so candidates of different widths also have
// different addresses.
StagedCandidate image(const char* sha, std::optional<std::uint64_t> hash, double width, const QString& id = QString())
{
    StagedCandidate candidate;
    candidate.id = id;
    candidate.kind = StagedCandidate::Kind::Image;
    if (sha)
        candidate.sha256 = QString::fromLatin1(sha);
    candidate.dhash = hash;
    candidate.pixelSize = QSizeF(width, width);
    candidate.imageURL = QStringLiteral("https://site.test/%1.jpg").arg(width);
    return candidate;
}

TEST(CandidateExtractorHashes, HashesTellLookAlikesFromDifferentImages)
{
    const QByteArray first = blocksPng(800, 600, 1);
    // The same picture at half the size and encoded again, so its bytes differ while its look
    // stays nearly the same.
    const QByteArray scaled = encoded(blocksImage(800, 600, 1).scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QByteArray other = blocksPng(800, 600, 2);
    const auto a = CandidateExtractor::dhash(first);
    const auto b = CandidateExtractor::dhash(scaled);
    const auto c = CandidateExtractor::dhash(other);
    // All three must exist before they are dereferenced below.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(CandidateExtractor::dhash(first), a);
    // The look-alike bound is fewer than 7 differing bits out of 64: the scaled copy must fall
    // under it and the other picture must reach it.
    EXPECT_LT(std::popcount(*a ^ *b), 7);
    EXPECT_GE(std::popcount(*a ^ *c), 7);
    EXPECT_FALSE(CandidateExtractor::dhash("not an image"));
    EXPECT_EQ(CandidateExtractor::sha256("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // The longer edge is brought to 384 and the shape is kept: 1600 x 400 scaled by 0.24 is 384 x
    // 96.
    const std::optional<QByteArray> thumbnail = CandidateExtractor::thumbnail(blocksPng(1600, 400, 3), 384);
    ASSERT_TRUE(thumbnail);
    QBuffer buffer;
    buffer.setData(*thumbnail);
    QImageReader reader(&buffer);
    // The thumbnail is a JPEG although its source is a PNG.
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(384, 96));
}

TEST(CandidateExtractorHashes, DedupeKeepsTheLargerLookAlikeInThePlaceOfTheFirst)
{
    // Two links without any hash, one at each end of the images, show that links pass through and
    // keep their places.
    StagedCandidate link;
    link.kind = StagedCandidate::Kind::Link;
    StagedCandidate secondLink = link;
    secondLink.pageURL = QStringLiteral("https://other.test/");
    // Nine candidates go in and six come out. The 900 wide image replaces the 400 wide one, the
    // 1200 wide one replaces that in turn, and the 100 wide one is dropped in favour of "bb". The
    // two base hashes differ in all 64 bits, so those groups never meet.
    const QList<StagedCandidate> result = CandidateExtractor::dedupe({
        link,
        image("aa", 0x0F0F0F0F0F0F0F0Full, 400, QStringLiteral("first")),
        image("bb", 0xF0F0F0F0F0F0F0F0ull, 300),
        image("aa", 0x0F0F0F0F0F0F0F0Full, 900),          // same content, larger: replaces "first"
        image("cc", 0x0F0F0F0F0F0F0F3Full, 1200),          // 2 bits from "first": larger, replaces it again
        image("dd", 0xF0F0F0F0F0F0F0F1ull, 100),          // 1 bit from the second: smaller, dropped
        secondLink,
        // No content hash on either side: not the same by a missing hash.
        image(nullptr, std::nullopt, 50),
        image(nullptr, std::nullopt, 60),
    });
    ASSERT_EQ(result.size(), 6);
    EXPECT_EQ(result[0].kind, StagedCandidate::Kind::Link);
    // The winner takes over the place and the id of the first candidate, so an id given out
    // earlier stays valid; only the content, here "cc" at 1200, changes.
    EXPECT_EQ(result[1].id, QStringLiteral("first"));
    EXPECT_EQ(result[1].sha256, QStringLiteral("cc"));
    EXPECT_EQ(result[1].pixelSize.width(), 1200);
    EXPECT_EQ(result[2].sha256, QStringLiteral("bb"));
    EXPECT_EQ(result[3].pageURL, QStringLiteral("https://other.test/"));
    // Two absent hashes do not count as equal, so both images stay.
    EXPECT_EQ(result[4].pixelSize.width(), 50);
    EXPECT_EQ(result[5].pixelSize.width(), 60);
}

// A site of pages and images on the documentation address.
class CandidateExtractorSite : public ::testing::Test {
protected:
    // Each test starts with `if (!start()) return;`: in the calling process
    // it has run in the isolated network instead.
    bool start()
    {
        // False in the calling process, where the test body must return at once: the server and
        // fetcher are not created there.
        if (!insideIsolatedNetwork())
            return false;
        // The server comes first, because the fetcher's options need its certificate file.
        site_ = std::make_unique<TestHttpServer>([this](const TestHttpServer::Request& request) { return answer(request); }, true,
                                                 kIsolatedPublicAddress, QStringList { QStringLiteral("site.test") });
        RemoteFetcher::Options options;
        options.caBundle = site_->caFile();
        // The same clock as in collect(), so a deadline worked out there means the same to the
        // fetcher.
        options.clock = clock_;
        // Only site.test has an address; a page that names another host leads to no connection.
        options.resolver = [](const QString& host) { return host == u"site.test" ? QStringList { kIsolatedPublicAddress } : QStringList(); };
        fetcher_ = std::make_unique<RemoteFetcher>(options);
        return true;
    }

    // Publishes a body under a path, or replaces the one already there. Call it before the
    // collect() that needs it.
    void serve(const QByteArray& path, const QByteArray& body, const QByteArray& type)
    {
        const QMutexLocker lock(&mutex_);
        files_.insert(path, { body, type });
    }

    TestHttpServer::Reply answer(const TestHttpServer::Request& request)
    {
        // Held while reading files_, since serve() changes the same table under this lock.
        const QMutexLocker lock(&mutex_);
        const QByteArray path = request.path;
        // A path not served gives 404, so a misspelt image path in a test simply yields no
        // candidate.
        if (!files_.contains(path))
            return TestHttpServer::text(404, "missing");
        return TestHttpServer::text(200, files_.value(path).first, files_.value(path).second);
    }

    QUrl at(const QString& path) const { return site_->urlAt(QStringLiteral("site.test"), path); }

    // Counts since the server started, not since the last collect(), so a test that collects twice
    // compares running totals.
    int requestsFor(const QByteArray& prefix) const
    {
        int count = 0;
        for (const TestHttpServer::Request& request : site_->requests())
            count += request.path.startsWith(prefix) ? 1 : 0;
        return count;
    }

    // The time left is turned into an absolute deadline on the fixture's clock. By default an
    // image needs edges of at least 320 pixels.
    QList<StagedCandidate> collect(const QString& path, int maxCandidates = 12, double minEdge = 320, double left = 25)
    {
        return CandidateExtractor::collect(at(path), *fetcher_, maxCandidates, minEdge, clock_->monotonicSeconds() + left);
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<TestHttpServer> site_;
    std::unique_ptr<RemoteFetcher> fetcher_;
    // Guards files_, which serve() fills and answer() reads.
    QMutex mutex_;
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> files_;
};

TEST_F(CandidateExtractorSite, APageGivesItsLinkAndItsDistinctLargeImages)
{
    if (!start())
        return;
    // Names seven images and an icon. Of the images, share, one, two and three should come
    // through; small.png is under the smallest edge, and the logo and the icon are ruled out by
    // their addresses.
    serve("/page.html",
          "<html><head><title>Test page</title><meta property=\"og:image\" content=\"/img/share.png\">"
          "<meta property=\"og:site_name\" content=\"Test Site\"><link rel=\"icon\" href=\"/favicon.png\"></head><body>"
          "<img src=\"/img/one.png\" alt=\"First\"><img src=\"/img/two.png\"><img src=\"/img/three.png\">"
          "<img src=\"/img/small.png\"><img src=\"/img/logo.png\"><img src=\"/icons/icon.png\">"
          "</body></html>",
          "text/html; charset=utf-8");
    // Each picture is made with a different last argument, so that they are not merged as
    // look-alikes.
    serve("/img/share.png", blocksPng(800, 600, 10), "image/png");
    serve("/img/one.png", blocksPng(800, 600, 11), "image/png");
    serve("/img/two.png", blocksPng(800, 600, 12), "image/png");
    serve("/img/three.png", blocksPng(800, 600, 13), "image/png");
    serve("/img/small.png", blocksPng(200, 150, 14), "image/png");
    serve("/img/logo.png", blocksPng(800, 600, 15), "image/png");
    serve("/icons/icon.png", blocksPng(800, 600, 16), "image/png");
    serve("/favicon.png", blocksPng(32, 32, 17), "image/png");

    const QList<StagedCandidate> candidates = collect(QStringLiteral("/page.html"));
    // The link and four images. Stops here on another count, since the entries are indexed below.
    ASSERT_EQ(candidates.size(), 5);
    const StagedCandidate& link = candidates[0];
    EXPECT_EQ(link.kind, StagedCandidate::Kind::Link);
    EXPECT_EQ(link.pageURL, at(QStringLiteral("/page.html")).toString());
    EXPECT_EQ(link.title, QStringLiteral("Test page"));
    EXPECT_EQ(link.siteName, QStringLiteral("Test Site"));
    EXPECT_EQ(link.imageURL, at(QStringLiteral("/img/share.png")).toString()); // the preview is the share image
    EXPECT_EQ(link.pixelSize, QSizeF(800, 600));
    // The icon is kept byte for byte as served, not encoded again.
    EXPECT_EQ(link.faviconData, blocksPng(32, 32, 17));
    EXPECT_FALSE(link.sha256);
    // This page has images of its own, so the link carries no remark; the page without images
    // further down gets one.
    EXPECT_FALSE(link.note);
    QStringList images;
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i].kind, StagedCandidate::Kind::Image);
        EXPECT_EQ(candidates[i].pageURL, link.pageURL);
        EXPECT_EQ(candidates[i].attribution, QStringLiteral("Test Site"));
        EXPECT_TRUE(candidates[i].thumbnail && candidates[i].dhash && candidates[i].sha256);
        // Keeps only the file name after the last slash, since the rest of the address depends on
        // the test server.
        images.append(candidates[i].imageURL.value_or(QString()).section(u'/', -1));
    }
    EXPECT_EQ(images, (QStringList { "share.png", "one.png", "two.png", "three.png" }));
    // Index 0 is the link and 1 the share image, so one.png with its alternative text is at 2.
    EXPECT_EQ(candidates[2].alt, QStringLiteral("First"));
    // Both were refused by address alone, before any request was made.
    EXPECT_EQ(requestsFor("/img/logo"), 0);
    EXPECT_EQ(requestsFor("/icons/"), 0);
}

TEST_F(CandidateExtractorSite, AFaviconThatIsNotAnImageIsDropped)
{
    if (!start())
        return;
    serve("/page.html", "<html><head><title>T</title><link rel=\"icon\" href=\"/favicon.ico\"></head><body></body></html>", "text/html");
    // Declared as an icon but holding HTML, so only a look at the content can reject it.
    serve("/favicon.ico", "<html>not an icon</html>", "image/x-icon");
    const QList<StagedCandidate> candidates = collect(QStringLiteral("/page.html"));
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_FALSE(candidates[0].faviconData);
    EXPECT_EQ(candidates[0].pixelSize, QSizeF(0, 0)); // a link without a picture has no size, not -1 x -1
    // The page offers no picture at all, which the link says in its note.
    EXPECT_EQ(candidates[0].note, CandidateExtractor::kMetaOnlyNote);
    // The icon was fetched once, so it was dropped for its content and not for its address.
    EXPECT_EQ(requestsFor("/favicon.ico"), 1);
}

TEST_F(CandidateExtractorSite, ClassifiesAnAddressByWhatItServes)
{
    if (!start())
        return;
    // Type, ending and content disagree in several of these. The blob is an image despite its
    // general type, fake.png is refused despite its image type, and the untyped answer is still
    // read as a page.
    serve("/tiny.png", blocksPng(40, 30, 1), "image/png");
    serve("/blob", blocksPng(500, 400, 2), "application/octet-stream");
    serve("/doc.pdf", "%PDF-1.4 not really", "application/pdf");
    serve("/fake.png", "<html><title>x</title></html>", "image/png");
    serve("/untyped", "<html><title>Untyped</title></html>", "");
    const QList<StagedCandidate> tiny = collect(QStringLiteral("/tiny.png"));
    ASSERT_EQ(tiny.size(), 1); // no smallest-edge test for an image address
    EXPECT_EQ(tiny[0].kind, StagedCandidate::Kind::Image);
    // The address was the image itself, so there is no page to name and no link candidate beside
    // it.
    EXPECT_FALSE(tiny[0].pageURL);
    EXPECT_EQ(tiny[0].imageURL, at(QStringLiteral("/tiny.png")).toString());
    EXPECT_EQ(tiny[0].pixelSize, QSizeF(40, 30));
    // value(0) gives a default candidate for an empty list, so a miss fails the comparison instead
    // of reading past the end.
    EXPECT_EQ(collect(QStringLiteral("/blob")).value(0).pixelSize, QSizeF(500, 400));
    for (const char* path : { "/doc.pdf", "/fake.png" }) {
        try {
            collect(QString::fromLatin1(path));
            // Reached only when collect() returned without throwing, which would mean the address
            // was accepted.
            ADD_FAILURE() << path;
        } catch (const RemoteFetchError& error) {
            EXPECT_EQ(error.code, QStringLiteral("UNSUPPORTED_MEDIA")) << path;
            EXPECT_EQ(error.message, QStringLiteral("The URL is not a supported image or web page.")) << path;
        }
    }
    const QList<StagedCandidate> untyped = collect(QStringLiteral("/untyped"));
    ASSERT_EQ(untyped.size(), 1);
    EXPECT_EQ(untyped[0].title, QStringLiteral("Untyped"));
}

TEST_F(CandidateExtractorSite, BoundsTheImagesTriedAndRespectsTheDeadline)
{
    if (!start())
        return;
    QByteArray html = "<html><head><title>Many</title></head><body>";
    // Ten images, all over the smallest edge and each made with its own number, so neither size
    // nor likeness thins them out.
    for (int i = 0; i < 10; ++i) {
        html += "<img src=\"/img/" + QByteArray::number(i) + ".png\">";
        serve("/img/" + QByteArray::number(i) + ".png", blocksPng(400, 400, quint32(100 + i)), "image/png");
    }
    serve("/many.html", html + "</body></html>", "text/html");
    const QList<StagedCandidate> two = collect(QStringLiteral("/many.html"), 2);
    // The link does not count towards the limit of 2 images.
    EXPECT_EQ(two.size(), 3);
    // Six of the ten images were requested to fill two places; the other four were never asked
    // for.
    EXPECT_EQ(requestsFor("/img/"), 6);

    // With a second or less left, no image fetch starts.
    const QList<StagedCandidate> late = collect(QStringLiteral("/many.html"), 12, 320, 0.5);
    // The page itself is still read in the half second left, so its link remains.
    EXPECT_EQ(late.size(), 1);
    // Still the total from the first collection: the late one added no image request.
    EXPECT_EQ(requestsFor("/img/"), 6);
    // Images under the smallest edge are left out silently.
    EXPECT_EQ(collect(QStringLiteral("/many.html"), 12, 500).size(), 1);
}

} // namespace
} // namespace quorvel::testing
