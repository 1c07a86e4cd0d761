// A finished metadata job brings the search index only the elements that
// show its source: the open board is not projected again as a whole.
#include "search_test_support.h"

#include "metadata/metadata_processors.h"
#include "search/index/reference_projection.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stands in for a built-in image processor: recognised words, at once.
class WordsProcessor : public MetadataProcessor {
public:
    explicit WordsProcessor(MetadataProcessorDescriptor descriptor)
        : descriptor_(std::move(descriptor))
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput&, const CancellationCheck&) override
    {
        MetadataOutput output;
        output.provenance = QStringLiteral("Words");
        MetadataField field;
        field.key = QStringLiteral("words");
        field.label = QStringLiteral("Words");
        field.value = QStringLiteral("harbour lantern");
        output.fields.push_back(field);
        return output;
    }

private:
    MetadataProcessorDescriptor descriptor_;
};

} // namespace

TEST(IndexMetadataDelta, FinishedJobsNameOnlyTheElementsOfTheirSource)
{
    QStringList ids;
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.kind != MetadataKind::Image)
            continue;
        ids.append(descriptor.id);
        MetadataProcessors::registerProcessor(std::make_shared<WordsProcessor>(descriptor));
    }
    struct Unregister {
        QStringList ids;
        ~Unregister()
        {
            for (const QString& id : std::as_const(ids))
                MetadataProcessors::unregisterProcessor(id);
        }
    } unregister{ids};

    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Pictures"));
    const CanvasElement red = image(qRgb(200, 10, 10));
    const CanvasElement blue = image(qRgb(10, 10, 200), 300);
    const CanvasElement words = note(QStringLiteral("a note"), 600);
    ws.write(board, {red, blue, words}, true);
    const std::shared_ptr<BoardStore> store = ws.stores.value(board.id);
    const qint64 before = store->workingRevision();

    store->metadataAction({red.id}, std::nullopt, QStringLiteral("cancel"));
    store->metadataAction({blue.id, words.id}, std::nullopt, QStringLiteral("cancel"));
    const qint64 afterActions = store->workingRevision();
    store->metadataAction({red.id}, std::nullopt, QStringLiteral("resume"));
    store->startMetadata();
    const auto unfinished = [&] {
        return store->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state IN ('queued','running','retryWaiting')"))
                .toLongLong();
        });
    };
    ASSERT_TRUE(processEventsUntil([&] { return unfinished() == 0 && !store->metadataWorkerRunning(); }, std::chrono::seconds(20)));
    ASSERT_GT(store->workingRevision(), afterActions + 1);

    // The user's actions are not traced to elements: a span over them is
    // projected in full.
    EXPECT_FALSE(ReferenceProjection::changedSince(*store, before));
    // The jobs that ran after them are: only the red picture's source.
    const auto delta = ReferenceProjection::changedSince(*store, afterActions + 1);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->ids, QSet<QUuid>{red.id});
    const QList<ReferenceRecord> records = ReferenceProjection::deltaRecords(*delta, board, QString());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().elementID, red.id);
}
