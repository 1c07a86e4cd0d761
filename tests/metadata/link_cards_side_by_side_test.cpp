// The link cards of one board are fetched side by side: a hostile page (one
// that drips its bytes, or one built to defeat the nesting bound) holds one
// network permit, never the cards added after it. Runs the real registry,
// board store, worker and guarded fetch against a local server.
// The processors run for real here, as in the rest of this program.
#define QUORVEL_REGISTRY_RUNS_METADATA
#include "../store/registry_test_fixture.h"

#include "metadata/metadata_repository.h"
#include "platform/database.h"
#include "support/test_http_server.h"
#include "values/link_card_data.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <optional>

namespace quorvel::testing {
namespace {

class LinkCardsSideBySideTest : public RegistryFixture {
protected:
    LinkCardsSideBySideTest()
        : server([this](const TestHttpServer::Request& request) { return answer(request); })
    {
        server.admit();
        addedAt.start();
    }

    ~LinkCardsSideBySideTest() override { releaseDrip = true; }

    TestHttpServer::Reply answer(const TestHttpServer::Request& request)
    {
        if (request.path == "/drip") {
            ++dripping;
            TestHttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            reply.stream = [this](const std::function<bool(const QByteArray&)>& write) {
                if (!write("<html><head><title>Drip</title>"))
                    return;
                // A byte at a time, until the test is over.
                while (!releaseDrip && write(" "))
                    QThread::msleep(20);
                --dripping;
            };
            return reply;
        }
        if (request.path == "/bypass") {
            // A comment the parser ends at once, before markup nested far
            // deeper than the bound allows.
            QByteArray page = "<!-->";
            page += QByteArray("<div>").repeated(400'000);
            return TestHttpServer::text(200, page);
        }
        if (request.path == "/normal") {
            const QMutexLocker lock(&mutex);
            if (!normalRequestedAfter)
                normalRequestedAfter = addedAt.nsecsElapsed() / 1e9;
            return TestHttpServer::text(200, "<html><head><title>Normal page</title></head><body>Hello</body></html>");
        }
        return TestHttpServer::text(404, "");
    }

    static CanvasElement linkTo(const QUrl& url, double x)
    {
        return CanvasElement(QPointF(x, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(url)));
    }

    // Runs the event loop with the clock moving as the announcements' pace
    // needs, until `condition` holds.
    bool runUntil(const std::function<bool()>& condition)
    {
        for (int step = 0; step < 400; ++step) {
            if (processEventsUntil(condition, std::chrono::milliseconds(50)))
                return true;
            clock->advance(BoardStore::kMetadataNoticeInterval);
        }
        return condition();
    }

    QMutex mutex;
    QElapsedTimer addedAt;
    std::optional<double> normalRequestedAfter;
    std::atomic<int> dripping = 0;
    std::atomic<bool> releaseDrip = false;
    TestHttpServer server;
};

TEST_F(LinkCardsSideBySideTest, ANormalLinkIsFetchedWhileHostilePagesHoldTheirPermits)
{
    const CanvasElement drip = linkTo(server.url(QStringLiteral("/drip")), 0);
    const CanvasElement bypass = linkTo(server.url(QStringLiteral("/bypass")), 400);
    const BoardLocation board = createBoardWith({drip, bypass});
    const auto document = open(board);
    ASSERT_TRUE(runUntil([&] { return dripping > 0; })) << "the dripping page was never asked for";

    const CanvasElement normal = linkTo(server.url(QStringLiteral("/normal")), 800);
    QList<CanvasElement> elements = document->elements();
    elements.append(normal);
    {
        const QMutexLocker lock(&mutex);
        addedAt.restart();
    }
    document->setElements(elements);
    settle();

    const auto card = [&](const QUuid& id) {
        for (const CanvasElement& element : document->elements()) {
            if (element.id == id)
                return *element.kind.linkData();
        }
        return LinkCardData{};
    };
    ASSERT_TRUE(runUntil([&] { return card(normal.id).state == LinkPreviewState::Ready; }))
        << "the normal card waited for the hostile pages";
    EXPECT_EQ(card(normal.id).title, QStringLiteral("Normal page"));
    EXPECT_GT(dripping, 0) << "the dripping page is still being read while the normal card is ready";
    const auto store = registry->store(board.id);
    const QString dripSource = MetadataRepository::source(store->storedElements().value(drip.id)).id;
    EXPECT_EQ(store->database()->read([&](Database& db) {
        return db.scalar(QStringLiteral("SELECT state FROM metadata_jobs WHERE source_id=? AND processor='link.fetch'"), {dripSource}).toString();
    }), QStringLiteral("running"));
    {
        const QMutexLocker lock(&mutex);
        ASSERT_TRUE(normalRequestedAfter);
        RecordProperty("normal_requested_after_ms", static_cast<int>(*normalRequestedAfter * 1000));
        std::fprintf(stderr, "the normal page was requested %.3f s after it was added\n", *normalRequestedAfter);
    }
    releaseDrip = true;
}

} // namespace
} // namespace quorvel::testing
