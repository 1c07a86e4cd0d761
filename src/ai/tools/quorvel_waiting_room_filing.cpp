/*
 * Moves Waiting Room items onto boards through a chain of futures that share one Run. Assignments
 * are grouped by destination, with new boards created on the way; each group is then moved in
 * chunks, and a moved chunk is placed in sections before the next one starts. With a change set,
 * an op is saved ahead of a board creation or move and completed after it, so the order of saves
 * and writes matters. Refused items become skips and filing goes on, while a failed placement
 * stops further moves. Once items have moved, a failure is reported as a partial write.
 */
#include "ai/tools/quorvel_waiting_room_filing.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/element_places.h"
#include "document/element_labels.h"
#include "platform/clock.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/signals/reference_clusterer.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/inbox_error.h"
#include "values/canonical_text.h"
#include "workspace/workspace_store.h"

namespace quorvel {

namespace {

// The reason given for a refused move unless a more exact one is found. It holds because a refused
// transfer moves none of its items.
const QString kUnchanged = QStringLiteral("Could not move this item; it is unchanged in the Waiting Room.");

QString filingQuoted(const QString& title)
{
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

// Turns an absent store into an APP_UNAVAILABLE failure, so callers can use the reference without
// a check. Later steps ask again, since the store can go while a future is pending.
AIChangeStore& filingJournal(AIChangeCenter& center)
{
    AIChangeStore* store = center.store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
    return *store;
}

// The status code and message of a failure, as the write core reports them.
std::pair<QString, QString> filingFailure(const std::exception& error)
{
    // A failure that already carries a code keeps it. Inbox errors are mapped case by case, and
    // whatever is left becomes WRITE_FAILED.
    if (const auto* failure = dynamic_cast<const QuorvelMCPFailure*>(&error))
        return {failure->code, failure->message};
    if (const auto* inbox = dynamic_cast<const InboxError*>(&error)) {
        if (inbox->which() == InboxError::Case::Busy)
            return {QStringLiteral("BUSY"), inbox->message()};
        if (inbox->which() == InboxError::Case::Conflict)
            return {QStringLiteral("REVISION_CONFLICT"), inbox->message()};
        return {QStringLiteral("WRITE_FAILED"), inbox->message()};
    }
    return {QStringLiteral("WRITE_FAILED"), QString::fromUtf8(error.what())};
}

} // namespace

// Only a reference to the service is kept, and copies of the engine share it, so the service must
// outlive every filing under way.
QuorvelWaitingRoomFiling::QuorvelWaitingRoomFiling(QuorvelWriteService& service, Options options)
    : service_(service)
    , options_(std::move(options))
{
}

// Does nothing when no callback is set. An exception from the callback is not caught here: it
// reaches the step that called, and is handled there like a failure of that step.
void QuorvelWaitingRoomFiling::step(const QString& name) const
{
    if (options_.afterStep)
        options_.afterStep(name);
}

// The limit counts UTF-8 bytes, not characters: 180 ASCII letters fit, but 100 letters of two
// bytes each make 200 bytes and are cut. Cutting by whole graphemes keeps an accent or a joined
// emoji from being split.
QString QuorvelWaitingRoomFiling::cappedTitle(const QString& title)
{
    if (title.toUtf8().size() <= kMaxTitleBytes)
        return title;
    return utf8GraphemePrefix(title, kMaxTitleBytes);
}

QFuture<BoardInfo> QuorvelWaitingRoomFiling::createDestination(QuorvelWriteService::Call& call, const QString& title)
{
    // The board's records are written before the board, under the id it
    // will take: a stop at any point leaves either a board its change set
    // knows of or records of a board that was never made, which the next
    // start drops.
    AIChangeStore& journal = filingJournal(service_.center());
    // The id is chosen here rather than by the workspace, so that the records saved first can
    // already name the board.
    const QUuid boardID = makeUuid();
    journal.save(AIDraftBoard{boardID, call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt, call.clientName(),
                              false});
    // Without a change set there is no op: the draft alone records the board, and the later steps
    // that complete the op are passed over.
    std::optional<AIChangeOp> op;
    if (call.changeset) {
        op.emplace();
        op->id = makeUuid();
        op->changesetID = call.changeset->id;
        op->tool = call.request.name;
        op->boardID = boardID;
        op->summary = QStringLiteral("Created board ") + filingQuoted(title);
        op->createdBoard = true;
        op->createdAt = service_.clock().now();
        // An empty list is not the same as no list. While `prepared` is set the op counts as
        // written ahead; it is reset once the board exists.
        op->prepared = QList<QUuid>{};
        journal.save(*op);
    }
    step(QStringLiteral("boardIntended"));
    QFuture<BoardInfo> made;
    // A throw from the call itself is turned into a failed future, so that it goes through the
    // same clean-up below as a failure that comes later.
    try {
        made = service_.workspace()->createBoard(title, std::nullopt, boardID);
    } catch (...) {
        made = QtFuture::makeExceptionalFuture<BoardInfo>(std::current_exception());
    }
    // The continuation may run after this engine has gone, so it works on a copy instead of
    // `this`.
    const QuorvelWaitingRoomFiling self = *this;
    return continuedWhenSettled(std::move(made), [self, &call, &journal, boardID, op](const QFuture<BoardInfo>& settled) mutable {
        BoardInfo board;
        try {
            board = settledResult(settled);
        } catch (const std::exception&) {
            // The board was not made, so its op and its draft are dropped. A failure to drop them
            // is only noted, because the caller needs the error that stopped the creation, which
            // the bare `throw` passes on.
            try {
                if (op)
                    journal.deleteOp(op->id);
                journal.deleteDraft(boardID);
            } catch (const std::exception& error) {
                aiIgnoreFailure("dropping the records of a board that was not created", error);
            }
            throw;
        }
        self.step(QStringLiteral("boardCreated"));
        if (op) {
            // The title the workspace gave (numbered when the name is taken).
            op->summary = QStringLiteral("Created board ") + filingQuoted(board.title);
            op->prepared.reset();
            try {
                // The store is asked for again instead of using the earlier reference; this is how
                // a journal that went in the meantime is noticed.
                filingJournal(self.service_.center()).save(*op);
            } catch (const std::exception&) {
                // The journal went while the board was made: a board the
                // change set cannot name is taken back (its op, left written
                // ahead, is dropped when next settled, the board being gone).
                const std::exception_ptr failure = std::current_exception();
                QFuture<void> deleted;
                try {
                    deleted = self.service_.workspace()->deleteBoard(board.id);
                } catch (...) {
                    deleted = QtFuture::makeExceptionalFuture(std::current_exception());
                }
                // Whether or not the deletion works, the future fails with the journal's error.
                // The BoardInfo return type only matches the other path; no value is ever returned
                // from here.
                return continuedWhenSettled(std::move(deleted), [failure](const QFuture<void>& gone) -> BoardInfo {
                    try {
                        settledResult(gone);
                    } catch (const std::exception& error) {
                        aiIgnoreFailure("taking back a board created for filing", error);
                    }
                    std::rethrow_exception(failure);
                });
            }
            self.step(QStringLiteral("boardRecorded"));
        }
        self.service_.bump(call, {{QStringLiteral("boards"), 1}}, {board.id});
        return readyFuture(board);
    });
}

// Saves the op that announces a move and returns it, so that moved() can complete the same op
// afterwards. The call must have a change set, as its id is read without a check.
AIChangeOp QuorvelWaitingRoomFiling::intendedTransfer(const QuorvelWriteService::Call& call, const BoardInfo& inbox,
                                                      const BoardInfo& destination, const ReferenceTransferService::ChosenIds& chosen)
{
    AIChangeOp op;
    op.id = makeUuid();
    op.changesetID = call.changeset->id;
    op.tool = call.request.name;
    op.boardID = destination.id;
    op.summary = QStringLiteral("Filed ") + QString::number(chosen.copies.size()) + QStringLiteral(" into ")
        + filingQuoted(destination.title);
    ReferenceTransfer planned;
    // The planned record uses the ids chosen for the real transfer, so the op can be matched with
    // the move even if nothing after this point runs. The originals and copies themselves are
    // filled in by moved().
    planned.id = chosen.transfer;
    planned.destinationID = destination.id;
    planned.state = ReferenceTransfer::State::Prepared;
    planned.createdAt = service_.clock().now();
    op.transfer = AITransferRecord{planned, inbox.id, destination.id};
    // The ids of the copies the move will make. Their presence marks the op as written ahead until
    // moved() resets the list.
    op.prepared = QList<QUuid>(chosen.copies.cbegin(), chosen.copies.cend());
    op.createdAt = service_.clock().now();
    filingJournal(service_.center()).save(op);
    step(QStringLiteral("transferIntended"));
    return op;
}

// One filing under way: what it has done so far, read by each step as the
// work before it ends.
struct QuorvelWaitingRoomFiling::Run {
    // In the initialisers `engine` is the parameter, not the member copied from it; both refer to
    // the same service.
    Run(const QuorvelWaitingRoomFiling& engine, QuorvelWriteService::Call& call)
        : engine(engine)
        , call(call)
        , transfers(engine.service_.registry(), engine.options_.transfer)
    {
    }

