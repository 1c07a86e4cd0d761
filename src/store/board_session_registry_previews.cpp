// Link previews that the metadata engine fetched reach the open documents:
// each stored result is applied once (remembered by its signature), failed
// fetches on every refresh.
#include "store/board_session_registry.h"

#include "document/canvas_document.h"
#include "platform/main_thread.h"
#include "store/board_notifications.h"

namespace quorvel {

void BoardSessionRegistry::refreshMetadataPreviews(const QUuid& boardID)
{
    if (previewRefreshTasks_.contains(boardID))
        return;
    const auto it = entries_.constFind(boardID);
    if (it == entries_.cend())
        return;
    const StorePtr store = it->store;
    const quint64 generation = ++nextRefresh_;
    previewRefreshTasks_.insert(boardID, generation);
    const LinkPreviewReader reader = options_.linkPreviews;

    // Each step continues straight from a store read, never from another
    // step: a step queued when the registry goes away would otherwise start
    // the next one without its context.
    const auto finish = [this, boardID, generation] {
        if (previewRefreshTasks_.value(boardID) == generation)
            previewRefreshTasks_.remove(boardID);
    };
    // Each read is settled here before it is continued: a continuation
    // attached while the store's worker ends the read can run twice.
    settledOnMainThread(store->run([reader](BoardStore& s) { return reader.previews ? reader.previews(s) : QList<LinkPreviewItem>{}; }))
        .then(this, [this, boardID, store, generation, reader, finish](QFuture<QList<LinkPreviewItem>> read) {
            try {
                if (!refreshStillCurrent(boardID, store, generation))
                    return finish();
                applyPreviews(boardID, read.result());
            } catch (...) {
                // A failed read ends this refresh; the next notification starts another.
                return finish();
            }
            settledOnMainThread(store->run([reader](BoardStore& s) { return reader.failures ? reader.failures(s) : QList<FailedLink>{}; }))
                .then(this, [this, boardID, store, generation, finish](QFuture<QList<FailedLink>> read) {
                    try {
                        if (refreshStillCurrent(boardID, store, generation))
                            applyFailures(boardID, read.result());
                    } catch (...) {
                    }
                    finish();
                });
        });
}

void BoardSessionRegistry::retryLinkPreview(const QUuid& boardID, const QUuid& elementID)
{
    const auto it = entries_.constFind(boardID);
    if (it == entries_.cend())
        return;
    it->store->run([elementID](BoardStore& s) {
        s.metadataAction({ elementID }, QStringLiteral("link.fetch"), QStringLiteral("retry"));
    });
}

bool BoardSessionRegistry::refreshStillCurrent(const QUuid& boardID, const StorePtr& store, quint64 generation) const
{
    const auto it = entries_.constFind(boardID);
    return it != entries_.cend() && it->store == store && previewRefreshTasks_.value(boardID) == generation;
}

void BoardSessionRegistry::applyPreviews(const QUuid& boardID, const QList<LinkPreviewItem>& items)
{
    for (const LinkPreviewItem& item : items) {
        QHash<QUuid, QString>& signatures = previewSignatures_[boardID];
        if (const auto known = signatures.constFind(item.elementID); known != signatures.cend() && *known == item.signature)
            continue;
        signatures.insert(item.elementID, item.signature);
        for (const DocumentPtr& document : liveDocuments(boardID))
            document->updateLink(item.elementID, item.url, item.preview, false);
    }
}

void BoardSessionRegistry::applyFailures(const QUuid& boardID, const QList<FailedLink>& failures)
{
    for (const FailedLink& failure : failures) {
        for (const DocumentPtr& document : liveDocuments(boardID))
            document->updateLink(failure.elementID, failure.url, std::nullopt, true);
    }
}

} // namespace quorvel
