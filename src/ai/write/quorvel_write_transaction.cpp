#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/write/quorvel_live_writes.h"
#include "platform/clock.h"
#include "platform/notification_hub.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QPointer>
#include <QScopeGuard>
#include <QVariantList>

namespace quorvel {

namespace {

// One changed board, checked and snapshotted before anything is committed.
struct TransactionPlan {
    BoardInfo info;
    std::shared_ptr<BoardStore> store;
    QList<CanvasElement> elements;
    QList<StoredElement> before;
    QList<QUuid> afterIDs;
    QList<QUuid> addedIDs;
};

BoardLocation transactionLocation(const BoardInfo& board)
{
    return BoardLocation{board.id, board.url, board.isInbox, board.title};
}

QString transactionQuoted(const QString& title)
{
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

void transactionRequireCurrent(const QuorvelWriteService::Call& call)
{
    if (!call.context.isCurrent || !call.context.isCurrent())
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_CHANGED"),
                                QStringLiteral("AI access changed in Quorvel during this request; nothing was changed."));
}

AIChangeStore& transactionJournal(AIChangeCenter& center)
{
    AIChangeStore* store = center.store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
    return *store;
}

// Works out what the body changed on one board and takes the snapshots the
// op needs, all before the first commit, so that every refusal here leaves
// every board as it was.
std::optional<TransactionPlan> transactionPrepare(const QuorvelWriteService::BoardEdit& edit, AIChangeStore& journal)
{
    if (edit.elements == edit.original)
        return std::nullopt;

    // A list holding one element twice would be stored as one row and lose
    // the other copy's content: refuse it rather than commit a guess.
    QSet<QUuid> seen;
    for (const CanvasElement& element : edit.elements) {
        if (seen.contains(element.id))
            throw QuorvelMCPFailure(QStringLiteral("WRITE_FAILED"),
                                    QStringLiteral("Quorvel could not complete the change; nothing was changed. The edit of ")
                                        + transactionQuoted(edit.info.title) + QStringLiteral(" holds one element twice."));
        seen.insert(element.id);
    }

    // Only elements that moved in the list or changed can differ: the
    // unchanged run of a typical edit (an append, one replacement) is
    // passed over without copying an element. An id's first occurrence
    // stands for it on either side.
    QHash<QUuid, qsizetype> beforeIndex;
    for (qsizetype i = edit.original.size() - 1; i >= 0; --i)
        beforeIndex[edit.original[i].id] = i;
    QHash<QUuid, qsizetype> afterIndex;
    for (qsizetype i = edit.elements.size() - 1; i >= 0; --i)
        afterIndex[edit.elements[i].id] = i;

    QSet<QUuid> candidates;
    const qsizetype common = std::min(edit.original.size(), edit.elements.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (!(edit.original[i] == edit.elements[i])) {
            candidates.insert(edit.original[i].id);
            candidates.insert(edit.elements[i].id);
        }
    }
    for (qsizetype i = common; i < edit.original.size(); ++i)
        candidates.insert(edit.original[i].id);
    for (qsizetype i = common; i < edit.elements.size(); ++i)
        candidates.insert(edit.elements[i].id);

    TransactionPlan plan{edit.info, edit.store, edit.elements, {}, {}, {}};
    QList<QUuid> beforeIDs;
    QSet<QUuid> removed;
    for (const QUuid& id : candidates) {
        const auto before = beforeIndex.constFind(id);
        const auto after = afterIndex.constFind(id);
        if (before != beforeIndex.constEnd() && after == afterIndex.constEnd()) {
            beforeIDs.append(id);
            removed.insert(id);
        } else if (before == beforeIndex.constEnd() && after != afterIndex.constEnd()) {
            plan.afterIDs.append(id);
            plan.addedIDs.append(id);
        } else if (before != beforeIndex.constEnd() && !(edit.original[*before] == edit.elements[*after])) {
            beforeIDs.append(id);
            plan.afterIDs.append(id);
        }
    }

    const auto store = edit.store;
    plan.before = aiAwait(store->run([beforeIDs](BoardStore& s) { return s.storedReferences(beforeIDs); }));
    QSet<QString> removedAssets;
    for (const StoredElement& element : plan.before) {
        if (removed.contains(element.id))
            removedAssets.unite(element.referencedAssets());
    }
    journal.preserveAssets(removedAssets, store->assetDirectory());
    return plan;
}

} // namespace

QList<AIChangeOp> QuorvelWriteService::transact(const QList<BoardInfo>& boards, const Call& call, const QString& summary,
                                                bool record, const std::optional<QString>& live,
                                                const std::function<void(EditMap&)>& body)
{
    QList<BoardInfo> distinct;
    QList<QUuid> ids;
    for (const BoardInfo& board : boards) {
        if (!ids.contains(board.id)) {
            distinct.append(board);
            ids.append(board.id);
        }
    }

    const quint64 token = liveWrites_ ? liveWrites_->newToken() : 0;
    if (live && !call.dryRun() && liveWrites_) {
        const QDateTime now = clock_->now();
        for (const QUuid& id : ids)
            liveWrites_->set(id, QuorvelLiveWrites::LiveWrite{call.clientName(), *live, now, token});
    }
    const auto clearMarks = qScopeGuard([&] {
        if (live)
            scheduleLiveClear(ids, token);
    });

    QList<BoardLocation> locations;
    for (const BoardInfo& board : distinct)
        locations.append(transactionLocation(board));
    const BoardSessionRegistry::StoreMap stores = aiAwait(registry_->beginReferenceMutation(locations));
    QPointer<BoardSessionRegistry> registry(registry_);
    const auto releaseLeases = qScopeGuard([&] {
        if (registry)
            registry->endReferenceMutation(QSet<QUuid>(ids.begin(), ids.end()));
    });

    EditMap edits;
    for (const BoardInfo& board : distinct) {
        const auto store = stores.value(board.id);
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                                    transactionQuoted(board.title) + QStringLiteral(" could not be opened."));
        const QList<CanvasElement> loaded = aiAwait(store->run([](BoardStore& s) { return s.loadElements(); }));
        edits.insert(board.id, BoardEdit{board, store, loaded, loaded});
    }

