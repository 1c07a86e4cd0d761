// Keeping an AI change set: the user takes its work over as their own.
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/clock.h"
#include "workspace/workspace_store.h"

#include <algorithm>

namespace quorvel {

void QuorvelWriteService::keep(const QUuid& changesetID, const Context& context)
{
    AIChangeStore* store = center_->store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
    std::optional<AIChangeSet> set = store->changeset(changesetID);
    if (!set)
        return;

    const Call call{QuorvelMCPRequest{QStringLiteral("quorvel_undo_changes"), {}, QStringLiteral("keep"), std::nullopt, std::nullopt},
                    QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, std::nullopt};

    const QList<BoardInfo> containers = workspace_ ? workspace_->referenceContainers() : QList<BoardInfo>();
    QList<BoardInfo> boards;
    for (const QUuid& id : set->boardIDs) {
        const auto it = std::find_if(containers.cbegin(), containers.cend(), [&](const BoardInfo& b) { return b.id == id; });
        if (it != containers.cend() && !it->isInbox)
            boards.append(*it);
    }

    // The draft records are read before anything changes, so that a journal
    // that cannot give them leaves the set as it was.
    QList<QUuid> drafted;
    for (const QUuid& id : set->boardIDs) {
        if (center_->draftBoards().contains(id) && !drafted.contains(id))
            drafted.append(id);
    }
    const QList<AIDraftBoard> drafts = drafted.isEmpty() ? QList<AIDraftBoard>() : store->drafts();

    // Drafts first, then the elements, both or neither: a draft record
    // that cannot be saved must not leave the set's elements adopted while
    // the set is not kept, and a failed adoption puts the drafts back. A
    // draft that stays a draft in the journal would come back as one on
    // the next reload, so a failed save fails the keep.
    QList<AIDraftBoard> marked;
    const auto putDraftsBack = [&] {
        for (const AIDraftBoard& draft : std::as_const(marked)) {
            try {
                store->save(draft);
            } catch (const std::exception& error) {
                aiIgnoreFailure("putting back a draft board record after a failed keep", error);
            }
        }
        center_->reload();
    };
    try {
        for (const QUuid& id : drafted) {
            const auto it = std::find_if(drafts.cbegin(), drafts.cend(), [&](const AIDraftBoard& d) { return d.boardID == id; });
            if (it == drafts.cend() || it->kept)
                continue;
            AIDraftBoard draft = *it;
            draft.kept = true;
            store->save(draft);
            marked.append(*it);
        }
    } catch (const std::exception&) {
        putDraftsBack();
        throw;
    }

    if (!boards.isEmpty()) {
        try {
            withBoards<int>(boards, call, QStringLiteral("Keep"), false, std::nullopt, [&](EditMap& edits) {
                const QDateTime now = clock_->now();
                for (const BoardInfo& board : boards) {
                    const auto it = edits.find(board.id);
                    if (it == edits.end())
                        continue;
                    for (CanvasElement& element : it->elements) {
                        if (element.provenance && element.provenance->changesetID == changesetID && !element.provenance->adoptedAt)
                            element.provenance->adoptedAt = now;
                    }
                }
                return 0;
            });
        } catch (const AIAwaitCancelled&) {
            throw;
        } catch (const std::exception&) {
            putDraftsBack();
            throw;
        }
    }

    set->status = AIChangeSet::Status::Kept;
    set->updatedAt = clock_->now();
    store->save(*set);
    center_->reload();
}

} // namespace quorvel
