// The board's side of the metadata engine: the worker switch, user actions on
// jobs, and reads of the job tables for the inspector and the AI context.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "metadata/metadata_queue.h"
#include "platform/dates.h"

namespace quorvel {

MetadataWorker& BoardStore::metadataWorker()
{
    if (!metadata_) {
        MetadataWorker::Host host;
        host.post = [weak = weak_from_this()](std::function<void()> work) {
            if (const std::shared_ptr<BoardStore> self = weak.lock())
                self->executor_.run([self, work = std::move(work)] { work(); });
        };
        host.database = [this] {
            if (!database_)
                throw PersistenceError::workspaceUnavailable();
            return database_;
        };
        host.assetDirectory = assetDirectory_;
        host.clock = clock_;
        host.elements = [this] { return previous_.values(); };
        host.didPublish = [this] { metadataDidPublish(); };
        host.notify = [this] { notifyMetadata(); };
        metadata_ = std::make_unique<MetadataWorker>(std::move(host));
    }
    return *metadata_;
}

void BoardStore::startMetadata()
{
    onExecutor([&] { metadataWorker().start(); });
}

void BoardStore::stopMetadata()
{
    onExecutor([&] {
        if (metadata_)
            metadata_->stop();
    });
}

bool BoardStore::metadataEnabled()
{
    return onExecutor([&] { return metadata_ && metadata_->enabled(); });
}

bool BoardStore::metadataWorkerRunning()
{
    return onExecutor([&] { return metadata_ && metadata_->running(); });
}

std::optional<QString> BoardStore::metadataWorkerError()
{
    return onExecutor([&] { return metadata_ ? metadata_->workerError() : std::nullopt; });
}

void BoardStore::wakeMetadataWorker()
{
    if (metadata_)
        metadata_->wake();
}

void BoardStore::metadataDidPublish()
{
    onExecutor([&] {
        markUnsaved();
        report(BoardSaveStatus::saving());
        scheduleSaveImpl();
        notifyMetadata();
    });
}

void BoardStore::metadataAction(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor, const QString& action,
                                const std::optional<QString>& configuration)
{
    onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        const double now = unixSeconds(clock_->now());
        const QSet<QString> sources = database_->write(
            [&](Database& db) { return MetadataQueue::action(elementIDs, processor, action, configuration, db, now); });
        if (metadata_)
            metadata_->cancelExtraction(sources, processor);
        metadataDidPublish();
        wakeMetadataWorker();
    });
}

std::vector<MetadataItem> BoardStore::metadataItems()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([](Database& db) { return MetadataQueue::items(db); });
    });
}

} // namespace quorvel
