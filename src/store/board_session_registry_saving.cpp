// The registry's operations on open boards by id, without a document: the
// quit-time save, saving one board, and switching metadata work.
#include "store/board_session_registry.h"

#include "platform/main_thread.h"
#include "store/board_session_registry_support.h"

namespace quorvel {

QFuture<SaveAllOutcome> BoardSessionRegistry::saveAll()
{
    flushPending();
    auto outcome = std::make_shared<SaveAllOutcome>();
    return settledOnMainThread(saveNext(entries_.keys(), outcome)).then(this, [outcome] { return *outcome; });
}

QFuture<void> BoardSessionRegistry::saveNext(QList<QUuid> remaining, std::shared_ptr<SaveAllOutcome> outcome)
{
    if (remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUuid id = remaining.takeFirst();
    const auto it = entries_.constFind(id);
    QFuture<void> stopped = it == entries_.cend() ? QtFuture::makeReadyFuture()
                                                  : settledOnMainThread(it->store->run([](BoardStore& s) { s.stopMetadata(); }));
    return settledOnMainThread(stopped)
        .then(this, [this, id, remaining, outcome] {
            // Other main-thread work may have run meanwhile: flush what it
            // changed and look the board up again.
            flushPending();
            const auto entry = entries_.constFind(id);
            if (entry == entries_.cend())
                return settledOnMainThread(saveNext(remaining, outcome));
            const StorePtr store = entry->store;
            // A board whose latest commit failed is not saved: its package
            // would miss that commit.
            return settledOnMainThread(latestCommit(id))
                .then(this, [store] { return settledOnMainThread(store->run([](BoardStore& s) { s.saveNow(); })); })
                .unwrap()
                .then(this, [this, id, remaining, outcome](QFuture<void> saved) {
                    try {
                        saved.waitForFinished();
                    } catch (...) {
                        const QString message = describeFailure(std::current_exception());
                        setStatus(BoardSaveStatus::failed(message), id);
                        outcome->failures.append({id, message});
                    }
                    return settledOnMainThread(saveNext(remaining, outcome));
                })
                .unwrap();
        })
        .unwrap();
}

QFuture<void> BoardSessionRegistry::saveIfOpen(const QUuid& id)
{
    flushPending();
    const auto it = entries_.constFind(id);
    if (it == entries_.cend())
        return QtFuture::makeReadyFuture();
    const StorePtr store = it->store;
    return settledOnMainThread(latestCommit(id))
        .then(this, [store] { return settledOnMainThread(store->run([](BoardStore& s) { s.saveNow(); })); })
        .unwrap()
        .then(this, [this, id](QFuture<void> saved) {
            try {
                saved.waitForFinished();
            } catch (...) {
                // Every document of the board shows the failure, also when
                // the caller that asked for the save is gone.
                setStatus(BoardSaveStatus::failed(describeFailure(std::current_exception())), id);
                throw;
            }
        });
}

QFuture<void> BoardSessionRegistry::resumeMetadata(const std::optional<QUuid>& id)
{
    return resumeNext(id ? QList<QUuid>{*id} : entries_.keys());
}

QFuture<void> BoardSessionRegistry::resumeNext(QList<QUuid> remaining)
{
    if (remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUuid id = remaining.takeFirst();
    const auto it = entries_.constFind(id);
    // A leased board's work stays stopped until its lease ends.
    if (it == entries_.cend() || referenceLeases_.contains(id))
        return resumeNext(remaining);
    return settledOnMainThread(it->store->run([](BoardStore& s) { s.startMetadata(); }))
        .then(this, [this, remaining](QFuture<void> started) {
            try {
                started.waitForFinished();
            } catch (...) {
                // The work stays enabled without a worker; the next commit starts one.
            }
            return settledOnMainThread(resumeNext(remaining));
        })
        .unwrap();
}

QFuture<void> BoardSessionRegistry::stopMetadata(const QUuid& id)
{
    const auto it = entries_.constFind(id);
    if (it == entries_.cend())
        return QtFuture::makeReadyFuture();
    return settledOnMainThread(it->store->run([](BoardStore& s) { s.stopMetadata(); }));
}

void BoardSessionRegistry::holdSaves(const QUuid& id)
{
    SaveHold& hold = saveHolds_[id];
    ++hold.count;
    const StorePtr current = store(id);
    if (!current || hold.stores.contains(current))
        return;
    // Queued on the store like everything else, so the hold is in place
    // before any save the caller starts afterwards.
    current->run([](BoardStore& s) { s.holdSaves(); });
    hold.stores.append(current);
}

void BoardSessionRegistry::releaseSaves(const QUuid& id)
{
    const auto it = saveHolds_.find(id);
    if (it == saveHolds_.end())
        return;
    if (--it->count > 0)
        return;
    const QList<StorePtr> held = it->stores;
    saveHolds_.erase(it);
    for (const StorePtr& store : held)
        store->run([](BoardStore& s) { s.releaseSaves(); });
}

} // namespace quorvel
