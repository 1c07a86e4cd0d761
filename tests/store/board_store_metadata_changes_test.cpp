// What a finished metadata job costs the board: its save replaces only the
// package's database, readers of the metadata items get the changed
// elements' items only, and its announcement waits for the next turn of a
// few a second.
#include "store_test_support.h"

#include "metadata/metadata_processors.h"
#include "metadata/metadata_queue.h"
#include "platform/database.h"
#include "store/board_database.h"
#include "store/board_notifications.h"
#include "store/board_package.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QThread>

#include <atomic>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stands in for a built-in image processor: a fixed field, at once or when
// the test lets go.
class QuickProcessor : public MetadataProcessor {
public:
    QuickProcessor(MetadataProcessorDescriptor descriptor, std::shared_ptr<std::atomic<bool>> held)
        : descriptor_(std::move(descriptor))
        , held_(std::move(held))
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override
    {
        while (*held_) {
            throwIfCancelled(isCancelled);
            QThread::msleep(1);
        }
        MetadataOutput output;
        output.provenance = QStringLiteral("Quick");
        MetadataField field;
        field.key = QStringLiteral("source");
        field.label = QStringLiteral("Source");
        field.value = input.source.id;
        output.fields.push_back(field);
        return output;
    }

private:
    MetadataProcessorDescriptor descriptor_;
    std::shared_ptr<std::atomic<bool>> held_;
};

struct QuickImageProcessors {
    QStringList ids;
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
    QuickImageProcessors()
    {
        for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
            if (descriptor.kind != MetadataKind::Image)
                continue;
            ids.append(descriptor.id);
            MetadataProcessors::registerProcessor(std::make_shared<QuickProcessor>(descriptor, held));
        }
    }
    ~QuickImageProcessors()
    {
        for (const QString& id : std::as_const(ids))
            MetadataProcessors::unregisterProcessor(id);
    }
};

ino_t inodeOfPath(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

class BoardMetadataChanges : public ::testing::Test {
protected:
    QuickImageProcessors processors;
    StoreFixture fixture;
    std::vector<BoardStore::SaveStep> failAt; // steps that throw once each
    std::shared_ptr<BoardStore> store = fixture.open([this](BoardStore::SaveStep step) {
        const auto it = std::find(failAt.begin(), failAt.end(), step);
        if (it != failAt.end()) {
            failAt.erase(it);
            throw std::runtime_error("interrupted");
        }
    });
    CanvasElement first = imageElement(qRgb(200, 30, 30));
    CanvasElement second = imageElement(qRgb(30, 30, 200), 300);
    qint64 serial = 0;

    void SetUp() override
    {
        store->commit({first, second}, ++serial, fixture.actor);
        store->saveNow();
    }
    qint64 unfinishedJobs()
    {
        return store->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state NOT IN ('succeeded','failed','unavailable')"))
                .toLongLong();
        });
    }
    void analyse(bool started = false)
    {
        if (!started)
            store->startMetadata();
        ASSERT_TRUE(processEventsUntil([&] { return unfinishedJobs() == 0 && !store->metadataWorkerRunning(); },
                                       std::chrono::seconds(20)));
    }
    qint64 packageResults()
    {
        const auto queue = DatabaseQueue::open(fixture.packagePath + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
        const qint64 count = queue->read([](Database& db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_results")).toLongLong(); });
        queue->close();
        return count;
    }
};

} // namespace

TEST_F(BoardMetadataChanges, AResultsOnlySaveReplacesTheDatabaseAndLeavesTheAssetsAlone)
{
    const ino_t assets = inodeOfPath(fixture.packagePath + QStringLiteral("/assets"));
    const ino_t preview = inodeOfPath(fixture.packagePath + QStringLiteral("/preview.png"));
    analyse();
    store->saveNow();
    EXPECT_EQ(inodeOfPath(fixture.packagePath + QStringLiteral("/assets")), assets) << "no asset was linked again";
    EXPECT_EQ(inodeOfPath(fixture.packagePath + QStringLiteral("/preview.png")), preview);
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, store->workingRevision());
    EXPECT_FALSE(store->hasUnsavedChanges());
    EXPECT_EQ(packageResults(), 2 * processors.ids.size());
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));

    // A change of the elements stages the whole package again.
    first.position = QPointF(10, 10);
    store->commit({first, second}, ++serial, fixture.actor);
    store->saveNow();
    EXPECT_NE(inodeOfPath(fixture.packagePath + QStringLiteral("/assets")), assets);
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