    // A copy, so that a filing goes on when the engine that started it was a temporary, as it is
    // in applyFiling.
    QuorvelWaitingRoomFiling engine;
    // Not owned: the caller keeps it alive until the future has ended.
    QuorvelWriteService::Call& call;
    BoardInfo inbox;
    QList<Assignment> assignments;
    qsizetype assigned = 0; // assignments grouped so far
    JsonArray skips;
    // Boards made in this run, by lower-cased capped title, so that a title asked for twice makes
    // one board.
    QHash<QString, BoardInfo> created;
    // Destination ids in the order first met. The hash below has no order of its own, so this list
    // decides which board is filed into first.
    QList<QUuid> order;
    QHash<QUuid, Group> groups;

    ReferenceTransferService transfers;
    // Index into `order` of the group being moved; `chunkStart` is the first item of that group
    // not yet taken into a chunk.
    qsizetype groupAt = 0;
    qsizetype chunkStart = 0;
    // The items of the move under way. It shrinks when a refused move is tried again without the
    // items that have gone.
    QList<Item> chunk;
    // The op of the current move, empty when the call has no change set or after a refusal.
    std::optional<AIChangeOp> op;
    qint64 filed = 0;
    JsonArray warnings;
    QList<QUuid> moved; // boards a completed transfer changed
    // Set only while a finished move is not yet written into its op, so a failure in between can
    // name that board.
    std::optional<QUuid> unrecorded;
    bool stopped = false;
    // Status code and message of the failure that stopped the filing; set together with `stopped`,
    // which lets file() read it without a check.
    std::optional<std::pair<QString, QString>> stopReason;
};

// The run is held by shared pointer in every continuation, so it lives until the last step has
// ended. Items already skipped by the caller come first in the reply's list.
QFuture<QuorvelMCPResponse> QuorvelWaitingRoomFiling::apply(QuorvelWriteService::Call& call, const BoardInfo& inbox,
                                                            const QList<Assignment>& assignments, const JsonArray& skipped)
{
    auto run = std::make_shared<Run>(*this, call);
    run->inbox = inbox;
    run->assignments = assignments;
    run->skips = skipped;
    return continuedOnMainThread(groupItems(run), [run] {
        run->engine.service_.center().reload();
        // Once anything has moved, a failure says what stays rather than
        // that nothing was changed.
        return continuedWhenSettled(file(run), [run](const QFuture<void>& settled) { return answered(run, settled); });
    });
}

// Works through the assignments in a loop, but leaves it to create a board and calls itself again
// when that board is ready. `assigned` is where it resumes, so each path must advance it exactly
// once per assignment.
QFuture<void> QuorvelWaitingRoomFiling::groupItems(const std::shared_ptr<Run>& run)
{
    AIChangeCenter& center = run->engine.service_.center();
    while (run->assigned < run->assignments.size()) {
        const Assignment& assignment = run->assignments[run->assigned];
        std::optional<BoardInfo> destination = assignment.board;
        if (!destination && assignment.newBoard) {
            const QString title = cappedTitle(*assignment.newBoard);
            // The key is taken after the cut and in lower case: "Ideas" and "ideas" share one
            // board, and so do two long titles that differ only beyond the byte limit. The first
            // spelling names the board.
            const QString key = title.toLower();
            if (const auto it = run->created.constFind(key); it != run->created.constEnd()) {
                destination = *it;
            } else {
                return continuedOnMainThread(run->engine.createDestination(run->call, title), [run, key](const BoardInfo& board) {
                    run->created.insert(key, board);
                    // `assigned` has not moved since the board was asked for, so it still points
                    // at the assignment that wanted it.
                    grouped(*run, run->assignments[run->assigned], board);
                    ++run->assigned;
                    return groupItems(run);
                });
            }
        }
        if (!destination) {
            // A suggestion whose board has gone: say so, and take the
            // suggestion off the card rather than leave it open for ever.
            run->skips.emplace_back(QuorvelWriteService::skip(assignment.ref, QStringLiteral("BOARD_NOT_FOUND"),
                                                              QStringLiteral("Its destination board no longer exists; it is unchanged in "
                                                                             "the Waiting Room.")));
            if (center.suggestion(assignment.element))
                center.dismissSuggestion(assignment.element);
        } else {
            grouped(*run, assignment, *destination);
        }
        ++run->assigned;
    }
    return QtFuture::makeReadyFuture();
}

// Adds the item to its destination's group, making the group on first sight. Grouping by board id
// brings together items that named an existing board and items whose new board came from the same
// title.
void QuorvelWaitingRoomFiling::grouped(Run& run, const Assignment& assignment, const BoardInfo& destination)
{
    if (!run.groups.contains(destination.id)) {
        run.order.append(destination.id);
        run.groups.insert(destination.id, Group{destination, {}});
    }
    run.groups[destination.id].items.append(Item{assignment.element, assignment.ref, assignment.section, assignment.labels});
}

// Starts one chunk and returns; the continuation calls file() again for the next. Moves therefore
// run one after another, and the single `chunk` and `op` in the run are never shared by two of
// them.
QFuture<void> QuorvelWaitingRoomFiling::file(const std::shared_ptr<Run>& run)
{
    while (run->groupAt < run->order.size()) {
        const Group& group = run->groups[run->order[run->groupAt]];
        // With chunks of 64, a group of 130 items is taken at 0, 64 and 128, giving 64, 64 and 2
        // items. The start then stands at 192, past the end, and the next group begins at 0.
        if (run->chunkStart >= group.items.size()) {
            ++run->groupAt;
            run->chunkStart = 0;
            continue;
        }
        run->chunk = group.items.mid(run->chunkStart, kChunk);
        // Advanced before the move starts, so the next call goes on to the following chunk whether
        // this one was moved, refused or skipped.
        run->chunkStart += kChunk;
        // After a failed placement the loop still walks the remaining chunks, of this group and
        // the later ones, so that every item left behind is listed in the reply.
        if (run->stopped) {
            for (const Item& item : std::as_const(run->chunk))
                run->skips.emplace_back(QuorvelWriteService::skip(item.ref, run->stopReason->first,
                                                                  QStringLiteral("Not moved: filing stopped after an earlier step "
                                                                                 "failed. It is unchanged in the Waiting Room.")));
            continue;
        }
        // The move. An item that is no longer in the Waiting Room is
        // reported as such and the others are moved without it.
        return continuedOnMainThread(moveChunk(run), [run](const std::optional<ReferenceTransfer>& transfer) {
            // No transfer means that nothing of this chunk moved. Its items are in the skips
            // already, so filing goes on with the next chunk.
            if (!transfer)
                return file(run);
            return continuedOnMainThread(moved(run, *transfer), [run] { return file(run); });
        });
    }
    QList<QUuid> boards{run->inbox.id};
    boards.append(run->order);
    run->engine.service_.bump(run->call, {{QStringLiteral("filed"), run->filed}}, boards);
    return QtFuture::makeReadyFuture();
}

QFuture<std::optional<ReferenceTransfer>> QuorvelWaitingRoomFiling::moveChunk(const std::shared_ptr<Run>& run)
{
    // Ends the retries: skipRefused() calls back here with whatever is left of the chunk, which
    // may be nothing.
    if (run->chunk.isEmpty())
        return readyFuture(std::optional<ReferenceTransfer>());
    const Group& group = run->groups[run->order[run->groupAt]];
    // A set, so an element assigned twice to the same board is moved once.
    QSet<QUuid> ids;
    for (const Item& item : std::as_const(run->chunk))
        ids.insert(item.element);
    // The op goes first, naming the transfer and the copies it will make:
    // a stop after the move's first write leaves a filing its change set
    // can undo.
    const ReferenceTransferService::ChosenIds chosen = ReferenceTransferService::ChosenIds::fresh(ids);
    if (run->call.changeset)
        run->op = run->engine.intendedTransfer(run->call, run->inbox, group.board, chosen);
    QFuture<ReferenceTransfer> transfer;
    try {
        transfer = run->transfers.file(ids, run->inbox, group.board, false, chosen);
    } catch (...) {
        transfer = QtFuture::makeExceptionalFuture<ReferenceTransfer>(std::current_exception());
    }
    return continuedWhenSettled(std::move(transfer), [run, ids](const QFuture<ReferenceTransfer>& settled) {
        try {
            return readyFuture(std::optional<ReferenceTransfer>(settledResult(settled)));
        } catch (const InboxError& error) {
            return refused(run, ids, error);
        }
    });
}

QFuture<std::optional<ReferenceTransfer>> QuorvelWaitingRoomFiling::refused(const std::shared_ptr<Run>& run, const QSet<QUuid>& ids,
                                                                            const InboxError& error)
{
    // Its op goes first, unless the move left a journal entry that the next
    // start finishes and the op records.
    QFuture<bool> settled = readyFuture(true);
    // The retry waits for the old op to be settled, so the journal is not left with two pending
    // ops for the same items. A failure to settle is only noted and does not hold up the rest of
    // the filing. The bool carries no meaning.
    if (run->op) {
        settled = continuedWhenSettled(run->engine.service_.settlePreparedThen(*run->op), [](const QFuture<std::optional<AIChangeOp>>& done) {
            try {
                settledResult(done);
            } catch (const std::exception& failure) {
                aiIgnoreFailure("settling the op of a move that failed", failure);
            }
            return true;
        });
    }
    // Cleared so that the refused move's op is not taken for that of a later move.
    run->op.reset();
    return continuedOnMainThread(std::move(settled), [run, ids, error](bool) { return skipRefused(run, ids, error); });
}

// Chooses between skipping the whole chunk and trying again. When a conflict comes from items that
// have left the Waiting Room, only those are skipped; for any other refusal each item is skipped
// with the same code and reason.
QFuture<std::optional<ReferenceTransfer>> QuorvelWaitingRoomFiling::skipRefused(const std::shared_ptr<Run>& run, const QSet<QUuid>& ids,
                                                                                const InboxError& error)
{
    QuorvelWriteService& service = run->engine.service_;
    QString code = QStringLiteral("BUSY");
    QString reason = kUnchanged;
    QFuture<QSet<QUuid>> gone = readyFuture(QSet<QUuid>());
    if (error.which() == InboxError::Case::Conflict) {
        if (ids.size() > ReferenceTransferService::kMaxReferences) {
            code = QStringLiteral("BUDGET_EXCEEDED");
            reason = QStringLiteral("Too many items for one move; file at most 64 at a time.");
        } else {
            code = QStringLiteral("REVISION_CONFLICT");
            // The Waiting Room is read again to learn which items caused the conflict. If its
            // store cannot be had, `gone` stays empty and the whole chunk is skipped as a
            // conflict.
            if (const auto store = service.registry().store(run->inbox.id)) {
                gone = continuedOnMainThread(store->run([](BoardStore& s) { return s.loadElements(); }),
                                             [ids](const QList<CanvasElement>& elements) {
                                                 QSet<QUuid> present;
                                                 for (const CanvasElement& element : elements)
                                                     present.insert(element.id);
                                                 QSet<QUuid> missing;
                                                 for (const QUuid& id : std::as_const(ids)) {
                                                     if (!present.contains(id))
                                                         missing.insert(id);
                                                 }
                                                 return missing;
                                             });
            }
        }
    } else if (error.which() != InboxError::Case::Busy) {
        code = QStringLiteral("REFERENCE_UNAVAILABLE");
    }
    return continuedOnMainThread(std::move(gone), [run, code, reason](const QSet<QUuid>& missing) {
        QList<Item> remaining;
        for (const Item& item : std::as_const(run->chunk)) {
            if (missing.contains(item.element))
                run->skips.emplace_back(QuorvelWriteService::skip(item.ref, QStringLiteral("NOT_IN_WAITING_ROOM"),
                                                                  QStringLiteral("This item is no longer in the Waiting Room.")));
            else if (!missing.isEmpty())
                remaining.append(item);
            else
                run->skips.emplace_back(QuorvelWriteService::skip(item.ref, code, reason));
        }
        run->chunk = remaining;
        // This cannot go round for ever: a chunk is kept in part only when at least one of its
        // items was missing, so each retry has fewer items than the last.
        return moveChunk(run);
    });
}

// Runs once the transfer has happened: completes its op, places the copies, then counts the items
// and accepts their suggestions.
QFuture<void> QuorvelWaitingRoomFiling::moved(const std::shared_ptr<Run>& run, const ReferenceTransfer& transfer)
{
    AIChangeCenter& center = run->engine.service_.center();
    const Group& group = run->groups[run->order[run->groupAt]];
    // Noted before anything below can throw, since answered() reads this list to tell whether a
    // failure came after a move. Boards may be repeated; answered() removes the duplicates.
    run->moved.append(run->inbox.id);
    run->moved.append(group.board.id);
    run->engine.step(QStringLiteral("transferred"));

    const qint64 count = transfer.originals.size();
    if (run->op) {
        // If the save below throws, this stays set and the partial write error names the board as
        // changed but not recorded.
        run->unrecorded = group.board.id;
        run->op->summary = QStringLiteral("Filed ") + QString::number(count) + QStringLiteral(" into ") + filingQuoted(group.board.title);
        // The actual transfer replaces the planned one, and resetting `prepared` turns the
        // written-ahead op into a finished one.
        run->op->transfer = AITransferRecord{transfer, run->inbox.id, group.board.id};
        run->op->prepared.reset();
        filingJournal(center).save(*run->op);
        run->unrecorded.reset();
    }
    run->engine.step(QStringLiteral("transferRecorded"));

    QHash<QUuid, QUuid> copies;
    // Originals and copies are matched by position: the first original belongs to the first copy.
    // place() needs this map because the items know only their Waiting Room ids. Stopping at the
    // shorter list keeps both indexes in range.
    for (qsizetype i = 0; i < transfer.originals.size() && i < transfer.inserted.size(); ++i)
        copies.insert(transfer.originals[i].id, transfer.inserted[i].id);

    // The items have moved whatever happens to their placement: a failed
    // placement leaves them where the move put them and is reported beside
    // the result, and nothing more is moved.
    QFuture<void> placed;
    try {
        placed = run->engine.place(run->call, group, run->chunk, copies);
    } catch (...) {
        placed = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    return continuedWhenSettled(std::move(placed), [run, transfer, count, board = group.board](const QFuture<void>& settled) {
        try {
            settledResult(settled);
            run->engine.step(QStringLiteral("placed"));
        } catch (const AIAwaitCancelled&) {
            throw;
        } catch (const std::exception& error) {
            const auto [code, message] = filingFailure(error);
            run->warnings.emplace_back(QStringLiteral("The items filed into ") + filingQuoted(board.title)
                                       + QStringLiteral(" keep the place the move gave them; placing them in sections failed: ")
                                       + message);
            run->stopped = true;
            run->stopReason = std::make_pair(code, message);
        }
        // Reached after a failed placement too, because the items have moved in either case.
        run->filed += count;

        AIChangeCenter& center = run->engine.service_.center();
        // A missing store is passed over here rather than raised: the move is done, and only the
        // mark on the suggestion would be lost. Items without a suggestion are left out.
        if (AIChangeStore* store = center.store()) {
            for (const StoredElement& original : std::as_const(transfer.originals)) {
                const auto it = center.suggestions().constFind(original.id);
                if (it == center.suggestions().constEnd())
                    continue;
                AISuggestion accepted = *it;
                accepted.state = AISuggestion::State::Accepted;
                try {
                    store->save(accepted);
                } catch (const std::exception& error) {
                    aiIgnoreFailure("marking a filed item's suggestion accepted", error);
                }
            }
        }
    });
}

QuorvelMCPResponse QuorvelWaitingRoomFiling::answered(const std::shared_ptr<Run>& run, const QFuture<void>& settled)
{
    AIChangeCenter& center = run->engine.service_.center();
    try {
        settledResult(settled);
    } catch (const AIPartialWriteError&) {
        center.reload();
        throw;
    } catch (const std::exception& error) {
        center.reload();
        // No transfer was completed, so the plain error is enough.
        if (run->moved.isEmpty())
            throw;
        QList<QUuid> changed;
        for (const QUuid& id : std::as_const(run->moved)) {
            if (!changed.contains(id))
                changed.append(id);
        }
        // Carries the message of the failure, each changed board once, the board whose op was not
        // completed if there is one, and the change set to revert.
        throw AIPartialWriteError(filingFailure(error).second, changed,
                                  run->unrecorded ? QList<QUuid>{*run->unrecorded} : QList<QUuid>{},
                                  run->call.changeset ? std::optional<QUuid>(run->call.changeset->id) : std::nullopt);
    }
    center.reload();

    const qint64 filed = run->filed;
    const QString summary = QStringLiteral("Filed ") + QString::number(filed) + QStringLiteral(" Waiting Room item")
                            + (filed == 1 ? QString() : QStringLiteral("s"));
    JsonObject payload{{QStringLiteral("filed_count"), static_cast<int64_t>(filed)}, {QStringLiteral("skipped"), run->skips}};
    // The key is left out when there are no warnings, while `skipped` is sent even when empty.
    if (!run->warnings.empty())
        payload.insert_or_assign(QStringLiteral("warnings"), run->warnings);
    // A board is named in the reply only when there was a single destination; with several, none
    // of them stands for the whole result.
    return run->engine.service_.finish(run->call, summary,
                                       run->order.size() == 1 ? std::optional<BoardInfo>(run->groups.value(run->order.first()).board)
                                                              : std::nullopt,
                                       std::move(payload));
}

// Merges labels into the copies and gives them positions on the destination board, in one
// transaction. Copies without a section get their labels but keep the position the move gave them.
QFuture<void> QuorvelWaitingRoomFiling::place(QuorvelWriteService::Call& call, const Group& group, const QList<Item>& chunk,
                                              const QHash<QUuid, QUuid>& copies)
{
    const BoardInfo& board = group.board;
    QList<ReferenceCluster> clusters;
    // Without an index there are no clusters to match, so every named section is laid out as a new
    // one.
    if (service_.index())
        clusters = service_.index()->clusters({board.id});

    using EditMap = QuorvelWriteService::EditMap;
    QuorvelWriteService& service = service_;
    // The edit callback takes copies of the board, items, id map and clusters, as it may run after
    // this method has returned. The service and the call are held by reference and must outlive
    // the transaction.
    QFuture<QList<AIChangeOp>> written = service_.transactThen(
        {board}, call, QStringLiteral("Placed filed items in sections on ") + filingQuoted(board.title), true, std::nullopt,
        [&service, &call, board, chunk, copies, clusters](EditMap& edits) {
            const auto editIt = edits.find(board.id);
            if (editIt == edits.end())
                return;
            QuorvelWriteService::BoardEdit& edit = *editIt;

            // Sections by their lower-cased text, in the order first met.
            QStringList keys;
            QHash<QString, QList<Item>> bySection;
            for (const Item& item : chunk) {
                // Items without a section share the empty key, which is used further down to leave
                // their position alone.
                const QString key = item.section.value_or(QString()).toLower();
                if (!bySection.contains(key))
                    keys.append(key);
                bySection[key].append(item);
            }

            // Elements are only changed in place or appended below.
            const ElementPlaces current(edit.elements);

            QList<BoardLayoutEngine::Section> queued;
            QSet<QUuid> queuedIDs;
            for (const QString& key : std::as_const(keys)) {
                const QList<Item>& items = bySection[key];
                QList<BoardLayoutEngine::Item> layoutItems;
                QSet<QUuid> groupIDs;
                for (const Item& item : items) {
                    // An item whose copy is not in the map, or no longer on the board, is passed
                    // over, and the others are still placed.
                    const auto copy = copies.constFind(item.element);
                    if (copy == copies.constEnd())
                        continue;
                    CanvasElement* found = current(*copy);
                    if (!found)
                        continue;
                    CanvasElement& element = *found;
                    element.labels = ElementLabels::merge(element.labels, item.labels, {});
                    layoutItems.append(BoardLayoutEngine::Item{element.id, CanvasSize::from(element.size), BoardLayoutEngine::Kind::Note,
                                                               BoardLayoutEngine::TileSize::Medium});
                    groupIDs.insert(element.id);
                }
                // Checked after the loop above, so labels are merged even for items that are not
                // laid out.
                if (key.isEmpty() || layoutItems.isEmpty())
                    continue;
                // A section whose name matches an existing cluster, whatever the case, joins it
                // instead of getting a second heading. Untitled clusters compare as empty and
                // cannot match, since empty keys have been left out.
                const auto cluster = std::find_if(clusters.cbegin(), clusters.cend(), [&](const ReferenceCluster& c) {
                    return c.title.value_or(QString()).toLower() == key;
                });
                if (cluster != clusters.cend()) {
                    const QHash<QUuid, CanvasRect> frames = QuorvelWriteService::appendBeside(layoutItems, *cluster, edit.elements);
                    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
                        // Only the position is taken from the frame; the element's size is not
                        // changed.
                        if (CanvasElement* element = current(it.key()))
                            element->position = QPointF(it->x, it->y);
                    }
                    continue;
                }
                // The key serves for comparison only. The heading shows the first item's own
                // spelling, so "Ideas" followed by "ideas" is headed "Ideas".
                queued.append(BoardLayoutEngine::Section{key, items.first().section, layoutItems, BoardLayoutEngine::Layout::Auto,
                                                         std::nullopt});
                queuedIDs.unite(groupIDs);
            }

            if (!queued.isEmpty()) {
                // Built after every section has been looked at, so copies just put beside a
                // cluster count at their new positions. Copies still waiting for a place are left
                // out, or they would block the layout with the positions they are about to leave.
                QList<CanvasElement> obstacles;
                for (const CanvasElement& element : std::as_const(edit.elements)) {
                    if (!queuedIDs.contains(element.id))
                        obstacles.append(element);
                }
                const CanvasPoint near = QuorvelWriteService::anchor(board, std::nullopt, obstacles);
                const QList<BoardLayoutEngine::PlacedSection> placed = BoardLayoutEngine::place(
                    queued, near, obstacles, BoardLayoutEngine::Spacing::Spacious, QuorvelWriteService::headingMeasure());
                for (const BoardLayoutEngine::PlacedSection& section : placed) {
                    // A heading note is added only when the layout gave it a frame and the title
                    // has text; the section's items are placed either way.
                    if (section.title && !section.title->isEmpty() && section.headingFrame) {
                        CanvasElement heading = service.headingNote(call, *section.title, *section.headingFrame, edit.nextZ());
                        heading.provenance->section.reset();
                        edit.elements.append(heading);
                    }
                    for (auto it = section.frames.cbegin(); it != section.frames.cend(); ++it) {
                        // Looked up for each use and not kept, because appending a heading may
                        // move the list's storage.
                        if (CanvasElement* element = current(it.key()))
                            element->position = QPointF(it->x, it->y);
                    }
                }
            }
        });
    // Drops the list of ops, as callers need only know that the placement ended or failed.
    return continuedOnMainThread(std::move(written), [](const QList<AIChangeOp>&) {});
}

// The returned function holds no engine or state of its own; it goes through the writer it is
// given, with no items skipped beforehand.
QuorvelWaitingRoomFiling::Operation QuorvelWaitingRoomFiling::acceptOperation()
{
    return [](QuorvelWriteService& writer, QuorvelWriteService::Call& call, const BoardInfo& inbox,
              const QList<Assignment>& assignments) { return writer.applyFiling(call, inbox, assignments, {}); };
}

QFuture<QuorvelMCPResponse> QuorvelWriteService::applyFiling(Call& call, const BoardInfo& inbox, const QList<FilingAssignment>& assignments,
                                                    const JsonArray& skipped)
{
    // The engine is a temporary that is gone when this returns, while the future may still be
    // pending. apply() copies it into the run, so only the service and the call have to stay
    // alive.
    return QuorvelWaitingRoomFiling(*this).apply(call, inbox, assignments, skipped);
}

} // namespace quorvel
