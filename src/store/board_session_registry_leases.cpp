// Reference mutation leases: writers outside documents (AI edits, Waiting
// Room filing, transfers, label renames) take a set of boards at once, commit
// straight to their stores and release them.
#include "store/board_session_registry.h"

#include "document/canvas_document.h"
#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry_support.h"

#include <algorithm>

namespace quorvel {

QFuture<BoardSessionRegistry::StoreMap> BoardSessionRegistry::beginReferenceMutation(const QList<BoardLocation>& boards, BoardOpener opener)
{
    QSet<QUuid> lease;
    QList<BoardLocation> ordered;
    for (const BoardLocation& board : boards) {
        if (!lease.contains(board.id))
            ordered.append(board);
        lease.insert(board.id);
    }
    if (lease.intersects(referenceLeases_))
        return failedFuture<StoreMap>(InboxError(InboxError::Case::Busy));

    // Taken before anything can suspend, so an overlapping begin fails at once.
    referenceLeases_.unite(lease);
    for (const QUuid& id : lease)
        lockDocuments(id, true);
    flushPending(); // user edits made before the lease reach the stores

    std::sort(ordered.begin(), ordered.end(),
              [](const BoardLocation& a, const BoardLocation& b) { return uuidText(a.id) < uuidText(b.id); });
    return settledOnMainThread(leaseNext(ordered, lease, opener)).then(this, [this, lease](QFuture<void> leased) {
        try {
            leased.waitForFinished();
        } catch (...) {
            endReferenceMutation(lease);
            throw;
        }
        StoreMap stores;
        for (const QUuid& id : lease) {
            if (const auto it = entries_.constFind(id); it != entries_.cend())
                stores.insert(id, it->store);
        }
        return stores;
    });
}

QFuture<void> BoardSessionRegistry::leaseNext(QList<BoardLocation> remaining, QSet<QUuid> lease, BoardOpener opener)
{
    if (remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    const BoardLocation board = remaining.takeFirst();
    // A board the lease opens stays open afterwards, holding no document.
    QFuture<void> opened = entries_.contains(board.id)
        ? QtFuture::makeReadyFuture()
        : settledOnMainThread(open(board, opener)).then(this, [](const DocumentPtr&) {});
    return settledOnMainThread(opened).then(this, [this, id = board.id] { return settledOnMainThread(latestCommit(id)); })
        .unwrap()
        .then(this, [this, id = board.id] {
            const auto it = entries_.constFind(id);
            if (it == entries_.cend())
                return QtFuture::makeReadyFuture();
            return settledOnMainThread(it->store->run([](BoardStore& s) { s.stopMetadata(); }));
        })
        .unwrap()
        .then(this, [this, remaining, lease, opener] { return settledOnMainThread(leaseNext(remaining, lease, opener)); })
        .unwrap();
}

QFuture<void> BoardSessionRegistry::commitReferences(const QList<CanvasElement>& elements, const QUuid& boardID,
                                                     const std::optional<BoardStore::Receipt>& receipt)
{
    const auto it = entries_.find(boardID);
    if (!referenceLeases_.contains(boardID) || it == entries_.end())
        return failedFuture<void>(InboxError(InboxError::Case::Busy));
    // The same counter as document commits, so the store's stale-serial rule
    // orders both kinds.
    const qint64 serial = ++it->serial;
    // Continued once settled here: a continuation attached while the
    // store's worker ends the run can run twice.
    return settledOnMainThread(it->store->run([elements, serial, receipt, actor = actorID_](BoardStore& s) {
               s.commit(elements, serial, actor, receipt);
               return s.loadElements();
           }))
        .then(this, [this, boardID](const QList<CanvasElement>& stored) {
            if (const auto entry = entries_.find(boardID); entry != entries_.end())
                entry->shared = stored;
            for (const DocumentPtr& document : liveDocuments(boardID))
                document->applySharedElements(stored);
            // Taking over the writer's elements dropped them from the undo
            // steps: rows only those steps held may go with the next save.
            if (const auto entry = entries_.find(boardID); entry != entries_.end())
                retainDocumentHistory(boardID, entry->store);
            Q_EMIT inboxReferencesChanged(boardID);
        });
}

void BoardSessionRegistry::endReferenceMutation(const QSet<QUuid>& boardIDs)
{
    referenceLeases_.subtract(boardIDs);
    for (const QUuid& id : boardIDs) {
        lockDocuments(id, false);
        const auto it = entries_.constFind(id);
        if (it == entries_.cend())
            continue;
        // Link cards written during the lease get their previews again.
        previewSignatures_.remove(id);
        refreshMetadataPreviews(id);
        // Restarted in a later turn, unless the board was leased again by then.
        QMetaObject::invokeMethod(this, [this, id, store = it->store] {
            if (!referenceLeases_.contains(id))
                store->run([](BoardStore& s) { s.startMetadata(); });
        }, Qt::QueuedConnection);
    }
    for (const QUuid& id : boardIDs)
        Q_EMIT referenceMutationEnded(id);
}

void BoardSessionRegistry::lockDocuments(const QUuid& boardID, bool locked)
{
    for (const DocumentPtr& document : liveDocuments(boardID))
        document->setReferenceMutationLocked(locked);
}

} // namespace quorvel
