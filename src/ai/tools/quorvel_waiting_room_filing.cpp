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

const QString kUnchanged = QStringLiteral("Could not move this item; it is unchanged in the Waiting Room.");

QString filingQuoted(const QString& title)
{
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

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

QuorvelWaitingRoomFiling::QuorvelWaitingRoomFiling(QuorvelWriteService& service, Options options)
    : service_(service)
    , options_(std::move(options))
{
}

void QuorvelWaitingRoomFiling::step(const QString& name) const
{
    if (options_.afterStep)
        options_.afterStep(name);
}

QString QuorvelWaitingRoomFiling::cappedTitle(const QString& title)
{
    if (title.toUtf8().size() <= kMaxTitleBytes)
        return title;
    return utf8GraphemePrefix(title, kMaxTitleBytes);
}

BoardInfo QuorvelWaitingRoomFiling::createDestination(QuorvelWriteService::Call& call, const QString& title)
{
    // The board's records are written before the board, under the id it
    // will take: a stop at any point leaves either a board its change set
    // knows of or records of a board that was never made, which the next
    // start drops.
    AIChangeStore& journal = filingJournal(service_.center());
    const QUuid boardID = makeUuid();
    journal.save(AIDraftBoard{boardID, call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt, call.clientName(),
                              false});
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
        op->prepared = QList<QUuid>{};
        journal.save(*op);
    }
    step(QStringLiteral("boardIntended"));
    BoardInfo board;
    try {
        board = aiAwait(service_.workspace()->createBoard(title, std::nullopt, boardID));
    } catch (const std::exception&) {
        try {
            if (op)
                journal.deleteOp(op->id);
            journal.deleteDraft(boardID);
        } catch (const std::exception& error) {
            aiIgnoreFailure("dropping the records of a board that was not created", error);
        }
        throw;
    }
    step(QStringLiteral("boardCreated"));
    if (op) {
        // The title the workspace gave (numbered when the name is taken).
        op->summary = QStringLiteral("Created board ") + filingQuoted(board.title);
        op->prepared.reset();
        try {
            filingJournal(service_.center()).save(*op);
        } catch (const std::exception&) {
            // The journal went while the board was made: a board the change
            // set cannot name is taken back (its op, left written ahead, is
            // dropped when next settled, the board being gone).
            try {
                aiAwait(service_.workspace()->deleteBoard(board.id));
            } catch (const std::exception& error) {
                aiIgnoreFailure("taking back a board created for filing", error);
            }
            throw;
        }
        step(QStringLiteral("boardRecorded"));
    }
    service_.bump(call, {{QStringLiteral("boards"), 1}}, {board.id});
    return board;
}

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
    planned.id = chosen.transfer;
    planned.destinationID = destination.id;
    planned.state = ReferenceTransfer::State::Prepared;
    planned.createdAt = service_.clock().now();
    op.transfer = AITransferRecord{planned, inbox.id, destination.id};
    op.prepared = QList<QUuid>(chosen.copies.cbegin(), chosen.copies.cend());
    op.createdAt = service_.clock().now();
    filingJournal(service_.center()).save(op);
    step(QStringLiteral("transferIntended"));
    return op;
}

