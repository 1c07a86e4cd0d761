#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/write/quorvel_live_writes.h"
#include "ai/write/write_continuation.h"
#include "platform/clock.h"
#include "platform/notification_hub.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QPointer>
#include <QPromise>
#include <QVariantList>

#include <memory>
#include <variant>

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

// What the body changed on one board, and the elements whose stored rows the
// op's snapshot needs.
struct TransactionPlanStart {
    TransactionPlan plan;
    QList<QUuid> beforeIDs;
    QSet<QUuid> removed;
};

// Works out what the body changed on one board; its snapshots are taken
// before the first commit, so that every refusal leaves every board as it
// was.
std::optional<TransactionPlanStart> transactionPrepare(const QuorvelWriteService::BoardEdit& edit)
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

    return TransactionPlanStart{std::move(plan), std::move(beforeIDs), std::move(removed)};
}

} // namespace

// One edit transaction, continued as the board stores answer: each step is
// a short turn of the main loop, and between steps other main-thread work
// (user edits, other calls, grant changes) runs, exactly the interleaving
// the leases, the grant check and the in-flight keys are there for. It
// lives until its future settles; the call outlives it.
class QuorvelWriteTransactionRun : public std::enable_shared_from_this<QuorvelWriteTransactionRun> {
public:
    using Call = QuorvelWriteService::Call;
    using EditMap = QuorvelWriteService::EditMap;

    QuorvelWriteTransactionRun(const std::shared_ptr<QuorvelWriteContext>& shared, const QList<BoardInfo>& boards, const Call& call,
                               QString summary, bool record, std::optional<QString> live, std::function<void(EditMap&)> body,
                               std::function<QFuture<void>(const EditMap&)> read = {})
        : shared_(shared)
        , registry_(shared->registry)
        , call_(call)
        , summary_(std::move(summary))
        , record_(record)
        , live_(std::move(live))
        , body_(std::move(body))
        , read_(std::move(read))
    {
        for (const BoardInfo& board : boards) {
            if (!ids_.contains(board.id)) {
                distinct_.append(board);
                ids_.append(board.id);
            }
        }
        promise_.start();
    }

    QFuture<QList<AIChangeOp>> start()
    {
        QFuture<QList<AIChangeOp>> result = promise_.future();
        QuorvelWriteContext& shared = *shared_.lock();
        token_ = shared.liveWrites ? shared.liveWrites->newToken() : 0;
        if (live_ && !call_.dryRun() && shared.liveWrites) {
            const QDateTime now = shared.clock->now();
            for (const QUuid& id : std::as_const(ids_))
                shared.liveWrites->set(id, QuorvelLiveWrites::LiveWrite{call_.clientName(), *live_, now, token_});
        }
        QList<BoardLocation> locations;
        for (const BoardInfo& board : std::as_const(distinct_))
            locations.append(transactionLocation(board));
        step([&] {
            // Its turn on the boards first: a write that arrived earlier on
            // one of them goes first, and this one waits for it rather than
            // finding its boards leased.
            const QuorvelBoardWriteOrder::Turn turn = shared.order.take(QSet<QUuid>(ids_.begin(), ids_.end()));
            turn_ = turn.id;
            after(turn.ready, [this, locations] {
                after(context().registry->beginReferenceMutation(locations), [this](const BoardSessionRegistry::StoreMap& stores) {
                    leased_ = true;
                    stores_ = stores;
                    load(0);
                });
            });
        });
        return result;
    }

private:
    // Runs one step; a failure ends the transaction with it (or, once a
    // board is written, with what was written).
    template <typename F>
    void step(F&& work)
    {
        try {
            work();
        } catch (...) {
            if (committing_)
                commitFailed(std::current_exception());
            else
                end(std::current_exception());
        }
    }

    // Goes on with `next` once `future` settles, on the main thread.
    template <typename T, typename F>
    void after(QFuture<T> future, F next)
    {
        whenSettledOnMainThread(std::move(future), [self = shared_from_this(), next = std::move(next)](const QFuture<T>& settled) mutable {
            self->step([&] {
                if constexpr (std::is_void_v<T>) {
                    settledResult(settled);
                    self->context(); // the service may have gone meanwhile
                    next();
                } else {
                    auto value = settledResult(settled);
                    self->context(); // the service may have gone meanwhile
                    next(std::move(value));
                }
            });
        });
    }

