// Undoing an AI change set: every op kind the write service records is
// taken back by its own route, newest op first, each in its own
// transaction, and whatever the user changed since is kept.
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "inbox/reference_transfer_service.h"
#include "platform/sha256.h"
#include "platform/clock.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/inbox_error.h"
#include "workspace/workspace_store.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>

namespace quorvel {

namespace {

const QString kFiledBoardGone = QStringLiteral("A filed item's board no longer exists.");
const QString kBoardGone = QStringLiteral("A board in this change set no longer exists.");
const QString kChangedAfterwards = QStringLiteral("An item the user changed afterwards was kept.");
const QString kDeletedAfterwards = QStringLiteral("An item was deleted after the change; it was not restored.");
const QString kNotWritable
    = QStringLiteral("A board in this change set is read only for AI tools, so its changes were not undone.");

QString revertQuoted(const QString& title)
{
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

BoardLocation revertLocation(const BoardInfo& board)
{
    return BoardLocation{board.id, board.url, board.isInbox, board.title};
}

std::optional<BoardInfo> revertBoard(WorkspaceStore* workspace, const QUuid& id)
{
    if (!workspace)
        return std::nullopt;
    for (const BoardInfo& board : workspace->referenceContainers()) {
        if (board.id == id)
            return board;
    }
    return std::nullopt;
}

// An AI request reaches only the boards its grant lets it change; the
// user's own Undo reaches every board.
bool revertReaches(const QuorvelWriteService::Context& context, const QUuid& board)
{
    return context.userInitiated || context.writable.contains(board);
}

QString unreadableStep(const QString& opID)
{
    return QStringLiteral("A step of this change set (op ") + opID
        + QStringLiteral(") could not be read from the AI change journal, so it was not undone.");
}

QString filedItemsKept(const AITransferRecord& record, const QString& title)
{
    return QString::number(record.transfer.inserted.size()) + QStringLiteral(" filed item(s) in ") + revertQuoted(title)
        + QStringLiteral(" were changed after filing and stay there.");
}

ReferenceTransferService::Options revertTransferOptions(const std::function<void(const QString&)>& afterWrite)
{
    ReferenceTransferService::Options options;
    options.afterWrite = afterWrite;
    return options;
}

// The journal's own record of a filing, or none when it holds no entry of
// that id (the move never wrote its first step).
std::optional<ReferenceTransfer> journalEntry(BoardSessionRegistry& registry, const BoardInfo& inbox, const QUuid& id)
{
    const BoardSessionRegistry::StoreMap stores
        = aiAwait(registry.beginReferenceMutation({revertLocation(inbox)}, BoardOpener::Recovery));
    QPointer<BoardSessionRegistry> guarded(&registry);
    const auto release = qScopeGuard([&] {
        if (guarded)
            guarded->endReferenceMutation({inbox.id});
    });
    const auto source = stores.value(inbox.id);
    if (!source)
        throw InboxError(InboxError::Case::Unavailable);
    for (const ReferenceTransfer& entry : aiAwait(source->run([](BoardStore& s) { return s.transfers(); }))) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

} // namespace

void QuorvelWriteService::wrote(const QString& step) const
{
    if (afterWrite_)
        afterWrite_(step);
}

QuorvelWriteService::EmptyBoardDeletion QuorvelWriteService::deleteEmptyBoard(const BoardInfo& board)
{
    BoardSessionRegistry::StoreMap stores;
    try {
        stores = aiAwait(registry_->beginReferenceMutation({revertLocation(board)}));
    } catch (const AIAwaitCancelled&) {
        throw;
    } catch (const std::exception&) {
        return EmptyBoardDeletion::HasContent;
    }
    QPointer<BoardSessionRegistry> registry(registry_);
    const auto release = qScopeGuard([&] {
        if (registry)
            registry->endReferenceMutation({board.id});
    });
    const auto boardStore = stores.value(board.id);
    if (!boardStore || !aiAwait(boardStore->run([](BoardStore& s) { return s.loadElements(); })).isEmpty())
        return EmptyBoardDeletion::HasContent;
    try {
        aiAwait(workspace_->deleteBoard(board.id));
    } catch (const AIAwaitCancelled&) {
        throw;
    } catch (const std::exception&) {
        return EmptyBoardDeletion::Failed;
    }
    wrote(QStringLiteral("boardDeleted"));
    return EmptyBoardDeletion::Deleted;
}

std::optional<AIChangeOp> QuorvelWriteService::settlePrepared(AIChangeOp op)
{
    AIChangeStore* store = center_->store();
    if (!store || !op.prepared)
        return op;
    const auto drop = [&]() -> std::optional<AIChangeOp> {
        store->deleteOp(op.id);
        if (op.createdBoard)
            store->deleteDraft(op.boardID);
        wrote(QStringLiteral("opDropped"));
        return std::nullopt;
    };
    const auto complete = [&]() -> std::optional<AIChangeOp> {
        op.prepared.reset();
        store->save(op);
        wrote(QStringLiteral("opCompleted"));
        return op;
    };

    if (op.createdBoard) {
        // The board exists under the id its op chose, or it was never made.
        const std::optional<BoardInfo> board = revertBoard(workspace_, op.boardID);
        if (!board)
            return drop();
        op.summary = QStringLiteral("Created board ") + revertQuoted(board->title);
        return complete();
    }
    if (op.transfer) {
        const std::optional<BoardInfo> inbox = workspace_ ? workspace_->inbox() : std::nullopt;
        const std::optional<BoardInfo> destination = revertBoard(workspace_, op.transfer->destinationID);
        if (!inbox || !destination)
            return op;
        std::optional<ReferenceTransfer> entry = journalEntry(*registry_, *inbox, op.transfer->transfer.id);
        if (!entry)
            return drop();
        if (entry->state == ReferenceTransfer::State::Prepared)
            entry = aiAwait(ReferenceTransferService(*registry_, revertTransferOptions(afterWrite_)).recover(*entry, *inbox, *destination));
        op.transfer->transfer = *entry;
        op.summary = QStringLiteral("Filed ") + QString::number(entry->originals.size()) + QStringLiteral(" into ")
            + revertQuoted(destination->title);
        return complete();
    }
    // An edit of one board: its commit carries the op's id.
    const std::optional<BoardInfo> board = revertBoard(workspace_, op.boardID);
    if (!board)
        return op;
    const BoardSessionRegistry::StoreMap stores
        = aiAwait(registry_->beginReferenceMutation({revertLocation(*board)}, BoardOpener::Recovery));
    QPointer<BoardSessionRegistry> registry(registry_);
    const auto release = qScopeGuard([&] {
        if (registry)
            registry->endReferenceMutation({board->id});
    });
    const auto boardStore = stores.value(board->id);
    if (!boardStore)
        return op;
    std::optional<QList<StoredElement>> after
        = aiAwait(boardStore->run([id = op.id, ids = *op.prepared](BoardStore& s) -> std::optional<QList<StoredElement>> {
              if (!s.hasTransferReceipt(id))
                  return std::nullopt;
              return s.storedReferences(ids);
          }));
    if (!after)
        return drop();
    op.after = std::move(*after);
    return complete();
}

void QuorvelWriteService::recoverChangeSets(const Context& context)
{
    AIChangeStore* store = center_->store();
    if (!store)
        return;
    for (const AIChangeSet& set : store->recentChangesets(AIChangeStore::kChangeSetsKept)) {
        try {
            if (set.status == AIChangeSet::Status::Reverting) {
                // The stop may have left the undo's own writes unsaved in the
                // boards' working copies: they are opened keeping them, as
                // the Waiting Room's recovery opens its boards, and the undo
                // (which settles the set's ops written ahead on its way) goes
                // on from there.
                QList<BoardLocation> locations;
                if (const std::optional<BoardInfo> inbox = workspace_ ? workspace_->inbox() : std::nullopt)
                    locations.append(revertLocation(*inbox));
                for (const QUuid& id : set.boardIDs) {
                    if (const std::optional<BoardInfo> board = revertBoard(workspace_, id))
                        locations.append(revertLocation(*board));
                }
                for (const AIChangeOp& op : store->ops(set.id)) {
                    if (const std::optional<BoardInfo> board = revertBoard(workspace_, op.boardID))
                        locations.append(revertLocation(*board));
                }
                if (!locations.isEmpty()) {
                    aiAwait(registry_->beginReferenceMutation(locations, BoardOpener::Recovery));
                    QSet<QUuid> leased;
                    for (const BoardLocation& location : std::as_const(locations))
                        leased.insert(location.id);
                    registry_->endReferenceMutation(leased);
                }
                revert(set.id, std::nullopt, context);
                continue;
            }
            for (const AIChangeOp& op : store->ops(set.id)) {
                if (op.prepared)
                    settlePrepared(op);
            }
        } catch (const AIAwaitCancelled&) {
            throw;
        } catch (const std::exception& error) {
            aiIgnoreFailure("finishing an AI change set a stop cut short", error);
        }
    }

    // A draft board its change set has no op for was made before its op
    // existed: removed while empty, like the undo of its op would.
    for (const AIDraftBoard& draft : store->drafts()) {
        if (draft.kept || !draft.changesetID || !store->changeset(*draft.changesetID))
            continue;
        const QList<AIChangeOp> ops = store->ops(*draft.changesetID);
        if (std::any_of(ops.cbegin(), ops.cend(), [&](const AIChangeOp& op) { return op.createdBoard && op.boardID == draft.boardID; }))
            continue;
        try {
            const std::optional<BoardInfo> board = revertBoard(workspace_, draft.boardID);
            if (!board || deleteEmptyBoard(*board) == EmptyBoardDeletion::Deleted)
                store->deleteDraft(draft.boardID);
        } catch (const AIAwaitCancelled&) {
            throw;
        } catch (const std::exception& error) {
            aiIgnoreFailure("removing a draft board no change set records", error);
        }
    }
    center_->reload();
}

bool QuorvelWriteService::isContentHash(const QString& text)
{
    return isSha256Hex(text);
}

QuorvelWriteService::Reverted QuorvelWriteService::revert(const QUuid& changesetID, const std::optional<QSet<QUuid>>& chosen,
                                                          const Context& context)
{
    AIChangeStore* store = center_->store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
    std::optional<AIChangeSet> set = store->changeset(changesetID);
    if (!set)
        throw QuorvelMCPFailure(QStringLiteral("CHANGESET_NOT_FOUND"), QStringLiteral("Unknown change set."));

    // The set says it is being undone before anything is put back: an undo
    // a stop cuts short is finished at the next start (or by the next undo)
    // instead of leaving a set that says it is open while part of it is gone.
    const AIChangeSet::Status was = set->status;
    set->status = AIChangeSet::Status::Reverting;
    set->updatedAt = clock_->now();
    store->save(*set);
    wrote(QStringLiteral("undoStarted"));

    const AIChangeStore::JournalOps journal = store->journalOps(changesetID);
    QList<AIChangeOp> ops;
    QStringList undecided;
    for (AIChangeOp op : journal.ops) {
        if (op.prepared) {
            // Written ahead of work a stop may have cut short: settled first.
            std::optional<AIChangeOp> settled = settlePrepared(op);
            if (!settled)
                continue;
            op = std::move(*settled);
            if (op.prepared) {
                if (!chosen || chosen->contains(op.id))
                    undecided.append(kBoardGone);
                continue;
            }
        }
        if (!op.reverted && (!chosen || chosen->contains(op.id)))
            ops.append(op);
    }

    const Call call{QuorvelMCPRequest{QStringLiteral("quorvel_undo_changes"), {}, QStringLiteral("undo"), std::nullopt, std::nullopt},
                    QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, std::nullopt};
    const QString cache = store->assetCache();
    Reverted result;
    result.skipped = undecided;
    // A step the journal cannot read is neither undone nor forgotten: it
    // keeps the set from counting as undone and is named to the caller.
    for (const QString& row : journal.unreadable) {
        const std::optional<QUuid> id = parseUuid(row);
        if (!chosen || (id && chosen->contains(*id)))
            result.skipped.append(unreadableStep(row));
    }

    for (qsizetype i = ops.size() - 1; i >= 0; --i) {
        AIChangeOp& op = ops[i];
        if (op.transfer) {
            // ---- A filing: reversed through the transfer service's journal.
            const std::optional<BoardInfo> inbox = workspace_ ? workspace_->inbox() : std::nullopt;
            const std::optional<BoardInfo> destination = revertBoard(workspace_, op.transfer->destinationID);
            if (!inbox || !destination) {
                result.skipped.append(kFiledBoardGone);
                continue;
            }
            if (!revertReaches(context, inbox->id) || !revertReaches(context, destination->id)) {
                result.skipped.append(kNotWritable);
                continue;
            }
            bool undone = false;
            qint64 restored = 0;
            try {
                // The Waiting Room's journal holds the filing's latest state:
                // a reversal that a stop cut short is finished rather than
                // started again, and one already finished counts as done.
                ReferenceTransfer record = op.transfer->transfer;
                {
                    const BoardSessionRegistry::StoreMap stores = aiAwait(registry_->beginReferenceMutation({revertLocation(*inbox)}));
                    QPointer<BoardSessionRegistry> registry(registry_);
                    const auto release = qScopeGuard([&] {
                        if (registry)
                            registry->endReferenceMutation({inbox->id});
                    });
                    const auto source = stores.value(inbox->id);
                    if (!source)
                        throw InboxError(InboxError::Case::Unavailable);
                    for (const ReferenceTransfer& entry : aiAwait(source->run([](BoardStore& s) { return s.transfers(); }))) {
                        if (entry.id == record.id)
                            record = entry;
                    }
                }
                ReferenceTransferService transfers(*registry_, revertTransferOptions(afterWrite_));
                switch (record.state) {
                case ReferenceTransfer::State::Undone:
                case ReferenceTransfer::State::Cancelled:
                    break;
                case ReferenceTransfer::State::UndoPrepared:
                    aiAwait(transfers.recover(record, *inbox, *destination));
                    restored = record.inserted.size();
                    break;
                case ReferenceTransfer::State::Prepared:
                    record = aiAwait(transfers.recover(record, *inbox, *destination));
                    aiAwait(transfers.undo(record, *inbox, *destination));
                    restored = record.inserted.size();
                    break;
                case ReferenceTransfer::State::Completed:
                    aiAwait(transfers.undo(record, *inbox, *destination));
                    restored = record.inserted.size();
                    break;
                }
                undone = true;
            } catch (const AIAwaitCancelled&) {
                throw;
            } catch (const std::exception&) {
                result.skipped.append(filedItemsKept(*op.transfer, destination->title));
            }
            if (undone) {
                result.restored += restored;
                op.reverted = true;
                store->save(op);
                wrote(QStringLiteral("opUndone"));
            }
        } else if (op.createdBoard) {
            // ---- A draft board: it goes to the Trash only while empty.
            const std::optional<BoardInfo> board = revertBoard(workspace_, op.boardID);
            if (!board) {
                op.reverted = true;
                store->save(op);
                continue;
            }
            if (!revertReaches(context, board->id)) {
                result.skipped.append(kNotWritable);
                continue;
            }
            switch (deleteEmptyBoard(*board)) {
            case EmptyBoardDeletion::Deleted:
                result.restored += 1;
                op.reverted = true;
                store->save(op);
                wrote(QStringLiteral("opUndone"));
                break;
            case EmptyBoardDeletion::HasContent:
                result.skipped.append(revertQuoted(board->title) + QStringLiteral(" has content the user added, so it was kept."));
                break;
            case EmptyBoardDeletion::Failed:
                result.skipped.append(revertQuoted(board->title)
                                      + QStringLiteral(" could not be moved to the Trash, so it was kept."));
                break;
            }
        } else {
            // ---- Elements of one board: put back one by one.
            const std::optional<BoardInfo> board = revertBoard(workspace_, op.boardID);
            if (!board) {
                result.skipped.append(kBoardGone);
                continue;
            }
            if (!revertReaches(context, board->id)) {
                result.skipped.append(kNotWritable);
                continue;
            }
            const BoardInfo info = *board;
            const auto [count, unused] = withBoards<qint64>({info}, call, QStringLiteral("Undo"), false, std::nullopt, [&](EditMap& edits) {
                return restoreElements(edits, info, op, cache, result.skipped);
            });
            wrote(QStringLiteral("restored"));
            result.restored += count;
            op.reverted = true;
            store->save(op);
            wrote(QStringLiteral("opUndone"));
        }
    }

    const AIChangeStore::JournalOps after = store->journalOps(changesetID);
    bool everyOpUndone = after.unreadable.isEmpty();
    for (const AIChangeOp& op : after.ops)
        everyOpUndone = everyOpUndone && op.reverted;
    if (everyOpUndone || !chosen)
        set->status = result.skipped.isEmpty() ? AIChangeSet::Status::Reverted : AIChangeSet::Status::PartiallyReverted;
    else
        set->status = was == AIChangeSet::Status::Reverting ? AIChangeSet::Status::PartiallyReverted : was;
    set->skippedOnUndo = result.skipped;
    set->updatedAt = clock_->now();
    store->save(*set);
    wrote(QStringLiteral("undoFinished"));

    QList<QUuid> open;
    for (const AISuggestion& suggestion : center_->suggestions()) {
        if (suggestion.changesetID == changesetID && suggestion.state == AISuggestion::State::Open)
            open.append(suggestion.elementID);
    }
    for (const QUuid& element : open)
        center_->dismissSuggestion(element);
    center_->reload();
    return result;
}

qint64 QuorvelWriteService::restoreElements(EditMap& edits, const BoardInfo& board, const AIChangeOp& op, const QString& cache,
                                            QStringList& skipped)
{
    const auto it = edits.find(board.id);
    if (it == edits.end())
        return 0;
    BoardEdit& edit = *it;

    const QHash<QUuid, CanvasElement> onBoard = edit.dictionary();
    QList<QUuid> present;
    for (const StoredElement& after : op.after) {
        if (onBoard.contains(after.id) && !present.contains(after.id))
            present.append(after.id);
    }
    // One visit to the store: the committed forms, which must hold every
    // present id (else the board changed under the lease: conflict).
    const std::pair<QList<StoredElement>, QString> visit = aiAwait(edit.store->run([present](BoardStore& s) {
        return std::make_pair(present.isEmpty() ? QList<StoredElement>() : s.storedReferences(present), s.assetDirectory());
    }));
    const QList<StoredElement>& committed = visit.first;
    const QString assetDirectory = visit.second;
    QHash<QUuid, StoredElement> current;
    for (const StoredElement& element : committed)
        current.insert(element.id, element);
    if (current.size() != present.size())
        throw InboxError(InboxError::Case::Conflict);

    // The file of a content hash: the board's own copy when it is still
    // there, else the journal's cache. A name that is not a content hash
    // names no file at all.
    const auto resolve = [assetDirectory, cache](const QString& hash) -> QUrl {
        if (!isContentHash(hash))
            return QUrl();
        const QString candidate = assetDirectory + u'/' + hash.left(2) + u'/' + hash;
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(candidate);
        return QUrl::fromLocalFile(cache + u'/' + hash.left(2) + u'/' + hash);
    };
    const auto element = [&](const StoredElement& stored) -> std::optional<CanvasElement> {
        for (const QString& hash : stored.referencedAssets()) {
            if (!isContentHash(hash))
                return std::nullopt;
        }
        return stored.canvasElement(resolve);
    };

    QHash<QUuid, StoredElement> before;
    for (const StoredElement& snapshot : op.before)
        before.insert(snapshot.id, snapshot);

    qint64 count = 0;
    QSet<QUuid> afterIDs;
    for (const StoredElement& after : op.after) {
        afterIDs.insert(after.id);
        const auto now = current.constFind(after.id);
        if (now != current.constEnd()) {
            const auto old = before.constFind(after.id);
            if (fingerprint(*now) != fingerprint(after)) {
                // Already as it was before: put back by an undo that a stop
                // cut short, not changed by the user.
                if (old != before.constEnd() && fingerprint(*now) == fingerprint(*old))
                    ++count;
                else
                    skipped.append(kChangedAfterwards);
                continue;
            }
            const std::optional<CanvasElement> restored = old != before.constEnd() ? element(*old) : std::nullopt;
            if (restored)
                edit.replace(*restored);
            else
                edit.elements.removeIf([&](const CanvasElement& e) { return e.id == after.id; });
            ++count;
        } else if (before.contains(after.id)) {
            skipped.append(kDeletedAfterwards);
        }
    }
    for (const StoredElement& snapshot : op.before) {
        if (afterIDs.contains(snapshot.id))
            continue;
        const bool there = std::any_of(edit.elements.cbegin(), edit.elements.cend(),
                                       [&](const CanvasElement& e) { return e.id == snapshot.id; });
        if (there)
            continue;
        if (const std::optional<CanvasElement> restored = element(snapshot)) {
            edit.elements.append(*restored);
            afterIDs.insert(snapshot.id); // a second snapshot of the id adds nothing more
            ++count;
        }
    }
    return count;
}

} // namespace quorvel
