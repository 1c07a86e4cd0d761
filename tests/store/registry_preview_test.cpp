#include "store/registry_test_fixture.h"

#include "document/link_card_data.h"
#include "store/board_notifications.h"

#include <QMutex>
#include <QSemaphore>

#include <atomic>

namespace quorvel::testing {
namespace {

// What the metadata engine would have stored for a board, changed by the
// test between refreshes. The reads run on the store's thread.
struct ScriptedPreviews {
    QMutex mutex;
    QList<LinkPreviewItem> previews;
    QList<FailedLink> failures;
    std::atomic<int> failureReads{0};
    QSemaphore* gate = nullptr; // when set, the first read waits for it

    LinkPreviewReader reader()
    {
        return {
            [this](BoardStore&) {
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
    return *document.elements().first().kind.linkData();
}

class RegistryPreviewTest : public RegistryFixture {
protected:
    RegistryPreviewTest()
    {
        registry->setLinkPreviewReader(script.reader());
        link = CanvasElement(QPointF(0, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(url)));
        board = createBoardWith({link});
    }

    // Opens the board and waits for the refresh that opening starts.
    BoardSessionRegistry::DocumentPtr openAndRefresh()
    {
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
            return script.failureReads > readsBefore && !registry->isRefreshingPreviews(board.id);
        }));
    }

    void setPreview(const QString& signature, const QString& title, const QUrl& at)
    {
        const QMutexLocker lock(&script.mutex);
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
    EXPECT_EQ(cardOf(*document).state, LinkPreviewState::Failed);
}

TEST_F(RegistryPreviewTest, CardWhoseAddressChangedIsLeftAlone)
{
    const QUrl stale(QStringLiteral("https://example.com/old"));
    setPreview(QStringLiteral("sig-1"), QStringLiteral("Stale"), stale);
    {
        const QMutexLocker lock(&script.mutex);
        script.failures = {FailedLink{link.id, stale}};
    }
    const auto document = openAndRefresh();
    EXPECT_EQ(cardOf(*document).state, LinkPreviewState::Ready); // as restored
    EXPECT_NE(cardOf(*document).title, QStringLiteral("Stale"));
}

TEST_F(RegistryPreviewTest, RefreshThatFindsTheBoardRemovedAppliesNothing)
{
    const auto document = openAndRefresh();
    setPreview(QStringLiteral("sig-1"), QStringLiteral("Late"), url);
    QSemaphore gate;
    script.gate = &gate;
    const auto store = registry->store(board.id);
    BoardNotifications::postMetadataChanged(board.id);
    ASSERT_TRUE(processEventsUntil([&] { return registry->isRefreshingPreviews(board.id); }));

    registry->remove(board.id);
    EXPECT_FALSE(registry->isRefreshingPreviews(board.id));
    gate.release();
    // Once the store has answered and the main thread has taken the answer,
    // nothing has reached the document.
    awaitResult(store->run([](BoardStore&) {}));
    bool drained = false;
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

    const int reads = script.failureReads;
    registry->endReferenceMutation({board.id});
    waitForRefresh(reads);
    EXPECT_EQ(cardOf(*document).title, QStringLiteral("Leased"));
}

} // namespace
} // namespace quorvel::testing
