// Keeping an AI change set: the user takes its work over as their own.
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/clock.h"
#include "workspace/workspace_store.h"

#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace quorvel {

// Turns the AI's work in a change set into the user's own, in three stages that run in order on
// the main thread. The set's draft board records are saved as kept, then one transaction over its
// boards stamps the elements as adopted, and last the set itself is saved as Kept. A failed draft
// save or adoption puts the draft records back and fails the returned future. The service is held
// through guarded pointers, so work that outlives it ends as cancelled.
QFuture<void> QuorvelWriteService::keepThen(const QUuid& changesetID, const Context& context)
{
    const std::weak_ptr<QuorvelWriteContext> shared = shared_;
    QPointer<QuorvelWriteService> self(this);
    return startedOnMainThread([shared, self, changesetID, context]() -> QFuture<void> {
        if (!self)
            throw AIAwaitCancelled();
        AIChangeCenter& center = self->center();
        AIChangeStore* store = center.store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
        std::optional<AIChangeSet> set = store->changeset(changesetID);
        // A set the journal does not hold counts as already dealt with: the future succeeds and
        // nothing is written.
        if (!set)
            return QtFuture::makeReadyFuture();

        // The transaction takes the call by reference: it lives until the
        // keep has ended.
        const auto call = std::make_shared<const Call>(
            Call{QuorvelMCPRequest{QStringLiteral("quorvel_undo_changes"), {}, QStringLiteral("keep"), std::nullopt, std::nullopt},
                 QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, std::nullopt});

        WorkspaceStore* workspace = self->workspace();
        const QList<BoardInfo> containers = workspace ? workspace->referenceContainers() : QList<BoardInfo>();
        // Boards that no longer exist and the inbox are left out, so a set that names the inbox,
        // one live board and one deleted board opens a transaction on the live board alone.
        QList<BoardInfo> boards;
        for (const QUuid& id : set->boardIDs) {
            const auto it = std::find_if(containers.cbegin(), containers.cend(), [&](const BoardInfo& b) { return b.id == id; });
            if (it != containers.cend() && !it->isInbox)
                boards.append(*it);
        }

        // The draft records are read before anything changes, so that a
        // journal that cannot give them leaves the set as it was.
        QList<QUuid> drafted;
        // The `drafted.contains` test drops repeated ids, so a board listed twice is marked and
        // later put back once.
        for (const QUuid& id : set->boardIDs) {
            if (center.draftBoards().contains(id) && !drafted.contains(id))
                drafted.append(id);
        }
        const QList<AIDraftBoard> drafts = drafted.isEmpty() ? QList<AIDraftBoard>() : store->drafts();

        // Drafts first, then the elements, both or neither: a draft record
        // that cannot be saved must not leave the set's elements adopted
        // while the set is not kept, and a failed adoption puts the drafts
        // back. A draft that stays a draft in the journal would come back as
        // one on the next reload, so a failed save fails the keep.
        auto marked = std::make_shared<QList<AIDraftBoard>>();
        // Each record is saved in its earlier form. A failure is logged inside the loop, so one
        // record that cannot be saved does not stop the others, and the reload afterwards makes
        // the center show what the journal now holds.
        const auto putDraftsBack = [shared, marked] {
            const std::shared_ptr<QuorvelWriteContext> live = shared.lock();
            if (!live)
                return;
            for (const AIDraftBoard& draft : std::as_const(*marked)) {
                try {
                    if (AIChangeStore* journal = live->center->store())
                        journal->save(draft);
                } catch (const std::exception& error) {
                    aiIgnoreFailure("putting back a draft board record after a failed keep", error);
                }
            }
            live->center->reload();
        };
        try {
            for (const QUuid& id : drafted) {
                const auto it = std::find_if(drafts.cbegin(), drafts.cend(), [&](const AIDraftBoard& d) { return d.boardID == id; });
                // A record that was kept before this call is passed over and does not enter
                // `marked`, so a failed keep cannot turn it back into a draft.
                if (it == drafts.cend() || it->kept)
                    continue;
                AIDraftBoard draft = *it;
                draft.kept = true;
                store->save(draft);
                // `marked` takes the original record, and only once its changed copy has been
                // saved. If the second of three saves throws, the list holds just the first draft,
                // and that one is put back.
                marked->append(*it);
            }
        } catch (const std::exception&) {
            putDraftsBack();
            throw;
        }

        QFuture<void> adopted = QtFuture::makeReadyFuture();
        // With no board left to edit, `adopted` stays a finished future and the set is still
        // marked Kept below.
        if (!boards.isEmpty()) {
            const std::shared_ptr<Clock> clock = self->clock_;
            adopted = continuedOnMainThread(
                self->transactThen(boards, *call, QStringLiteral("Keep"), false, std::nullopt,
                                   [boards, changesetID, clock](EditMap& edits) {
                                       const QDateTime now = clock->now();
                                       for (const BoardInfo& board : boards) {
                                           const auto it = edits.find(board.id);
                                           if (it == edits.end())
                                               continue;
                                           for (CanvasElement& element : it->elements) {
                                               // Both conditions matter: elements from another
                                               // change set are left alone, and an element adopted
                                               // earlier keeps its first adoption time.
                                               if (element.provenance && element.provenance->changesetID == changesetID
                                                   && !element.provenance->adoptedAt)
                                                   element.provenance->adoptedAt = now;
                                           }
                                       }
                                   }),
                [](const QList<AIChangeOp>&) {});
        }

        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> kept = promise->future();
        promise->start();
        whenSettledOnMainThread(adopted, [promise, call, shared, changesetID, set = *set, putDraftsBack](const QFuture<void>& done) mutable {
            detail::settlePromise(*promise, [&] {
                try {
                    settledResult(done);
                } catch (const AIAwaitCancelled&) {
                    // Cancellation is passed on without touching the drafts, because the
                    // application is closing. Other failures go to the next handler, which puts
                    // the drafts back first.
                    throw;
                } catch (const std::exception&) {
                    putDraftsBack();
                    throw;
                }
                // The context is locked again here because the transaction may have taken many
                // turns of the main loop, and the service may have gone meanwhile.
                const std::shared_ptr<QuorvelWriteContext> live = shared.lock();
                if (!live)
                    throw AIAwaitCancelled();
                AIChangeStore* journal = live->center->store();
                if (!journal)
                    throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
                // The status changes only after the adoption has succeeded, so a set is not
                // recorded as Kept while its elements still wait to be adopted.
                set.status = AIChangeSet::Status::Kept;
                set.updatedAt = live->clock->now();
                journal->save(set);
                live->center->reload();
            });
        });
        return kept;
    });
}

} // namespace quorvel