QuorvelMCPResponse QuorvelWaitingRoomFiling::apply(QuorvelWriteService::Call& call, const BoardInfo& inbox,
                                                   const QList<Assignment>& assignments, const JsonArray& skipped)
{
    AIChangeCenter& center = service_.center();
    JsonArray skips = skipped;
    QHash<QString, BoardInfo> created;
    QList<QUuid> order;
    QHash<QUuid, Group> groups;

    for (const Assignment& assignment : assignments) {
        std::optional<BoardInfo> destination = assignment.board;
        if (!destination && assignment.newBoard) {
            const QString title = cappedTitle(*assignment.newBoard);
            const QString key = title.toLower();
            if (const auto it = created.constFind(key); it != created.constEnd()) {
                destination = *it;
            } else {
                destination = createDestination(call, title);
                created.insert(key, *destination);
            }
        }
        if (!destination) {
            // A suggestion whose board has gone: say so, and take the
            // suggestion off the card rather than leave it open for ever.
            skips.emplace_back(QuorvelWriteService::skip(assignment.ref, QStringLiteral("BOARD_NOT_FOUND"),
                                                         QStringLiteral("Its destination board no longer exists; it is unchanged in the "
                                                                        "Waiting Room.")));
            if (center.suggestion(assignment.element))
                center.dismissSuggestion(assignment.element);
            continue;
        }
        if (!groups.contains(destination->id)) {
            order.append(destination->id);
            groups.insert(destination->id, Group{*destination, {}});
        }
        groups[destination->id].items.append(Item{assignment.element, assignment.ref, assignment.section, assignment.labels});
    }
    center.reload();

    ReferenceTransferService transfers(service_.registry(), options_.transfer);
    qint64 filed = 0;
    JsonArray warnings;
    QList<QUuid> moved; // boards a completed transfer changed
    std::optional<QUuid> unrecorded;
    bool stopped = false;
    std::optional<std::pair<QString, QString>> stopReason;

    try {
        for (const QUuid& groupID : std::as_const(order)) {
            const Group& group = groups[groupID];
            for (qsizetype start = 0; start < group.items.size(); start += kChunk) {
                QList<Item> chunk = group.items.mid(start, kChunk);
                if (stopped) {
                    for (const Item& item : std::as_const(chunk))
                        skips.emplace_back(QuorvelWriteService::skip(item.ref, stopReason->first,
                                                                     QStringLiteral("Not moved: filing stopped after an earlier step "
                                                                                    "failed. It is unchanged in the Waiting Room.")));
                    continue;
                }

                // The move. An item that is no longer in the Waiting Room is
                // reported as such and the others are moved without it.
                std::optional<ReferenceTransfer> transfer;
                std::optional<AIChangeOp> op;
                while (!chunk.isEmpty()) {
                    QSet<QUuid> ids;
                    for (const Item& item : std::as_const(chunk))
                        ids.insert(item.element);
                    // The op goes first, naming the transfer and the copies
                    // it will make: a stop after the move's first write
                    // leaves a filing its change set can undo.
                    const ReferenceTransferService::ChosenIds chosen = ReferenceTransferService::ChosenIds::fresh(ids);
                    if (call.changeset)
                        op = intendedTransfer(call, inbox, group.board, chosen);
                    try {
                        transfer = aiAwait(transfers.file(ids, inbox, group.board, false, chosen));
                        break;
                    } catch (const InboxError& error) {
                        // Its op goes, unless the move left a journal entry
                        // that the next start finishes and the op records.
                        if (op) {
                            try {
                                service_.settlePrepared(*op);
                            } catch (const std::exception& failure) {
                                aiIgnoreFailure("settling the op of a move that failed", failure);
                            }
                        }
                        op.reset();
                        QString code = QStringLiteral("BUSY");
                        QString reason = kUnchanged;
                        QSet<QUuid> gone;
                        if (error.which() == InboxError::Case::Conflict) {
                            if (ids.size() > ReferenceTransferService::kMaxReferences) {
                                code = QStringLiteral("BUDGET_EXCEEDED");
                                reason = QStringLiteral("Too many items for one move; file at most 64 at a time.");
                            } else {
                                code = QStringLiteral("REVISION_CONFLICT");
                                if (const auto store = service_.registry().store(inbox.id)) {
                                    QSet<QUuid> present;
                                    for (const CanvasElement& element : aiAwait(store->run([](BoardStore& s) { return s.loadElements(); })))
                                        present.insert(element.id);
                                    for (const QUuid& id : std::as_const(ids)) {
                                        if (!present.contains(id))
                                            gone.insert(id);
                                    }
                                }
                            }
                        } else if (error.which() != InboxError::Case::Busy) {
                            code = QStringLiteral("REFERENCE_UNAVAILABLE");
                        }
                        QList<Item> remaining;
                        for (const Item& item : std::as_const(chunk)) {
                            if (gone.contains(item.element))
                                skips.emplace_back(QuorvelWriteService::skip(item.ref, QStringLiteral("NOT_IN_WAITING_ROOM"),
                                                                             QStringLiteral("This item is no longer in the Waiting Room.")));
                            else if (!gone.isEmpty())
                                remaining.append(item);
                            else
                                skips.emplace_back(QuorvelWriteService::skip(item.ref, code, reason));
                        }
                        chunk = remaining;
                    }
                }
                if (!transfer)
                    continue;
                moved.append(inbox.id);
                moved.append(group.board.id);
                step(QStringLiteral("transferred"));

                const qint64 count = transfer->originals.size();
                if (op) {
                    unrecorded = group.board.id;
                    op->summary = QStringLiteral("Filed ") + QString::number(count) + QStringLiteral(" into ") + filingQuoted(group.board.title);
                    op->transfer = AITransferRecord{*transfer, inbox.id, group.board.id};
                    op->prepared.reset();
                    filingJournal(center).save(*op);
                    unrecorded.reset();
                }
                step(QStringLiteral("transferRecorded"));

                QHash<QUuid, QUuid> copies;
                for (qsizetype i = 0; i < transfer->originals.size() && i < transfer->inserted.size(); ++i)
                    copies.insert(transfer->originals[i].id, transfer->inserted[i].id);

                // The items have moved whatever happens to their placement:
                // a failed placement leaves them where the move put them and
                // is reported beside the result, and nothing more is moved.
                try {
                    place(call, group, chunk, copies);
                    step(QStringLiteral("placed"));
                } catch (const AIAwaitCancelled&) {
                    throw;
                } catch (const std::exception& error) {
                    const auto [code, message] = filingFailure(error);
                    warnings.emplace_back(QStringLiteral("The items filed into ") + filingQuoted(group.board.title)
                                          + QStringLiteral(" keep the place the move gave them; placing them in sections failed: ")
                                          + message);
                    stopped = true;
                    stopReason = std::make_pair(code, message);
                }
                filed += count;

                if (AIChangeStore* store = center.store()) {
                    for (const StoredElement& original : std::as_const(transfer->originals)) {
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
            }
        }

        QList<QUuid> boards{inbox.id};
        boards.append(order);
        service_.bump(call, {{QStringLiteral("filed"), filed}}, boards);
    } catch (const AIPartialWriteError&) {
        center.reload();
        throw;
    } catch (const std::exception& error) {
        center.reload();
        if (moved.isEmpty())
            throw;
        // Items have moved: the reply must say what stays, not that nothing
        // was changed.
        QList<QUuid> changed;
        for (const QUuid& id : std::as_const(moved)) {
            if (!changed.contains(id))
                changed.append(id);
        }
        throw AIPartialWriteError(filingFailure(error).second, changed, unrecorded ? QList<QUuid>{*unrecorded} : QList<QUuid>{},
                                  call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt);
    }
    center.reload();

    const QString summary = QStringLiteral("Filed ") + QString::number(filed) + QStringLiteral(" Waiting Room item")
                            + (filed == 1 ? QString() : QStringLiteral("s"));
    JsonObject payload{{QStringLiteral("filed_count"), static_cast<int64_t>(filed)}, {QStringLiteral("skipped"), skips}};
    if (!warnings.empty())
        payload.insert_or_assign(QStringLiteral("warnings"), warnings);
    return service_.finish(call, summary, order.size() == 1 ? std::optional<BoardInfo>(groups.value(order.first()).board) : std::nullopt,
                           std::move(payload));
}

void QuorvelWaitingRoomFiling::place(QuorvelWriteService::Call& call, const Group& group, const QList<Item>& chunk,
                                     const QHash<QUuid, QUuid>& copies)
{
    const BoardInfo& board = group.board;
    QList<ReferenceCluster> clusters;
    if (service_.index())
        clusters = service_.index()->clusters({board.id});

    using EditMap = QuorvelWriteService::EditMap;
    service_.withBoards<int>(
        {board}, call, QStringLiteral("Placed filed items in sections on ") + filingQuoted(board.title), true, std::nullopt,
        [&](EditMap& edits) {
            const auto editIt = edits.find(board.id);
            if (editIt == edits.end())
                return 0;
            QuorvelWriteService::BoardEdit& edit = *editIt;

            // Sections by their lower-cased text, in the order first met.
            QStringList keys;
            QHash<QString, QList<Item>> bySection;
            for (const Item& item : chunk) {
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
                if (key.isEmpty() || layoutItems.isEmpty())
                    continue;
                const auto cluster = std::find_if(clusters.cbegin(), clusters.cend(), [&](const ReferenceCluster& c) {
                    return c.title.value_or(QString()).toLower() == key;
                });
                if (cluster != clusters.cend()) {
                    const QHash<QUuid, CanvasRect> frames = QuorvelWriteService::appendBeside(layoutItems, *cluster, edit.elements);
                    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
                        if (CanvasElement* element = current(it.key()))
                            element->position = QPointF(it->x, it->y);
                    }
                    continue;
                }
                queued.append(BoardLayoutEngine::Section{key, items.first().section, layoutItems, BoardLayoutEngine::Layout::Auto,
                                                         std::nullopt});
                queuedIDs.unite(groupIDs);
            }

            if (!queued.isEmpty()) {
                QList<CanvasElement> obstacles;
                for (const CanvasElement& element : std::as_const(edit.elements)) {
                    if (!queuedIDs.contains(element.id))
                        obstacles.append(element);
                }
                const CanvasPoint near = QuorvelWriteService::anchor(board, std::nullopt, obstacles);
                const QList<BoardLayoutEngine::PlacedSection> placed = BoardLayoutEngine::place(
                    queued, near, obstacles, BoardLayoutEngine::Spacing::Spacious, QuorvelWriteService::headingMeasure());
                for (const BoardLayoutEngine::PlacedSection& section : placed) {
                    if (section.title && !section.title->isEmpty() && section.headingFrame) {
                        CanvasElement heading = service_.headingNote(call, *section.title, *section.headingFrame, edit.nextZ());
                        heading.provenance->section.reset();
                        edit.elements.append(heading);
                    }
                    for (auto it = section.frames.cbegin(); it != section.frames.cend(); ++it) {
                        if (CanvasElement* element = current(it.key()))
                            element->position = QPointF(it->x, it->y);
                    }
                }
            }
            return 0;
        });
}

QuorvelWaitingRoomFiling::Operation QuorvelWaitingRoomFiling::acceptOperation()
{
    return [](QuorvelWriteService& writer, QuorvelWriteService::Call& call, const BoardInfo& inbox,
              const QList<Assignment>& assignments) { return writer.applyFiling(call, inbox, assignments, {}); };
}

QuorvelMCPResponse QuorvelWriteService::applyFiling(Call& call, const BoardInfo& inbox, const QList<FilingAssignment>& assignments,
                                                    const JsonArray& skipped)
{
    return QuorvelWaitingRoomFiling(*this).apply(call, inbox, assignments, skipped);
}

} // namespace quorvel
