/*
 * Checks how stored link previews reach the link cards of an open board. Opening a board, a
 * metadata notification or the end of a lease starts a refresh: the registry reads previews and
 * failures on the store's thread, and the results are applied to the document. The scripted tests
 * replace those reads with lists they change between refreshes, and note the read count before
 * triggering a refresh so that they can tell when it has run. The last test uses the registry's
 * own reader and writes fetch results into the board's database instead.
 */
#include "store/registry_test_fixture.h"

#include "values/link_card_data.h"
#include "store/board_notifications.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_output.h"
#include "platform/database.h"

#include <QMutex>
#include <QSemaphore>

#include <atomic>

namespace quorvel::testing {
namespace {

// What the metadata engine would have stored for a board, changed by the
// test between refreshes. The reads run on the store's thread.
struct ScriptedPreviews {
    // Guards both lists, which the test fills on its own thread while the store's thread may be
    // copying them.
    QMutex mutex;
    QList<LinkPreviewItem> previews;
    QList<FailedLink> failures;
    // Lets the test notice that a new refresh has read the script. It is atomic because the test
    // looks at it without taking the mutex.
    std::atomic<int> failureReads{0};
    QSemaphore* gate = nullptr; // when set, the first read waits for it

    LinkPreviewReader reader()
    {
        return {
            [this](BoardStore&) {
                // Waits before taking the mutex, so the test can still change the script while a
                // read is held back.
                if (gate)
                    gate->acquire();
                const QMutexLocker lock(&mutex);
                return previews;
            },
            [this](BoardStore&) {
                const QMutexLocker lock(&mutex);
                ++failureReads;
                return failures;
            },
        };
    }
};

LinkPreviewResult previewTitled(const QString& title)
{
    LinkPreviewResult preview;
    preview.title = title;
    preview.siteName = QStringLiteral("example.com");
    return preview;
}

const LinkCardData& cardOf(const CanvasDocument& document)
{
    // The fixture's board holds a single link, so the first element is the card under test.
    return *document.elements().first().kind.linkData();
}

class RegistryPreviewTest : public RegistryFixture {
protected:
    RegistryPreviewTest()
    {
        // Installed before any board is opened, because opening already starts a refresh that
        // reads through it.
        registry->setLinkPreviewReader(script.reader());
        link = CanvasElement(QPointF(0, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(url)));
        board = createBoardWith({link});
    }

    // Opens the board and waits for the refresh that opening starts.
    BoardSessionRegistry::DocumentPtr openAndRefresh()
    {
        // Taken before the open: the refresh may read the script while open() is still spinning
        // the event loop, and a count taken afterwards would wait for a read that has already
        // happened.
        const int reads = script.failureReads;
        auto document = open(board);
        waitForRefresh(reads);
        return document;
    }

    void refresh()
    {
        const int reads = script.failureReads;
        BoardNotifications::postMetadataChanged(board.id);
        waitForRefresh(reads);
    }

    void waitForRefresh(int readsBefore)
    {
        EXPECT_TRUE(processEventsUntil([&] {
            // Both conditions are needed. The flag alone is also false before the refresh has
            // begun, and the count alone rises before the results have been applied.
            return script.failureReads > readsBefore && !registry->isRefreshingPreviews(board.id);
        }));
    }

    void setPreview(const QString& signature, const QString& title, const QUrl& at)
    {
        const QMutexLocker lock(&script.mutex);
        // Replaces the whole list with one preview for the fixture's card. The address is passed
        // separately so that a test can offer a preview fetched for a different one.
        script.previews = {LinkPreviewItem{link.id, at, signature, previewTitled(title)}};
    }