TEST_F(BoardMetadataChanges, AResultsOnlySaveInterruptedAtAnyStepLeavesAValidPackageAndLosesNothing)
{
    analyse();
    const qint64 saved = BoardStore::manifest(fixture.packagePath).lastSavedRevision;
    for (const BoardStore::SaveStep step : {BoardStore::SaveStep::Staging, BoardStore::SaveStep::Vacuum, BoardStore::SaveStep::Link,
                                            BoardStore::SaveStep::Manifest, BoardStore::SaveStep::Validate, BoardStore::SaveStep::Swap}) {
        failAt = {step};
        EXPECT_ANY_THROW(store->saveNow()) << int(step);
        EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true)) << int(step);
        EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, saved) << int(step);
        EXPECT_TRUE(store->hasUnsavedChanges()) << int(step);
    }
    store->saveNow();
    EXPECT_EQ(packageResults(), 2 * processors.ids.size());
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    store.reset();
    const std::shared_ptr<BoardStore> reopened = fixture.open();
    EXPECT_EQ(reopened->metadataItems().size(), 2u);
}

TEST_F(BoardMetadataChanges, ItemChangesNameOnlyTheElementsWhoseJobsMoved)
{
    // Started with the first jobs held: starting binds every element.
    *processors.held = true;
    store->startMetadata();
    ASSERT_TRUE(processEventsUntil([&] { return store->database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='running'")).toLongLong(); }) >= 1; },
        std::chrono::seconds(20)));
    const BoardStore::MetadataItemChanges all = store->metadataItemsSince(std::nullopt);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.items.size(), 2u);
    *processors.held = false;
    analyse(true);
    const BoardStore::MetadataItemChanges part = store->metadataItemsSince(all.serial);
    ASSERT_FALSE(part.complete);
    EXPECT_EQ(part.elements, (QSet<QUuid>{first.id, second.id}));
    const std::vector<MetadataItem> everything = store->metadataItems();
    ASSERT_EQ(part.items.size(), everything.size());
    for (size_t index = 0; index < everything.size(); ++index) {
        EXPECT_EQ(part.items[index].id, everything[index].id);
        EXPECT_EQ(part.items[index].records.size(), everything[index].records.size());
    }
    // Nothing since: nothing to read.
    const BoardStore::MetadataItemChanges none = store->metadataItemsSince(part.serial);
    EXPECT_FALSE(none.complete);
    EXPECT_TRUE(none.elements.isEmpty());
    EXPECT_TRUE(none.items.empty());
    // A commit may move bindings between sources: everything again.
    first.position = QPointF(5, 5);
    store->commit({first, second}, ++serial, fixture.actor);
    EXPECT_TRUE(store->metadataItemsSince(part.serial).complete);
    // A serial this store never gave is answered in full.
    EXPECT_TRUE(store->metadataItemsSince(part.serial + 1000).complete);
}

TEST_F(BoardMetadataChanges, AnalysisIsAnnouncedAtMostTwiceASecondAndItsLastStateAlways)
{
    std::vector<qint64> unfinishedWhenAnnounced;
    const QMetaObject::Connection connection = QObject::connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged,
        &BoardNotifications::instance(), [&](const QUuid& board) {
            if (board == fixture.boardID)
                unfinishedWhenAnnounced.push_back(unfinishedJobs());
        });
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(connection); });
    const auto announced = [&] {
        QCoreApplication::processEvents();
        return unfinishedWhenAnnounced.size();
    };
    // The commit of the set-up was announced at once, some time ago.
    fixture.clock->advance(1);
    ASSERT_TRUE(processEventsUntil([&] { return announced() >= 1; }, std::chrono::seconds(20)));
    unfinishedWhenAnnounced.clear();

    // Every job of the analysis finishes while the clock stands still: the
    // first change is announced at once, the others wait for the interval.
    analyse();
    ASSERT_TRUE(processEventsUntil([&] { return announced() >= 1; }, std::chrono::seconds(20)));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(announced(), 1u);

    // Every announcement has each listener read the board (and the search
    // index write it): half a second on, nothing more.
    fixture.clock->advance(0.5);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(announced(), 1u);
    // Just before the interval ends nothing more; when it ends, the state
    // after the last job.
    fixture.clock->advance(BoardStore::kMetadataNoticeInterval * 0.9 - 0.5);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(announced(), 1u);
    fixture.clock->advance(BoardStore::kMetadataNoticeInterval * 0.1);
    ASSERT_TRUE(processEventsUntil([&] { return announced() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(unfinishedWhenAnnounced.back(), 0);

    // The user's own action is announced at once, within the interval.
    store->metadataAction({first.id}, std::nullopt, QStringLiteral("cancel"));
    ASSERT_TRUE(processEventsUntil([&] { return announced() >= 3; }, std::chrono::seconds(20)));
}
