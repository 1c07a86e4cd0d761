// quorvel_add_references from the web: staged candidates, inline image
// addresses, duplicates and the inline budget, against a TLS site inside a
// network namespace of the test's own.
#include "ai/ai_write_fixture.h"
#include "ai/collect/remote_fetcher.h"
#include "ai/web_test_images.h"
#include "support/isolated_network.h"
#include "support/test_http_server.h"

#include <QMutex>

namespace quorvel::testing {
namespace {

// Runs the adding tool against a small TLS site that the fixture serves itself. start() comes
// first in a test: it installs the tools, starts the site and gives the writer a fetcher that can
// reach that site alone. Outside the isolated network it returns false and the test ends early.
// After that, serve() decides what a path returns, at() gives its address, and add() sends items
// to boardA under a fresh key.
class AddFromWeb : public AIWriteFixture {
protected:
    bool start()
    {
        if (!insideIsolatedNetwork())
            return false;
        writer->installAddingTools();
        // Answers from files_ and gives 404 for a path that isn't in it, which the budget test
        // uses for its missing images. The lock is there because the handler reads the table that
        // serve() writes.
        site_ = std::make_unique<TestHttpServer>(
            [this](const TestHttpServer::Request& request) {
                const QMutexLocker lock(&mutex_);
                if (!files_.contains(request.path))
                    return TestHttpServer::text(404, "missing");
                return TestHttpServer::text(200, files_.value(request.path).first, files_.value(request.path).second);
            },
            true, kIsolatedPublicAddress, QStringList{QStringLiteral("site.test")});
        RemoteFetcher::Options options;
        // The site's certificate comes from its own authority, so the fetcher has to be told to
        // accept that one, or the TLS connection would fail.
        options.caBundle = site_->caFile();
        // Only site.test resolves. For another host the list is empty, so a stray address in a
        // test can't lead outside.
        options.resolver = [](const QString& host) { return host == u"site.test" ? QStringList{kIsolatedPublicAddress} : QStringList(); };
        writer->setFetcher(std::make_shared<RemoteFetcher>(options));
        // The page names the picture by a relative path, so collecting the page must resolve it
        // against the page's address to find the image served next.
        serve("/page.html", "<html><head><title>Page</title></head><body><img src=\"/photo.png\"></body></html>", "text/html");
        serve("/photo.png", blocksPng(800, 600, 1), "image/png");
        return true;
    }

    void serve(const QByteArray& path, const QByteArray& body, const QByteArray& type)
    {
        const QMutexLocker lock(&mutex_);
        files_.insert(path, {body, type});
    }

    QString at(const QString& path) const { return site_->urlAt(QStringLiteral("site.test"), path).toString(); }

    // The counter makes the keys w1, w2 and so on, so that a second call in a test is a new
    // request. Sending the same address again then really tests the duplicate check and not the
    // retry handling.
    QuorvelMCPResponse add(JsonArray items, JsonObject more = {})
    {
        more.insert_or_assign(QStringLiteral("board_id"), uuidText(boardA.id));
        more.insert_or_assign(QStringLiteral("request_key"), QStringLiteral("w%1").arg(++calls));
        more.insert_or_assign(QStringLiteral("items"), std::move(items));
        return run(request(QStringLiteral("quorvel_add_references"), more));
    }

    static JsonObject skipEntry(const QString& item, const QString& code, const QString& reason)
    {
        return JsonObject{{QStringLiteral("item"), item}, {QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}};
    }