    ScriptedPreviews script;
    QUrl url{QStringLiteral("https://example.com/page")};
    CanvasElement link;
    BoardLocation board;
};

TEST_F(RegistryPreviewTest, PreviewIsAppliedOncePerSignature)
{
    setPreview(QStringLiteral("sig-1"), QStringLiteral("First"), url);
    const auto document = openAndRefresh();
    EXPECT_EQ(cardOf(*document).title, QStringLiteral("First"));
    EXPECT_EQ(cardOf(*document).state, LinkPreviewState::Ready);

    int changes = 0;
    // Connected after the first preview has arrived, so it counts only what the repeated refresh
    // does. With the signature still sig-1 nothing may change; sig-2 below is taken as new.
    QObject::connect(document.get(), &CanvasDocument::elementsChanged, [&] { ++changes; });
    refresh();
    EXPECT_EQ(changes, 0);

    setPreview(QStringLiteral("sig-2"), QStringLiteral("Second"), url);
    refresh();
    EXPECT_EQ(cardOf(*document).title, QStringLiteral("Second"));
}

TEST_F(RegistryPreviewTest, FailedFetchMarksTheCardOnEveryRefresh)
{
    {
        const QMutexLocker lock(&script.mutex);
        script.failures = {FailedLink{link.id, url}};
    }
    const auto document = openAndRefresh();
    // A restored card starts out as Ready, so this state has to come from the scripted failure.
    EXPECT_EQ(cardOf(*document).state, LinkPreviewState::Failed);
}

TEST_F(RegistryPreviewTest, CardWhoseAddressChangedIsLeftAlone)
{
    const QUrl stale(QStringLiteral("https://example.com/old"));
    setPreview(QStringLiteral("sig-1"), QStringLiteral("Stale"), stale);
    {
        const QMutexLocker lock(&script.mutex);
        // Preview and failure both carry the card's id but the old address, so matching on the id
        // alone would wrongly change its title or state.
        script.failures = {FailedLink{link.id, stale}};
    }
    const auto document = openAndRefresh();
    EXPECT_EQ(cardOf(*document).state, LinkPreviewState::Ready); // as restored
    EXPECT_NE(cardOf(*document).title, QStringLiteral("Stale"));
}

TEST_F(RegistryPreviewTest, RefreshThatFindsTheBoardRemovedAppliesNothing)
{
    // Lets the opening's own refresh finish first, so that the gate holds back the one started by
    // the notification.
    const auto document = openAndRefresh();
    setPreview(QStringLiteral("sig-1"), QStringLiteral("Late"), url);
    QSemaphore gate;
    script.gate = &gate;
    // Kept by the test, since the store is still needed after the registry has removed the board.
    const auto store = registry->store(board.id);
    BoardNotifications::postMetadataChanged(board.id);
    ASSERT_TRUE(processEventsUntil([&] { return registry->isRefreshingPreviews(board.id); }));

    registry->remove(board.id);
    EXPECT_FALSE(registry->isRefreshingPreviews(board.id));
    // Released only after the removal, so the preview read finishes for a board the registry no
    // longer has.
    gate.release();
    // Once the store has answered and the main thread has taken the answer,
    // nothing has reached the document.
    awaitResult(store->run([](BoardStore&) {}));
    bool drained = false;
    // Posted after the store has finished its read, so it queues behind an answer already on its
    // way to the main thread. Checking the title without this step could pass merely because the
    // answer had not been handled yet.
    QMetaObject::invokeMethod(registry.get(), [&] { drained = true; }, Qt::QueuedConnection);
    processEventsUntil([&] { return drained; });
    EXPECT_NE(cardOf(*document).title, QStringLiteral("Late"));
    script.gate = nullptr;
}

TEST_F(RegistryPreviewTest, PreviewDuringALeaseIsAppliedWhenTheLeaseEnds)
{
    const auto document = openAndRefresh();
    awaitResult(registry->beginReferenceMutation({board}));

    // The locked document reverts the preview although its signature is kept.
    setPreview(QStringLiteral("sig-1"), QStringLiteral("Leased"), url);
    refresh();
    EXPECT_NE(cardOf(*document).title, QStringLiteral("Leased"));

    // Ending the lease starts a refresh by itself, without a notification, so the count has to be
    // taken before the call.
    const int reads = script.failureReads;
    registry->endReferenceMutation({board.id});
    waitForRefresh(reads);
    // The signature is still sig-1, as during the lease, so that earlier attempt must not count as
    // having applied the preview.
    EXPECT_EQ(cardOf(*document).title, QStringLiteral("Leased"));
}

// Without a reader of its own the registry reads what the board's metadata
// engine stored.
class RegistryStoredPreviewTest : public RegistryFixture {};

TEST_F(RegistryStoredPreviewTest, StoredFetchResultsAndFailuresReachTheCards)
{
    const QUrl address(QStringLiteral("https://example.com/page"));
    const QUrl broken(QStringLiteral("https://broken.example/"));
    const CanvasElement link(QPointF(0, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(address)));
    const CanvasElement failing(QPointF(400, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(broken)));
    const BoardLocation board = createBoardWith({link, failing});
    const auto document = open(board);
    const auto store = registry->store(board.id);
    // A notification while the opening's refresh runs would be dropped.
    ASSERT_TRUE(processEventsUntil([&] { return !registry->isRefreshingPreviews(board.id); }));

    MetadataOutput output;
    output.fields = {MetadataField{QStringLiteral("title"), QStringLiteral("Title"), QStringLiteral("Fetched"), std::nullopt, false}};
    const auto sourceOf = [&](const CanvasElement& element) {
        return MetadataRepository::source(store->storedElements().value(element.id)).id;
    };
    // Read before the write: the store's own turn cannot run while the test holds its database.
    const QString linkSource = sourceOf(link);
    const QString failingSourceID = sourceOf(failing);
    store->database()->write([&](Database& db) {
        MetadataRepository::storeOutput(output, linkSource, QStringLiteral("link.fetch"), QStringLiteral("sig"), db);
        // Marks the job as failed directly in its table, standing in for a page fetch that went
        // wrong.
        db.execute(QStringLiteral("UPDATE metadata_jobs SET state='failed' WHERE source_id=? AND processor='link.fetch'"),
                   {failingSourceID});
    });
    // The rows were written straight into the database, so the registry has to be told that there
    // is something to read.
    BoardNotifications::postMetadataChanged(board.id);

    const auto card = [&](const QUuid& id) {
        // Searches by id because this board has two cards. An unknown id yields a default card,
        // which lets the waiting condition fail quietly and try again.
        for (const CanvasElement& element : document->elements()) {
            if (element.id == id)
                return *element.kind.linkData();
        }
        return LinkCardData{};
    };
    EXPECT_TRUE(processEventsUntil([&] {
        return card(link.id).title == QStringLiteral("Fetched") && card(failing.id).state == LinkPreviewState::Failed;
    }));
    EXPECT_EQ(card(link.id).state, LinkPreviewState::Ready);

    // Retry on the failed card queues its page fetch again.
    const QString failingSource = sourceOf(failing);
    const auto fetchState = [&] {
        return store->database()->read([&](Database& db) {
            return db.scalar(QStringLiteral("SELECT state FROM metadata_jobs WHERE source_id=? AND processor='link.fetch'"),
                             {failingSource}).toString();
        });
    };
    // An UPDATE that matches no row raises no error, so this confirms that the job exists and is
    // failed before the retry.
    ASSERT_EQ(fetchState(), QStringLiteral("failed"));
    registry->retryLinkPreview(board.id, failing.id);
    // Waits only for the job to leave the failed state and does not depend on which state follows.
    EXPECT_TRUE(processEventsUntil([&] { return fetchState() != QStringLiteral("failed"); }));
}

} // namespace
} // namespace quorvel::testing