    body(edits);
    if (call.dryRun())
        return {};

    transactionRequireCurrent(call);
    transactionJournal(*center_);

    QList<TransactionPlan> plans;
    for (const BoardInfo& board : distinct) {
        const auto it = edits.constFind(board.id);
        if (it == edits.constEnd())
            continue;
        if (auto plan = transactionPrepare(*it, transactionJournal(*center_)))
            plans.append(std::move(*plan));
    }
    // Snapshots and asset copies waited on the stores: check again that the
    // grant and the journal still stand before the first board is written.
    transactionRequireCurrent(call);
    AIChangeStore& journal = transactionJournal(*center_);

    QList<AIChangeOp> ops;
    QList<QUuid> committed;
    QList<QUuid> unrecorded;
    for (const TransactionPlan& plan : plans) {
        try {
            if (!committed.isEmpty() && (!call.context.isCurrent || !call.context.isCurrent()))
                throw QuorvelMCPFailure(QStringLiteral("ACCESS_CHANGED"),
                                        QStringLiteral("AI access changed in Quorvel during this request; the boards not listed "
                                                       "as changed were left as they were."));
            const bool recording = record && call.changeset;
            // The op goes first, naming the elements the commit writes, and
            // the commit carries its id: after a stop the next start finds
            // the commit by that id and completes the op, or drops an op
            // whose commit never happened.
            AIChangeOp op;
            std::optional<BoardStore::Receipt> receipt;
            if (recording) {
                op.id = makeUuid();
                op.changesetID = call.changeset->id;
                op.tool = call.request.name;
                op.boardID = plan.info.id;
                op.summary = summary;
                op.before = plan.before;
                op.createdAt = clock_->now();
                op.prepared = plan.afterIDs;
                journal.save(op);
                receipt = BoardStore::Receipt{uuidText(op.id), QByteArrayLiteral("{}")};
            }
            aiAwait(registry_->commitReferences(plan.elements, plan.info.id, receipt));
            committed.append(plan.info.id);
            wrote(QStringLiteral("committed"));
            const QList<QUuid> afterIDs = plan.afterIDs;
            const QList<StoredElement> after
                = aiAwait(plan.store->run([afterIDs](BoardStore& s) { return s.storedReferences(afterIDs); }));
            if (!recording)
                continue;
            op.after = after;
            op.prepared.reset();
            journal.save(op);
            wrote(QStringLiteral("recorded"));
            ops.append(op);
            if (!call.context.userInitiated) {
                QVariantList added;
                for (const QUuid& id : plan.addedIDs)
                    added.append(id);
                NotificationHub::instance().post(QStringLiteral("quorvel.aiWrote"),
                                                 {{QStringLiteral("board"), plan.info.id},
                                                  {QStringLiteral("changeset"), call.changeset->id},
                                                  {QStringLiteral("ops"), QVariantList{op.id}},
                                                  {QStringLiteral("added"), added}});
            }
        } catch (const std::exception& error) {
            if (committed.isEmpty())
                throw;
            if (committed.last() == plan.info.id && record && call.changeset)
                unrecorded.append(plan.info.id);
            QString reason;
            if (const auto* failure = dynamic_cast<const QuorvelMCPFailure*>(&error))
                reason = failure->message;
            else
                reason = QString::fromUtf8(error.what());
            throw AIPartialWriteError(reason, committed, unrecorded,
                                      call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt);
        }
    }
    return ops;
}

void QuorvelWriteService::scheduleLiveClear(const QList<QUuid>& boards, quint64 token)
{
    if (!liveWrites_)
        return;
    QPointer<QuorvelLiveWrites> marks(liveWrites_);
    clock_->schedule(kLiveWriteLinger, liveWrites_, [marks, boards, token] {
        if (!marks)
            return;
        for (const QUuid& id : boards)
            marks->clear(id, token);
    });
}

} // namespace quorvel
