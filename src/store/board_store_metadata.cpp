// The board's side of the metadata engine: the worker switch, user actions on
// jobs, and reads of the job tables for the inspector and the AI context.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "metadata/metadata_queue.h"
#include "platform/dates.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"


namespace quorvel {

MetadataWorker& BoardStore::metadataWorker()
{
    if (!metadata_) {
        MetadataWorker::Host host;
        // Work from another thread (a finished extraction, a timer) runs at
        // once on that thread when the executor is idle: the extraction's
        // thread then stores its outcome and starts the next job itself,
        // without waiting for a thread of the shared pool to be scheduled
        // twice a job. Work from the executor itself is queued behind it.
        host.post = [weak = weak_from_this()](std::function<void()> work) {
            const std::shared_ptr<BoardStore> self = weak.lock();
            if (!self)
                return;
            if (self->executor_.isCurrent() || !self->executor_.tryRunInline([&] { work(); return true; }))
                self->executor_.run([self, work = std::move(work)] { work(); });
        };
        // The turn is taken when the executor is free rather than by queuing
        // on the stores' pool, which other boards' work may fill; the store is
        // held only while the block runs.
        // Work from the executor itself is queued behind it, as by `post`.
        host.runInTurn = [weak = weak_from_this()](const std::function<void()>& work) {
            const std::shared_ptr<BoardStore> self = weak.lock();
            if (!self)
                return;
            if (self->executor_.isCurrent()) {
                self->executor_.run([self, work] { work(); });
                return;
            }
            // A turn held for a job's outcome ends within milliseconds; one
            // held for a save may last a second. The thread sleeps until the
            // executor is idle instead of spinning for it.
            while (!self->executor_.tryRunInline([&] { work(); return true; })) {
                if (ProcessPools::stopping())
                    return;
                self->executor_.drain();
            }
        };
        host.database = [this] {
            if (!database_)
                throw PersistenceError::workspaceUnavailable();
            return database_;
        };
        host.assetDirectory = assetDirectory_;
        host.clock = clock_;
        host.elements = [this] { return previous_.values(); };
        host.didPublish = [this](const QSet<QString>& sources, const QSet<QString>& wrote, int revisions, const QSet<QString>& claimed) {
            metadataSourceChanged(sources, wrote, revisions, claimed, NoticePace::Paced);
        };
        host.notify = [this](const std::optional<QSet<QString>>& sources) {
            std::optional<QSet<QUuid>> elements;
            if (sources) {
                elements.emplace();
                for (const QSet<QUuid>& bound : elementsOfSources(*sources))
                    elements->unite(bound);
            }
            recordMetadataChange(elements);
            notifyMetadata(NoticePace::Paced);
        };
        metadata_ = std::make_unique<MetadataWorker>(std::move(host));
    }
    return *metadata_;
}

void BoardStore::startMetadata()
{
    onExecutor([&] {
        // A package that failed its check is not worked on.
        if (!refusal_)
            metadataWorker().start();
    });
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
    onExecutor([&] { metadataSourceChanged(std::nullopt, {}, 0, {}); });
}

QHash<QString, QSet<QUuid>> BoardStore::elementsOfSources(const QSet<QString>& sourceIDs)
{
    QHash<QString, QSet<QUuid>> elements;
    if (sourceIDs.isEmpty())
        return elements;
    if (!database_)
        throw PersistenceError::workspaceUnavailable();
    // One read for a whole batch of sources.
    database_->read([&](Database& db) {
        for (const QString& source : sourceIDs) {
            QSet<QUuid>& bound = elements[source];
            for (const SqlRow& row : db.query(QStringLiteral("SELECT element_id FROM element_metadata_sources WHERE source_id=?"), {source})) {
                if (const std::optional<QUuid> id = parseUuid(row.text(QStringLiteral("element_id"))))
                    bound.insert(*id);
            }
        }
    });
    return elements;
}

void BoardStore::metadataSourceChanged(const std::optional<QSet<QString>>& sources, const QSet<QString>& wrote, int revisions,
                                       const QSet<QString>& claimed, NoticePace pace)
{
    markUnsaved();
    std::optional<QSet<QUuid>> elements;
    if (sources) {
        elements.emplace();
        QSet<QUuid> written;
        const QHash<QString, QSet<QUuid>> bound = elementsOfSources(*sources + claimed);
        for (const QString& source : *sources) {
            if (wrote.contains(source))
                written.unite(bound.value(source));
            elements->unite(bound.value(source));
        }
        if (revisions > 0) {
            // The writes raised the revision, in this turn of the executor:
            // the search index reads just these elements again. One write
            // held them all, so no reader saw a revision between; the last
            // carries the elements and those before it nothing.
            const qint64 revision = database_->read([](Database& db) { return BoardDatabase::revision(db); });
            for (qint64 earlier = revision - revisions + 1; earlier < revision; ++earlier)
                rememberReferenceChange(earlier, {});
            rememberReferenceChange(revision, written);
        }
        for (const QString& source : claimed)
            elements->unite(bound.value(source));
    }
    recordMetadataChange(elements);
    // While results keep coming the board already shows "saving".
    if (lastReported_ != BoardSaveStatus::saving())
        report(BoardSaveStatus::saving());
    scheduleSaveImpl(SaveCause::AnalysisResults);
    notifyMetadata(pace);
}

void BoardStore::recordMetadataChange(const std::optional<QSet<QUuid>>& elements)
{
    ++metadataSerial_;
    if (!elements) {
        metadataChanges_.clear();
        metadataChangesFrom_ = metadataSerial_;
        return;
    }
    metadataChanges_.insert(metadataSerial_, *elements);
    while (metadataChanges_.size() > kMetadataChangeEntries) {
        metadataChangesFrom_ = metadataChanges_.firstKey();
        metadataChanges_.erase(metadataChanges_.begin());
    }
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
        return database_->read([this](Database& db) { return MetadataQueue::items(db, MetadataQueue::resultLoad(database_)); });
    });
}

BoardStore::MetadataItemChanges BoardStore::metadataItemsSince(std::optional<quint64> since)
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        MetadataItemChanges changes;
        changes.serial = metadataSerial_;
        if (!since || *since < metadataChangesFrom_ || *since > metadataSerial_) {
            changes.items = database_->read([this](Database& db) { return MetadataQueue::items(db, MetadataQueue::resultLoad(database_)); });
            return changes;
        }
        changes.complete = false;
        for (auto it = metadataChanges_.upperBound(*since); it != metadataChanges_.cend(); ++it)
            changes.elements.unite(it.value());
        changes.items = database_->read(
            [&](Database& db) { return MetadataQueue::items(db, changes.elements, MetadataQueue::resultLoad(database_)); });
        return changes;
    });
}

} // namespace quorvel
