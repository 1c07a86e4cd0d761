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

} // namespace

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

    const AIChangeStore::JournalOps journal = store->journalOps(changesetID);
    QList<AIChangeOp> ops;
    for (const AIChangeOp& op : journal.ops) {
        if (!op.reverted && (!chosen || chosen->contains(op.id)))
            ops.append(op);
    }

    const Call call{QuorvelMCPRequest{QStringLiteral("quorvel_undo_changes"), {}, QStringLiteral("undo"), std::nullopt, std::nullopt},
                    QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, std::nullopt};
    const QString cache = store->assetCache();
    Reverted result;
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
                ReferenceTransferService transfers(*registry_);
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
            const QString kept = revertQuoted(board->title) + QStringLiteral(" has content the user added, so it was kept.");
            BoardSessionRegistry::StoreMap stores;
            try {
                stores = aiAwait(registry_->beginReferenceMutation({revertLocation(*board)}));
            } catch (const AIAwaitCancelled&) {
                throw;
            } catch (const std::exception&) {
                result.skipped.append(kept);
                continue;
            }
            bool deleted = false;
            {
                // The board is deleted under the lease, so nothing the user
                // adds after the check can go to the Trash with it.
                QPointer<BoardSessionRegistry> registry(registry_);
                const auto release = qScopeGuard([&] {
                    if (registry)
                        registry->endReferenceMutation({board->id});
                });
                const auto boardStore = stores.value(board->id);
                if (!boardStore || !aiAwait(boardStore->run([](BoardStore& s) { return s.loadElements(); })).isEmpty()) {
                    result.skipped.append(kept);
                    continue;
                }
                try {
                    aiAwait(workspace_->deleteBoard(board->id));
                    deleted = true;
                } catch (const AIAwaitCancelled&) {
                    throw;
                } catch (const std::exception&) {
                    result.skipped.append(revertQuoted(board->title)
                                          + QStringLiteral(" could not be moved to the Trash, so it was kept."));
                }
            }
            if (deleted) {
                result.restored += 1;
                op.reverted = true;
                store->save(op);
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
            result.restored += count;
            op.reverted = true;
            store->save(op);
        }
    }

    const AIChangeStore::JournalOps after = store->journalOps(changesetID);
    bool everyOpUndone = after.unreadable.isEmpty();
    for (const AIChangeOp& op : after.ops)
        everyOpUndone = everyOpUndone && op.reverted;
    if (everyOpUndone || !chosen)
        set->status = result.skipped.isEmpty() ? AIChangeSet::Status::Reverted : AIChangeSet::Status::PartiallyReverted;
    set->skippedOnUndo = result.skipped;
    set->updatedAt = clock_->now();
    store->save(*set);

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
            if (fingerprint(*now) != fingerprint(after)) {
                skipped.append(kChangedAfterwards);
                continue;
            }
            const auto old = before.constFind(after.id);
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