    std::unique_ptr<TestHttpServer> site_;
    QMutex mutex_;
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> files_;
    int calls = 0;
};

// Follows one picture through three calls: added from a collected page, refused when its own
// address is given, and added again once duplicates are allowed.
TEST_F(AddFromWeb, AStagedImageIsAddedAndTheSameImageByAddressIsADuplicate)
{
    if (!start())
        return;
    const QuorvelMCPResponse collected = run(request(QStringLiteral("quorvel_collect_from_url"),
                                                     JsonObject{{QStringLiteral("urls"), JsonArray{at(QStringLiteral("/page.html"))}}}));
    QString imageID;
    // The page may yield candidates of several kinds, and the one of kind image supplies the id
    // for the next call.
    for (const JsonValue& candidate : collected.payload.at(QStringLiteral("candidates")).toArray()) {
        if (candidate[QStringLiteral("kind")].toString() == u"image")
            imageID = candidate[QStringLiteral("candidate_id")].toString();
    }
    ASSERT_FALSE(imageID.isEmpty()) << JsonValue(collected.payload).serialize().toStdString();

    // The second id has the form of a candidate but was never handed out. It is reported as
    // expired while the real one is still added.
    const QuorvelMCPResponse staged = add(JsonArray{JsonObject{{QStringLiteral("candidate_id"), imageID}, {QStringLiteral("section"), QStringLiteral("Photos")}},
                                                    JsonObject{{QStringLiteral("candidate_id"), QStringLiteral("stg_0000000000000000_1")}}});
    ASSERT_EQ(replyStatus(staged), u"ok") << JsonValue(staged.payload).serialize().toStdString();
    EXPECT_EQ(staged.payload.at(QStringLiteral("created_count")).toInteger(), 1);
    EXPECT_EQ(staged.payload.at(QStringLiteral("processing")).toInteger(), 1);
    EXPECT_EQ(staged.payload.at(QStringLiteral("skipped")),
              JsonValue(JsonArray{skipEntry(QStringLiteral("#1"), QStringLiteral("STAGING_EXPIRED"),
                                            QStringLiteral("Unknown or expired candidate_id. Collect the URL again."))}));

    const JsonObject byAddress{{QStringLiteral("image_url"), at(QStringLiteral("/photo.png"))}, {QStringLiteral("section"), QStringLiteral("Photos")}};
    const QuorvelMCPResponse duplicate = add(JsonArray{byAddress});
    // With its only item skipped, the call reports nothing_added and not ok, so an assistant can
    // tell it from a success.
    EXPECT_EQ(replyStatus(duplicate), u"nothing_added");
    EXPECT_EQ(duplicate.payload.at(QStringLiteral("skipped")),
              JsonValue(JsonArray{skipEntry(QStringLiteral("#0"), QStringLiteral("DUPLICATE"),
                                            QStringLiteral("Already on \u201CAlpha\u201D. Pass allow_duplicates: true to add it again."))}));
    const QuorvelMCPResponse again = add(JsonArray{byAddress}, {{QStringLiteral("allow_duplicates"), true}});
    EXPECT_EQ(again.payload.at(QStringLiteral("created_count")).toInteger(), 1);
    int images = 0;
    for (const CanvasElement& element : elementsOf(boardA))
        images += element.kind.imageAsset() ? 1 : 0;
    // One image from the staged candidate and one from the repeat with allow_duplicates. The
    // refused call in between left nothing behind.
    EXPECT_EQ(images, 2);
}

// Next to image_url, page_url isn't a second source but a note of where the picture was found, so
// the item isn't refused for having two. A value that isn't http or https is left out with a
// warning, and the image is added all the same.
TEST_F(AddFromWeb, PageAddressesBesideAnImageAreRecordedOnlyWhenTheyAreWebAddresses)
{
    if (!start())
        return;
    // Both items name the same picture, so duplicates are allowed in order to end up with two
    // elements to compare.
    const QuorvelMCPResponse reply = add(JsonArray{
        JsonObject{{QStringLiteral("image_url"), at(QStringLiteral("/photo.png"))}, {QStringLiteral("page_url"), QStringLiteral("javascript:alert(1)")}},
        JsonObject{{QStringLiteral("image_url"), at(QStringLiteral("/photo.png"))}, {QStringLiteral("page_url"), at(QStringLiteral("/page.html"))}}},
        {{QStringLiteral("allow_duplicates"), true}});
    ASSERT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 2) << JsonValue(reply.payload).serialize().toStdString();
    EXPECT_EQ(reply.payload.at(QStringLiteral("warnings")).toArray().at(0).toString(),
              QStringLiteral("#0: page_url is not an http(s) URL and was not recorded."));
    QStringList pages;
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (element.kind.imageAsset())
            pages.append(element.provenance->fetchedFrom.value_or(QStringLiteral("none")));
    }
    // Makes the comparison independent of board order. The web address sorts before "none".
    pages.sort();
    EXPECT_EQ(pages, (QStringList{at(QStringLiteral("/page.html")), QStringLiteral("none")}));
}

// Thirteen image addresses are one more than a call may fetch. #0 to #11 are tried, and #12 is
// refused for the budget without regard to whether it exists. The note at #13 needs no fetch and
// is added.
TEST_F(AddFromWeb, TheThirteenthInlineAddressIsOverBudget)
{
    if (!start())
        return;
    JsonArray items;
    for (int i = 0; i < 13; ++i)
        items.emplace_back(JsonObject{{QStringLiteral("image_url"), at(QStringLiteral("/missing-%1.png").arg(i))}});
    items.emplace_back(JsonObject{{QStringLiteral("note_text"), QStringLiteral("still added")}});
    const QuorvelMCPResponse reply = add(items);
    const JsonArray skipped = reply.payload.at(QStringLiteral("skipped")).toArray();
    ASSERT_EQ(skipped.size(), 13u) << JsonValue(reply.payload).serialize().toStdString();
    // The site has no such file, so an address within the budget fails with NOT_FOUND, unlike the
    // thirteenth.
    EXPECT_EQ(skipped[0][QStringLiteral("code")].toString(), u"NOT_FOUND");
    EXPECT_EQ(JsonValue(skipped[12]), JsonValue(skipEntry(QStringLiteral("#12"), QStringLiteral("BUDGET_EXCEEDED"),
                                                          QStringLiteral("At most 12 inline URLs per call; use quorvel_collect_from_url for more."))));
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 1);
}

} // namespace
} // namespace quorvel::testing