    void load(qsizetype index)
    {
        if (index == distinct_.size()) {
            if (read_)
                after(read_(edits_), [this] { edited(); });
            else
                edited();
            return;
        }
        const BoardInfo board = distinct_[index];
        const auto store = stores_.value(board.id);
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                                    transactionQuoted(board.title) + QStringLiteral(" could not be opened."));
        after(store->run([](BoardStore& s) { return s.loadElements(); }), [this, board, store, index](const QList<CanvasElement>& loaded) {
            edits_.insert(board.id, QuorvelWriteService::BoardEdit{board, store, loaded, loaded});
            load(index + 1);
        });
    }

    void edited()
    {
        body_(edits_);
        if (call_.dryRun()) {
            end(QList<AIChangeOp>{});
            return;
        }
        transactionRequireCurrent(call_);
        transactionJournal(*context().center);
        plan(0);
    }

    // Snapshots and asset copies of each changed board, before the first
    // commit.
    void plan(qsizetype index)
    {
        if (index == distinct_.size()) {
            // Snapshots and asset copies waited on the stores: check again
            // that the grant and the journal still stand before the first
            // board is written.
            transactionRequireCurrent(call_);
            transactionJournal(*context().center);
            committing_ = true;
            commit(0);
            return;
        }
        const auto it = edits_.constFind(distinct_[index].id);
        if (it == edits_.constEnd()) {
            plan(index + 1);
            return;
        }
        transactionJournal(*context().center);
        std::optional<TransactionPlanStart> started = transactionPrepare(*it);
        if (!started) {
            plan(index + 1);
            return;
        }
        const auto store = started->plan.store;
        const QList<QUuid> beforeIDs = started->beforeIDs;
        auto held = std::make_shared<TransactionPlanStart>(std::move(*started));
        after(store->run([beforeIDs](BoardStore& s) { return s.storedReferences(beforeIDs); }),
              [this, held, index](const QList<StoredElement>& before) {
                  held->plan.before = before;
                  QSet<QString> removedAssets;
                  for (const StoredElement& element : before) {
                      if (held->removed.contains(element.id))
                          removedAssets.unite(element.referencedAssets());
                  }
                  transactionJournal(*context().center).preserveAssets(removedAssets, held->plan.store->assetDirectory());
                  plans_.append(std::move(held->plan));
                  plan(index + 1);
              });
    }

    void commit(qsizetype index)
    {
        if (index == plans_.size()) {
            committing_ = false;
            end(ops_);
            return;
        }
        current_ = index;
        const TransactionPlan& plan = plans_[index];
        if (!committed_.isEmpty() && (!call_.context.isCurrent || !call_.context.isCurrent()))
            throw QuorvelMCPFailure(QStringLiteral("ACCESS_CHANGED"),
                                    QStringLiteral("AI access changed in Quorvel during this request; the boards not listed "
                                                   "as changed were left as they were."));
        const bool recording = record_ && call_.changeset;
        // The op goes first, naming the elements the commit writes, and the
        // commit carries its id: after a stop the next start finds the
        // commit by that id and completes the op, or drops an op whose
        // commit never happened.
        AIChangeOp op;
        std::optional<BoardStore::Receipt> receipt;
        if (recording) {
            op.id = makeUuid();
            op.changesetID = call_.changeset->id;
            op.tool = call_.request.name;
            op.boardID = plan.info.id;
            op.summary = summary_;
            op.before = plan.before;
            op.createdAt = context().clock->now();
            op.prepared = plan.afterIDs;
            transactionJournal(*context().center).save(op);
            receipt = BoardStore::Receipt{uuidText(op.id), QByteArrayLiteral("{}")};
        }
        after(context().registry->commitReferences(plan.elements, plan.info.id, receipt), [this, index, op, recording]() mutable {
            const TransactionPlan& plan = plans_[index];
            committed_.append(plan.info.id);
            context().wrote(QStringLiteral("committed"));
            const QList<QUuid> afterIDs = plan.afterIDs;
            after(plan.store->run([afterIDs](BoardStore& s) { return s.storedReferences(afterIDs); }),
                  [this, index, op, recording](const QList<StoredElement>& stored) mutable {
                      if (recording)
                          recorded(plans_[index], op, stored);
                      commit(index + 1);
                  });
        });
    }

    void recorded(const TransactionPlan& plan, AIChangeOp op, const QList<StoredElement>& after)
    {
        op.after = after;
        op.prepared.reset();
        transactionJournal(*context().center).save(op);
        context().wrote(QStringLiteral("recorded"));
        ops_.append(op);
        if (!call_.context.userInitiated) {
            QVariantList added;
            for (const QUuid& id : plan.addedIDs)
                added.append(id);
            NotificationHub::instance().post(QStringLiteral("quorvel.aiWrote"),
                                             {{QStringLiteral("board"), plan.info.id},
                                              {QStringLiteral("changeset"), call_.changeset->id},
                                              {QStringLiteral("ops"), QVariantList{op.id}},
                                              {QStringLiteral("added"), added}});
        }
    }

    // A failure while writing the boards: before the first commit nothing
    // changed and it passes on; after it the reply must say what changed.
    void commitFailed(std::exception_ptr failure)
    {
        committing_ = false;
        QString reason;
        try {
            std::rethrow_exception(failure);
        } catch (const QuorvelMCPFailure& error) {
            reason = error.message;
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        } catch (...) {
            // Not a failure of the write (the process stopping): it passes
            // on as it is.
            end(failure);
            return;
        }
        if (committed_.isEmpty()) {
            end(failure);
            return;
        }
        if (committed_.last() == plans_[current_].info.id && record_ && call_.changeset)
            unrecorded_.append(plans_[current_].info.id);
        end(std::make_exception_ptr(AIPartialWriteError(
            reason, committed_, unrecorded_, call_.changeset ? std::optional<QUuid>(call_.changeset->id) : std::nullopt)));
    }

    // Lets go of the leases and the live marks, then settles the future.
    void end(std::variant<QList<AIChangeOp>, std::exception_ptr> outcome)
    {
        if (ended_)
            return;
        ended_ = true;
        if (leased_ && registry_)
            registry_->endReferenceMutation(QSet<QUuid>(ids_.begin(), ids_.end()));
        const std::shared_ptr<QuorvelWriteContext> shared = shared_.lock();
        if (turn_ && shared)
            shared->order.leave(turn_);
        if (live_ && shared)
            shared->scheduleLiveClear(ids_, token_, QuorvelWriteService::kLiveWriteLinger);
        if (auto* failure = std::get_if<std::exception_ptr>(&outcome))
            promise_.setException(*failure);
        else
            promise_.addResult(std::get<QList<AIChangeOp>>(outcome));
        promise_.finish();
    }

    // The shared state while its service lives.
    QuorvelWriteContext& context() const
    {
        const std::shared_ptr<QuorvelWriteContext> shared = shared_.lock();
        if (!shared)
            throw AIAwaitCancelled();
        return *shared;
    }

    std::weak_ptr<QuorvelWriteContext> shared_;
    QPointer<BoardSessionRegistry> registry_;
    const Call& call_;
    const QString summary_;
    const bool record_;
    const std::optional<QString> live_;
    const std::function<void(EditMap&)> body_;
    const std::function<QFuture<void>(const EditMap&)> read_;
    QList<BoardInfo> distinct_;
    QList<QUuid> ids_;
    quint64 token_ = 0;
    quint64 turn_ = 0;
    bool leased_ = false;
    bool committing_ = false;
    bool ended_ = false;
    BoardSessionRegistry::StoreMap stores_;
    EditMap edits_;
    QList<TransactionPlan> plans_;
    qsizetype current_ = 0;
    QList<AIChangeOp> ops_;
    QList<QUuid> committed_;
    QList<QUuid> unrecorded_;
    QPromise<QList<AIChangeOp>> promise_;
};

QFuture<QList<AIChangeOp>> QuorvelWriteService::transactThen(const QList<BoardInfo>& boards, const Call& call, const QString& summary,
                                                             bool record, const std::optional<QString>& live,
                                                             std::function<void(EditMap&)> body)
{
    auto run = std::make_shared<QuorvelWriteTransactionRun>(shared_, boards, call, summary, record, live, std::move(body));
    return run->start();
}

QFuture<QList<AIChangeOp>> QuorvelWriteService::transactThen(const QList<BoardInfo>& boards, const Call& call, const QString& summary,
                                                             bool record, const std::optional<QString>& live,
                                                             std::function<QFuture<void>(const EditMap&)> read,
                                                             std::function<void(EditMap&)> body)
{
    auto run = std::make_shared<QuorvelWriteTransactionRun>(shared_, boards, call, summary, record, live, std::move(body), std::move(read));
    return run->start();
}

} // namespace quorvel
