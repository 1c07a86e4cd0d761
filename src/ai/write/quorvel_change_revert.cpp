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

// Reverses a change set from its journalled ops: a filing goes back through the transfer service,
// a created board is deleted while empty, and edited elements are restored from snapshots. A run
// first saves the set as Reverting, settles ops still marked prepared, then undoes the rest. What
// it cannot undo is collected as text, and that list helps decide the set's final status. Recovery
// at start uses the same run for sets left in Reverting and settles the prepared ops of the
// others. Steps are chained as futures, and each looks up the shared context again because the
// service may have gone.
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

// The list of boards is read afresh on each call, so a board deleted between two steps is noticed.
// A null workspace gives the same answer as a missing board.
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

// The id is taken as text, not as a QUuid, because the row that could not be read may not hold a
// valid id either.
QString unreadableStep(const QString& opID)
{
    return QStringLiteral("A step of this change set (op ") + opID
        + QStringLiteral(") could not be read from the AI change journal, so it was not undone.");
}

// The number is that of the items the filing put into the board. Three inserted items and the
// title Plans give "3 filed item(s) in “Plans” were changed after filing and stay there."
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

using StoreMap = BoardSessionRegistry::StoreMap;
using Reverted = QuorvelWriteService::Reverted;
// `HasContent` also covers a board that could not be leased or whose store was not handed over:
// nothing proved it empty, so it is kept. `Failed` means the board was empty but the deletion did
// not succeed.
enum class EmptyBoardDeletion { Deleted, HasContent, Failed };

// The shared state while its service lives; work that outlives the service
// ends as the application closing.
QuorvelWriteContext& revertContext(const std::weak_ptr<QuorvelWriteContext>& shared)
{
    const std::shared_ptr<QuorvelWriteContext> context = shared.lock();
    if (!context)
        throw AIAwaitCancelled();
    // The local shared_ptr ends with this return, so the reference does not keep the context
    // alive. Continuations capture the weak pointer and call this again instead of holding on to
    // the reference.
    return *context;
}

// The store is asked for at each use, and a missing one becomes an error the caller can report
// instead of a null pointer.
AIChangeStore& revertJournal(const QuorvelWriteContext& context)
{
    AIChangeStore* store = context.center->store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
    return *store;
}

// `work` once `future` has settled, on the main thread, whatever the
// outcome; the future it returns settles the same way as `future`.
template <typename T>
QFuture<T> revertAfterwards(QFuture<T> future, std::function<void()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> result = promise->future();
    promise->start();
    whenSettledOnMainThread(std::move(future), [promise, work = std::move(work)](const QFuture<T>& done) {
        // `work` runs before the outcome is passed on. When it releases a lease, whoever waits on
        // the returned future already finds the boards free and can lease them again.
        work();
        detail::settlePromise(*promise, [&] { return settledResult(done); });
    });
    return result;
}

// The value of `future`, or none when it failed: an ordinary failure is an
// answer here, the application closing is not.
template <typename T>
QFuture<std::optional<T>> revertOutcome(QFuture<T> future)
{
    auto promise = std::make_shared<QPromise<std::optional<T>>>();
    QFuture<std::optional<T>> result = promise->future();
    promise->start();
    whenSettledOnMainThread(std::move(future), [promise](const QFuture<T>& done) {
        detail::settlePromise(*promise, [&]() -> std::optional<T> {
            try {
                return settledResult(done);
            } catch (const AIAwaitCancelled&) {
                // Cancellation must stay an exception. Turned into an empty value, it would read
                // as an ordinary failure, and the run would go on to the next op while the
                // application closes.
                throw;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    });
    return result;
}

QFuture<bool> revertSucceeded(QFuture<void> future)
{
    // A void future has no value to put in an optional, so success is first mapped to `true`. A
    // success then arrives as a filled optional and gives true, an ordinary failure arrives empty
    // and gives false, and cancellation still throws.
    return continuedOnMainThread(revertOutcome(continuedOnMainThread(std::move(future), [] { return true; })),
                                 [](const std::optional<bool>& done) { return done.has_value(); });
}

// `work(stores)` with the boards of `stores` leased, the lease let go once
// the future it returns has settled (or it threw).
template <typename T>
QFuture<T> revertUnderLease(BoardSessionRegistry& registry, const QSet<QUuid>& ids, const StoreMap& stores,
                            const std::function<QFuture<T>(const StoreMap&)>& work)
{
    // The registry may go while the work is pending, so the release goes through a guarded pointer
    // and does nothing once the registry is gone.
    QPointer<BoardSessionRegistry> guarded(&registry);
    const auto release = [guarded, ids] {
        if (guarded)
            guarded->endReferenceMutation(ids);
    };
    QFuture<T> done;
    try {
        done = work(stores);
    } catch (...) {
        // When `work` throws there is no future whose settling could release the lease, so it is
        // released here before the exception goes on.
        release();
        throw;
    }
    return revertAfterwards(std::move(done), release);
}

// Leases `boards`, runs `work` on their stores and lets go when its future settles. `work` must
// return a future that covers all its use of the stores, because the lease ends with that future
// and not with the call.
template <typename T>
QFuture<T> revertLeased(BoardSessionRegistry& registry, const QList<BoardLocation>& boards, BoardOpener opener,
                        std::function<QFuture<T>(const StoreMap&)> work)
{
    // The release takes ids, not locations, and the set folds a board named twice into one.
    QSet<QUuid> ids;
    for (const BoardLocation& board : boards)
        ids.insert(board.id);
    QPointer<BoardSessionRegistry> guarded(&registry);
    return continuedOnMainThread(registry.beginReferenceMutation(boards, opener), [guarded, ids, work = std::move(work)](const StoreMap& stores) {
        if (!guarded)
            throw AIAwaitCancelled();
        return revertUnderLease<T>(*guarded, ids, stores, work);
    });
}

// Runs `each(0)`, `each(1)`, ... one after another, each once the future the
// one before returned has settled, without a turn of the main loop between
// those that settle at once. The first failure ends it.
class RevertInTurn : public std::enable_shared_from_this<RevertInTurn> {
public:
    // The caller holds only the future. The loop object stays alive through the callback of the
    // step it waits for, and a count of zero settles the future at once without calling `each`.
    static QFuture<void> run(qsizetype count, std::function<QFuture<void>(qsizetype)> each)
    {
        auto loop = std::make_shared<RevertInTurn>(count, std::move(each));
        QFuture<void> result = loop->promise_.future();
        loop->go();
        return result;
    }

    // Public because `std::make_shared` constructs the object from outside the class. `go()` uses
    // `shared_from_this()`, so an instance must be owned by a shared_ptr, as `run` arranges.
    RevertInTurn(qsizetype count, std::function<QFuture<void>(qsizetype)> each)
        : count_(count)
        , each_(std::move(each))
    {
        promise_.start();
    }

private:
    void go()
    {
        // A step that settles at once calls `settled()` while `inTurn_` is true; that sets
        // `goOn_`, and this loop takes the next step. A step that settles later finds `inTurn_`
        // false and calls `go()` again. A long row of finished steps therefore runs as a loop and
        // does not deepen the stack with each one.
        while (!ended_) {
            if (next_ == count_) {
                end(nullptr);
                return;
            }
            QFuture<void> step;
            try {
                // The index moves on before the step is called, so no index is handed out twice.
                // With a count of 2 the calls are `each(0)` and `each(1)`, and the next pass sees
                // `next_ == count_`.
                step = each_(next_++);
            } catch (...) {
                end(std::current_exception());
                return;
            }
            inTurn_ = true;
            // Cleared before each wait, since the value left by the previous step would make the
            // loop run on without waiting for this one.
            goOn_ = false;
            whenSettledOnMainThread(std::move(step), [self = shared_from_this()](const QFuture<void>& done) { self->settled(done); });
            inTurn_ = false;
            if (!goOn_)
                return; // settled() goes on once the step ends
        }
    }

    void settled(const QFuture<void>& done)
    {
        try {
            settledResult(done);
        } catch (...) {
            // `goOn_` stays false after a failure, so when the step failed at once, `go()` returns
            // right after this and starts nothing further.
            end(std::current_exception());
            return;
        }
        if (inTurn_)
            goOn_ = true;
        else
            go();
    }

    void end(const std::exception_ptr& failure)
    {
        // The promise may be finished only once, so a second call does nothing.
        if (std::exchange(ended_, true))
            return;
        // Dropping the callable frees what it captured, such as the run that started this loop,
        // even if something still holds the loop itself.
        each_ = nullptr;
        if (failure)
            promise_.setException(failure);
        promise_.finish();
    }

    qsizetype count_;
    std::function<QFuture<void>(qsizetype)> each_;
    QPromise<void> promise_;
    qsizetype next_ = 0;
    // True only while `go()` is inside the call that registers the step's callback. It tells
    // `settled()` whether that loop is still on the stack.
    bool inTurn_ = false;
    bool goOn_ = false;
    bool ended_ = false;
};

// The journal's own record of a filing, or none when it holds no entry of
// that id (the move never wrote its first step).
QFuture<std::optional<ReferenceTransfer>> journalEntry(BoardSessionRegistry& registry, const BoardInfo& inbox, const QUuid& id)
{
    return revertLeased<std::optional<ReferenceTransfer>>(
        registry, {revertLocation(inbox)}, BoardOpener::Recovery, [inboxID = inbox.id, id](const StoreMap& stores) {
            const auto source = stores.value(inboxID);
            // A missing store must fail and not return none. `settleOp` takes none as proof that
            // the move never began and deletes the op from the journal.
            if (!source)
                throw InboxError(InboxError::Case::Unavailable);
            return continuedOnMainThread(source->run([](BoardStore& s) { return s.transfers(); }),
                                         [id](const QList<ReferenceTransfer>& entries) -> std::optional<ReferenceTransfer> {
                                             for (const ReferenceTransfer& entry : entries) {
                                                 if (entry.id == id)
                                                     return entry;
                                             }
                                             return std::nullopt;
                                         });
        });
}

// Deletes a board under its lease while it holds no element, so nothing
// the user adds after the check goes to the Trash with it.
QFuture<EmptyBoardDeletion> deleteEmptyBoard(const std::weak_ptr<QuorvelWriteContext>& shared, const BoardInfo& board)
{
    QuorvelWriteContext& context = revertContext(shared);
    return continuedOnMainThread(
        revertOutcome(context.registry->beginReferenceMutation({revertLocation(board)})),
        [shared, board](const std::optional<StoreMap>& stores) -> QFuture<EmptyBoardDeletion> {
            // A lease that could not be had is answered as content, so the board is kept and the
            // caller gets an answer instead of a failure.
            if (!stores)
                return readyFuture(EmptyBoardDeletion::HasContent);
            // The type is written out because `revertUnderLease` deduces its result type from a
            // std::function, which it cannot do from a bare lambda.
            const std::function<QFuture<EmptyBoardDeletion>(const StoreMap&)> work = [shared, board](const StoreMap& leased) {
                const auto boardStore = leased.value(board.id);
                if (!boardStore)
                    return readyFuture(EmptyBoardDeletion::HasContent);
                return continuedOnMainThread(
                    boardStore->run([](BoardStore& s) { return s.loadElements(); }),
                    [shared, board](const QList<CanvasElement>& elements) -> QFuture<EmptyBoardDeletion> {
                        if (!elements.isEmpty())
                            return readyFuture(EmptyBoardDeletion::HasContent);
                        // The deletion starts while the lease from the emptiness check is still
                        // held. `revertSucceeded` turns an ordinary failure into `Failed`, so one
                        // board that cannot be deleted does not end the whole undo.
                        return continuedOnMainThread(revertSucceeded(revertContext(shared).workspace->deleteBoard(board.id)),
                                                     [shared](bool deleted) {
                                                         if (!deleted)
                                                             return EmptyBoardDeletion::Failed;
                                                         revertContext(shared).wrote(QStringLiteral("boardDeleted"));
                                                         return EmptyBoardDeletion::Deleted;
                                                     });
                    });
            };
            return revertUnderLease(*revertContext(shared).registry, {board.id}, *stores, work);
        });
}

// An op written ahead of its work, settled (see settlePreparedThen).
QFuture<std::optional<AIChangeOp>> settleOp(const std::weak_ptr<QuorvelWriteContext>& shared, AIChangeOp op)
{
    using Settled = std::optional<AIChangeOp>;
    QuorvelWriteContext& context = revertContext(shared);
    // An op that is not prepared comes back unchanged. So does any op when there is no journal,
    // since neither outcome could be recorded.
    if (!context.center->store() || !op.prepared)
        return readyFuture(Settled(op));
    // For work that never took place. The op leaves the journal, and for a created board its draft
    // record goes too, so no draft is left for a board that was never made. None tells the caller
    // there is nothing to undo.
    const auto drop = [shared](const AIChangeOp& op) -> Settled {
        const QuorvelWriteContext& context = revertContext(shared);
        AIChangeStore& store = revertJournal(context);
        store.deleteOp(op.id);
        if (op.createdBoard)
            store.deleteDraft(op.boardID);
        context.wrote(QStringLiteral("opDropped"));
        return std::nullopt;
    };
    // For work that did take place. `prepared` is cleared before the save, so the journal no
    // longer lists the op as unfinished and the next start does not settle it again.
    const auto complete = [shared](AIChangeOp op) -> Settled {
        const QuorvelWriteContext& context = revertContext(shared);
        op.prepared.reset();
        revertJournal(context).save(op);
        context.wrote(QStringLiteral("opCompleted"));
        return op;
    };

    if (op.createdBoard) {
        // The board exists under the id its op chose, or it was never made.
        const std::optional<BoardInfo> board = revertBoard(context.workspace, op.boardID);
        if (!board)
            return readyFuture(drop(op));
        op.summary = QStringLiteral("Created board ") + revertQuoted(board->title);
        return readyFuture(complete(op));
    }
    if (op.transfer) {
        const std::optional<BoardInfo> inbox = context.workspace ? context.workspace->inbox() : std::nullopt;
        const std::optional<BoardInfo> destination = revertBoard(context.workspace, op.transfer->destinationID);
        // With either board gone it cannot be decided whether the filing happened. The op is
        // returned still prepared, which `settle()` reads as undecided, and its journal entry
        // stays as it was.
        if (!inbox || !destination)
            return readyFuture(Settled(op));
        return continuedOnMainThread(
            journalEntry(*context.registry, *inbox, op.transfer->transfer.id),
            [shared, op, inbox = *inbox, destination = *destination, drop, complete](const std::optional<ReferenceTransfer>& entry) {
                if (!entry)
                    return readyFuture(drop(op));
                // Declared outside the branch and captured by the continuation below, so that the
                // service outlives its own `recover` call, which may settle much later.
                std::shared_ptr<ReferenceTransferService> transfers;
                QFuture<ReferenceTransfer> finished = readyFuture(*entry);
                // Only a filing stopped halfway needs the service. An entry in another state is
                // copied into the op as the inbox's journal has it.
                if (entry->state == ReferenceTransfer::State::Prepared) {
                    const QuorvelWriteContext& context = revertContext(shared);
                    transfers = std::make_shared<ReferenceTransferService>(*context.registry, revertTransferOptions(context.afterWrite));
                    finished = transfers->recover(*entry, inbox, destination);
                }
                return continuedOnMainThread(finished, [op, destination, complete, transfers](const ReferenceTransfer& entry) mutable {
                    // The journal's entry replaces the one written ahead, so the op now carries
                    // the items actually inserted, which its undo counts.
                    op.transfer->transfer = entry;
                    op.summary = QStringLiteral("Filed ") + QString::number(entry.originals.size()) + QStringLiteral(" into ")
                        + revertQuoted(destination.title);
                    return complete(op);
                });
            });
    }
    // An edit of one board: its commit carries the op's id.
    const std::optional<BoardInfo> board = revertBoard(context.workspace, op.boardID);
    if (!board)
        return readyFuture(Settled(op));
    return revertLeased<Settled>(*context.registry, {revertLocation(*board)}, BoardOpener::Recovery,
                                 [op, id = board->id, drop, complete](const StoreMap& stores) {
                                     const auto boardStore = stores.value(id);
                                     if (!boardStore)
                                         return readyFuture(Settled(op));
                                     return continuedOnMainThread(
                                         boardStore->run([id = op.id, ids = *op.prepared](BoardStore& s) -> std::optional<QList<StoredElement>> {
                                             // The receipt under the op's id tells whether the
                                             // edit was committed. Without one the board was never
                                             // changed and the op is dropped.
                                             if (!s.hasTransferReceipt(id))
                                                 return std::nullopt;
                                             return s.storedReferences(ids);
                                         }),
                                         [op, drop, complete](std::optional<QList<StoredElement>> after) mutable {
                                             // Only a missing list drops the op. An empty list
                                             // still means the commit took place, and the op is
                                             // completed with no after snapshots.
                                             if (!after)
                                                 return drop(op);
                                             op.after = std::move(*after);
                                             return complete(op);
                                         });
                                 });
}

// What one element op's undo reads of its board under the transaction's
// lease before its body runs: the committed forms of the op's elements
// still there (which must all be found, else the board changed under the
// lease: conflict) and the board's asset folder.
struct RestoreVisit {
    QList<QUuid> present;
    QList<StoredElement> committed;
    QString assetDirectory;
};

// Keeps the order of `op.after` and drops repeats, so the size of the result can be compared with
// a table keyed by id. If the op lists A, B, A and B has since been deleted, the result is just A.
QList<QUuid> restorePresent(const QuorvelWriteService::BoardEdit& edit, const AIChangeOp& op)
{
    const QHash<QUuid, CanvasElement> onBoard = edit.dictionary();
    QList<QUuid> present;
    for (const StoredElement& after : op.after) {
        if (onBoard.contains(after.id) && !present.contains(after.id))
            present.append(after.id);
    }
    return present;
}

// The body of one element op's undo transaction; returns what it put back.
qint64 restoreElements(QuorvelWriteService::EditMap& edits, const BoardInfo& board, const AIChangeOp& op, const QString& cache,
                       const RestoreVisit& visit, QStringList& skipped)
{
    // A board without an entry in the edits is left alone and counts as nothing restored.
    const auto it = edits.find(board.id);
    if (it == edits.end())
        return 0;
    QuorvelWriteService::BoardEdit& edit = *it;

    const QString& assetDirectory = visit.assetDirectory;
    QHash<QUuid, StoredElement> current;
    for (const StoredElement& element : visit.committed)
        current.insert(element.id, element);
    // Every element seen on the board must have a committed form. With three present and two read
    // back, the third would look deleted below, so the transaction is stopped instead.
    if (current.size() != visit.present.size())
        throw InboxError(InboxError::Case::Conflict);

    // The file of a content hash: the board's own copy when it is still
    // there, else the journal's cache. A name that is not a content hash
    // names no file at all.
    const auto resolve = [assetDirectory, cache](const QString& hash) -> QUrl {
        if (!QuorvelWriteService::isContentHash(hash))
            return QUrl();
        // Both folders are laid out by the first two characters of the hash: a name that begins
        // with "3f" is looked for in the subfolder "3f" under its full name.
        const QString candidate = assetDirectory + u'/' + hash.left(2) + u'/' + hash;
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(candidate);
        return QUrl::fromLocalFile(cache + u'/' + hash.left(2) + u'/' + hash);
    };
    const auto element = [&](const StoredElement& stored) -> std::optional<CanvasElement> {
        // The names are checked before the element is built, so a snapshot that refers to anything
        // but content hashes yields no element.
        for (const QString& hash : stored.referencedAssets()) {
            if (!QuorvelWriteService::isContentHash(hash))
                return std::nullopt;
        }
        return stored.canvasElement(resolve);
    };
    const auto fingerprint = &QuorvelWriteService::fingerprint;

    QHash<QUuid, StoredElement> before;
    for (const StoredElement& snapshot : op.before)
        before.insert(snapshot.id, snapshot);

    qint64 count = 0;
    QSet<QUuid> afterIDs;
    for (const StoredElement& after : op.after) {
        // The id is noted even when the element is gone from the board. The second loop skips
        // these ids, so an item the user deleted after the change is not brought back there.
        afterIDs.insert(after.id);
        const auto now = current.constFind(after.id);
        if (now != current.constEnd()) {
            const auto old = before.constFind(after.id);
            // The live element is compared with the op's result. If the op turned form 1 into form
            // 2, finding form 2 means it can be put back, finding form 1 means that was already
            // done and it is counted, and finding form 3 means the user edited it, so it is kept
            // and reported.
            if (fingerprint(*now) != fingerprint(after)) {
                // Already as it was before: put back by an undo that a stop
                // cut short, not changed by the user.
                if (old != before.constEnd() && fingerprint(*now) == fingerprint(*old))
                    ++count;
                else
                    skipped.append(kChangedAfterwards);
                continue;
            }
            // An element with no before snapshot was added by the op, so undoing the op removes it
            // from the board.
            const std::optional<CanvasElement> restored = old != before.constEnd() ? element(*old) : std::nullopt;
            if (restored)
                edit.replace(*restored);
            else
                edit.elements.removeIf([&](const CanvasElement& e) { return e.id == after.id; });
            // Putting back an old form and removing an added element each count as one.
            ++count;
        } else if (before.contains(after.id)) {
            // Reported only when the op had changed an element that existed before it. If the op
            // itself added the element and it is now gone, nothing is left to undo and nothing is
            // said.
            skipped.append(kDeletedAfterwards);
        }
    }
    // What remains are elements with a before but no after snapshot: those the op removed. They
    // are appended again unless the board already has an element of that id, as it would after an
    // undo that was cut short.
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

} // namespace

// One undo of a change set, continued as the boards answer: the set says
// it is being undone, the ops written ahead of their work are settled, then
// each op is undone, newest first, each in its own transaction, and the set
// says how it ended. It lives until its future settles.
class QuorvelChangeRevertRun : public std::enable_shared_from_this<QuorvelChangeRevertRun> {
public:
    using Call = QuorvelWriteService::Call;
    using Context = QuorvelWriteService::Context;

    // Only stores its arguments. `start()` is separate because it calls `shared_from_this()`,
    // which works only once a shared_ptr owns the object.
    QuorvelChangeRevertRun(QuorvelWriteService& service, const QUuid& changeset, const std::optional<QSet<QUuid>>& chosen,
                           const Context& context)
        : service_(&service)
        , shared_(service.writeContext())
        , changesetID_(changeset)
        , chosen_(chosen)
        , context_(context)
        , call_{QuorvelMCPRequest{QStringLiteral("quorvel_undo_changes"), {}, QStringLiteral("undo"), std::nullopt, std::nullopt},
                QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, std::nullopt}
    {
    }

    QFuture<Reverted> start()
    {
        const QuorvelWriteContext& context = revertContext(shared_);
        AIChangeStore* store = context.center->store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
        std::optional<AIChangeSet> set = store->changeset(changesetID_);
        if (!set)
            throw QuorvelMCPFailure(QStringLiteral("CHANGESET_NOT_FOUND"), QStringLiteral("Unknown change set."));

        // The set says it is being undone before anything is put back: an
        // undo a stop cuts short is finished at the next start (or by the
        // next undo) instead of leaving a set that says it is open while
        // part of it is gone.
        set_ = *set;
        // Remembered before the status is overwritten, because `finish()` may have to give it back
        // when only some of the ops were chosen.
        was_ = set_.status;
        set_.status = AIChangeSet::Status::Reverting;
        set_.updatedAt = context.clock->now();
        store->save(set_);
        context.wrote(QStringLiteral("undoStarted"));

        // Read once, and not modified while `settle()` walks it. `finish()` reads the journal
        // again to see what has become of the ops.
        journal_ = store->journalOps(changesetID_);
        const auto self = shared_from_this();
        // All prepared ops are settled, chosen or not, before the first one is undone. The undo
        // needs their final after snapshots and transfer records.
        return continuedOnMainThread(RevertInTurn::run(journal_.ops.size(), [self](qsizetype i) { return self->settle(i); }),
                                     [self] { return self->undoAll(); });
    }

private:
    // Written ahead of work a stop may have cut short: settled first.
    QFuture<void> settle(qsizetype index)
    {
        const AIChangeOp& op = journal_.ops[index];
        if (!op.prepared) {
            take(op);
            return QtFuture::makeReadyFuture();
        }
        const auto self = shared_from_this();
        return continuedOnMainThread(settleOp(shared_, op), [self](const std::optional<AIChangeOp>& settled) {
            // The op was dropped because its work never happened, so it is neither undone nor
            // reported.
            if (!settled)
                return;
            // Still prepared means it could not be decided. It is reported only if the caller
            // asked for this op, and it is not queued, since its results are unknown.
            if (settled->prepared) {
                if (!self->chosen_ || self->chosen_->contains(settled->id))
                    self->undecided_.append(kBoardGone);
                return;
            }
            self->take(*settled);
        });
    }

    void take(const AIChangeOp& op)
    {
        // Ops undone by an earlier run are left out, which is what lets an interrupted undo be
        // repeated. Settling runs one op at a time, so `ops_` keeps the journal's order.
        if (!op.reverted && (!chosen_ || chosen_->contains(op.id)))
            ops_.append(op);
    }

    QFuture<Reverted> undoAll()
    {
        cache_ = revertJournal(revertContext(shared_)).assetCache();
        // The list starts with the ops that could not be settled, so these too keep the set from
        // counting as fully undone.
        result_.skipped = undecided_;
        // A step the journal cannot read is neither undone nor forgotten:
        // it keeps the set from counting as undone and is named to the
        // caller.
        for (const QString& row : std::as_const(journal_.unreadable)) {
            const std::optional<QUuid> id = parseUuid(row);
            // When only some ops were chosen, a row is named only if its id can be parsed and is
            // among them. An undo of the whole set names every unreadable row.
            if (!chosen_ || (id && chosen_->contains(*id)))
                result_.skipped.append(unreadableStep(row));
        }
        const auto self = shared_from_this();
        const qsizetype count = ops_.size();
        // The loop counts up while the index counts down: with three ops the calls are `undo(2)`,
        // `undo(1)` and `undo(0)`. Later ops may build on earlier ones, so they have to be taken
        // back first.
        return continuedOnMainThread(RevertInTurn::run(count, [self, count](qsizetype i) { return self->undo(count - 1 - i); }),
                                     [self] { return self->finish(); });
    }

    QFuture<void> undo(qsizetype index)
    {
        const AIChangeOp& op = ops_[index];
        // The kind is read from the op's fields: a transfer makes it a filing, a created board
        // makes it a draft, and everything else is an edit of elements.
        if (op.transfer)
            return undoFiling(index);
        if (op.createdBoard)
            return undoDraft(index);
        return undoElements(index);
    }

    // The op undone: counted and recorded as such.
    void undone(qsizetype index, qint64 restored)
    {
        const QuorvelWriteContext& context = revertContext(shared_);
        result_.restored += restored;
        ops_[index].reverted = true;
        // Saved after each op and not once at the end, so a run that is stopped leaves the
        // finished ops marked and the next one takes up only the rest.
        revertJournal(context).save(ops_[index]);
        context.wrote(QStringLiteral("opUndone"));
    }

    // ---- A filing: reversed through the transfer service's journal.
    QFuture<void> undoFiling(qsizetype index)
    {
        const AIChangeOp& op = ops_[index];
        const QuorvelWriteContext& context = revertContext(shared_);
        const std::optional<BoardInfo> inbox = context.workspace ? context.workspace->inbox() : std::nullopt;
        const std::optional<BoardInfo> destination = revertBoard(context.workspace, op.transfer->destinationID);
        if (!inbox || !destination) {
            result_.skipped.append(kFiledBoardGone);
            return QtFuture::makeReadyFuture();
        }
        // Reversing a filing changes both the inbox and the destination, so the request must be
        // allowed to write to both.
        if (!revertReaches(context_, inbox->id) || !revertReaches(context_, destination->id)) {
            result_.skipped.append(kNotWritable);
            return QtFuture::makeReadyFuture();
        }
        // The Waiting Room's journal holds the filing's latest state: a
        // reversal that a stop cut short is finished rather than started
        // again, and one already finished counts as done.
        const ReferenceTransfer recorded = op.transfer->transfer;
        QFuture<ReferenceTransfer> latest = revertLeased<ReferenceTransfer>(
            *context.registry, {revertLocation(*inbox)}, BoardOpener::Lease, [recorded, inboxID = inbox->id](const StoreMap& stores) {
                const auto source = stores.value(inboxID);
                if (!source)
                    throw InboxError(InboxError::Case::Unavailable);
                return continuedOnMainThread(source->run([](BoardStore& s) { return s.transfers(); }),
                                             [recorded](const QList<ReferenceTransfer>& entries) {
                                                 // The op's own copy is the starting point and stays
                                                 // in use when the inbox's journal has no entry of
                                                 // that id.
                                                 ReferenceTransfer record = recorded;
                                                 for (const ReferenceTransfer& entry : entries) {
                                                     if (entry.id == record.id)
                                                         record = entry;
                                                 }
                                                 return record;
                                             });
            });
        const std::weak_ptr<QuorvelWriteContext> shared = shared_;
        QFuture<qint64> reversed = continuedOnMainThread(
            latest, [shared, inbox = *inbox, destination = *destination](const ReferenceTransfer& record) -> QFuture<qint64> {
                const QuorvelWriteContext& context = revertContext(shared);
                auto transfers = std::make_shared<ReferenceTransferService>(*context.registry, revertTransferOptions(context.afterWrite));
                // Makes the continuation that reports how many items were filed. The number is
                // taken now, from the record before its reversal, and the captured service stays
                // alive until its future has settled.
                const auto count = [transfers](const ReferenceTransfer& counted) {
                    return [transfers, restored = qint64(counted.inserted.size())](const ReferenceTransfer&) { return restored; };
                };
                switch (record.state) {
                // Nothing is left to move. The step succeeds with a count of 0, and the op is then
                // recorded as undone.
                case ReferenceTransfer::State::Undone:
                case ReferenceTransfer::State::Cancelled:
                    break;
                // The reversal had already begun, so it is only finished. Calling `undo` here
                // would start it a second time.
                case ReferenceTransfer::State::UndoPrepared:
                    return continuedOnMainThread(transfers->recover(record, inbox, destination), count(record));
                // The filing itself was cut short. It is first brought to its end and then
                // reversed, and the count comes from the recovered record because that one has the
                // items finally inserted.
                case ReferenceTransfer::State::Prepared:
                    return continuedOnMainThread(transfers->recover(record, inbox, destination),
                                                 [transfers, inbox, destination, count](const ReferenceTransfer& recovered) {
                                                     return continuedOnMainThread(transfers->undo(recovered, inbox, destination),
                                                                                  count(recovered));
                                                 });
                case ReferenceTransfer::State::Completed:
                    return continuedOnMainThread(transfers->undo(record, inbox, destination), count(record));
                }
                return readyFuture(qint64(0));
            });
        const auto self = shared_from_this();
        return continuedOnMainThread(revertOutcome(reversed), [self, index, title = destination->title](const std::optional<qint64>& restored) {
            // A reversal that failed leaves the op unmarked, so a later undo tries it again. The
            // user is told that the items stay where they were filed.
            if (!restored) {
                self->result_.skipped.append(filedItemsKept(*self->ops_[index].transfer, title));
                return;
            }
            self->undone(index, *restored);
        });
    }

    // ---- A draft board: it goes to the Trash only while empty.
    QFuture<void> undoDraft(qsizetype index)
    {
        AIChangeOp& op = ops_[index];
        const QuorvelWriteContext& context = revertContext(shared_);
        const std::optional<BoardInfo> board = revertBoard(context.workspace, op.boardID);
        // A draft board that is already gone is what the undo wanted, so the op is marked as
        // reverted. Nothing was put back by this run, so the count does not rise and nothing is
        // reported as skipped.
        if (!board) {
            op.reverted = true;
            revertJournal(context).save(op);
            return QtFuture::makeReadyFuture();
        }
        if (!revertReaches(context_, board->id)) {
            result_.skipped.append(kNotWritable);
            return QtFuture::makeReadyFuture();
        }
        const auto self = shared_from_this();
        return continuedOnMainThread(deleteEmptyBoard(shared_, *board), [self, index, title = board->title](EmptyBoardDeletion deletion) {
            switch (deletion) {
            case EmptyBoardDeletion::Deleted:
                // Only an actual deletion marks the op. In the other two cases it stays open in
                // the journal, and a later undo can try again once the board is empty.
                self->undone(index, 1);
                break;
            case EmptyBoardDeletion::HasContent:
                self->result_.skipped.append(revertQuoted(title) + QStringLiteral(" has content the user added, so it was kept."));
                break;
            case EmptyBoardDeletion::Failed:
                self->result_.skipped.append(revertQuoted(title) + QStringLiteral(" could not be moved to the Trash, so it was kept."));
                break;
            }
        });
    }

    // ---- Elements of one board: put back one by one.
    QFuture<void> undoElements(qsizetype index)
    {
        const AIChangeOp& op = ops_[index];
        const QuorvelWriteContext& context = revertContext(shared_);
        const std::optional<BoardInfo> board = revertBoard(context.workspace, op.boardID);
        // Unlike a draft board, a missing board here is reported, because the elements' earlier
        // forms could not be put back.
        if (!board) {
            result_.skipped.append(kBoardGone);
            return QtFuture::makeReadyFuture();
        }
        if (!revertReaches(context_, board->id)) {
            result_.skipped.append(kNotWritable);
            return QtFuture::makeReadyFuture();
        }
        if (!service_)
            throw AIAwaitCancelled();
        const BoardInfo info = *board;
        const auto self = shared_from_this();
        // `visit` and `count` are shared because the steps run at different times: `read` fills
        // the visit, `body` uses it and sets the count, and the last continuation records the
        // count.
        auto visit = std::make_shared<RestoreVisit>();
        auto count = std::make_shared<qint64>(0);
        // One visit to the store under the lease: the committed forms and
        // the asset folder.
        const auto read = [visit, info, op](const QuorvelWriteService::EditMap& edits) -> QFuture<void> {
            const auto it = edits.constFind(info.id);
            if (it == edits.constEnd())
                return QtFuture::makeReadyFuture();
            visit->present = restorePresent(*it, op);
            // The ids are copied into the work given to the store, and the results come back as a
            // value that is written to `visit` only in the continuation. With no element present
            // the snapshot query is skipped.
            return continuedOnMainThread(it->store->run([present = visit->present](BoardStore& s) {
                return std::make_pair(present.isEmpty() ? QList<StoredElement>() : s.storedReferences(present), s.assetDirectory());
            }),
                                         [visit](const std::pair<QList<StoredElement>, QString>& stored) {
                                             visit->committed = stored.first;
                                             visit->assetDirectory = stored.second;
                                         });
        };
        const auto body = [self, visit, count, info, index](QuorvelWriteService::EditMap& edits) {
            *count = restoreElements(edits, info, self->ops_[index], self->cache_, *visit, self->result_.skipped);
        };
        // `read` has to finish before `body` runs, since `restoreElements` compares against the
        // forms it fetched.
        return continuedOnMainThread(service_->transactThen({info}, call_, QStringLiteral("Undo"), false, std::nullopt, read, body),
                                     [self, count, index](const QList<AIChangeOp>&) {
                                         revertContext(self->shared_).wrote(QStringLiteral("restored"));
                                         // The op is marked as undone even when some or all of its
                                         // elements were skipped. Those are in the skipped list,
                                         // which makes an undo of the whole set end as partially
                                         // reverted.
                                         self->undone(index, *count);
                                     });
    }

    Reverted finish()
    {
        const QuorvelWriteContext& context = revertContext(shared_);
        AIChangeStore& store = revertJournal(context);
        // Read afresh so that the whole set is judged: ops that were not chosen, ops undone by
        // earlier runs and ops dropped while settling all show as they now stand.
        const AIChangeStore::JournalOps after = store.journalOps(changesetID_);
        bool everyOpUndone = after.unreadable.isEmpty();
        for (const AIChangeOp& op : after.ops)
            everyOpUndone = everyOpUndone && op.reverted;
        // An undo of the whole set, or one that leaves no op open, ends as Reverted or, with
        // anything skipped, PartiallyReverted. If one of three ops was chosen in an open set, two
        // remain and the set goes back to Open. A set that was already Reverting must not stay so,
        // or the next start would take it up again.
        if (everyOpUndone || !chosen_)
            set_.status = result_.skipped.isEmpty() ? AIChangeSet::Status::Reverted : AIChangeSet::Status::PartiallyReverted;
        else
            set_.status = was_ == AIChangeSet::Status::Reverting ? AIChangeSet::Status::PartiallyReverted : was_;
        set_.skippedOnUndo = result_.skipped;
        set_.updatedAt = context.clock->now();
        store.save(set_);
        context.wrote(QStringLiteral("undoFinished"));

        // The ids are collected first and dismissed afterwards, so the center is not asked to
        // change its suggestions while they are being walked.
        QList<QUuid> open;
        for (const AISuggestion& suggestion : context.center->suggestions()) {
            if (suggestion.changesetID == changesetID_ && suggestion.state == AISuggestion::State::Open)
                open.append(suggestion.elementID);
        }
        for (const QUuid& element : open)
            context.center->dismissSuggestion(element);
        context.center->reload();
        return result_;
    }

    // Needed only to open transactions. The other steps use `shared_`, which is looked up again
    // each time.
    QPointer<QuorvelWriteService> service_;
    std::weak_ptr<QuorvelWriteContext> shared_;
    const QUuid changesetID_;
    // No value means the whole set. An empty set of ids is different: it chooses no op at all.
    const std::optional<QSet<QUuid>> chosen_;
    const Context context_;
    // The transactions of the element ops take it by reference: it lives
    // with the run.
    const Call call_;
    AIChangeSet set_;
    AIChangeSet::Status was_ = AIChangeSet::Status::Open;
    AIChangeStore::JournalOps journal_;
    // Filled while settling and not resized afterwards, so the indexes and references used while
    // undoing stay valid.
    QList<AIChangeOp> ops_;
    QStringList undecided_;
    QString cache_;
    Reverted result_;
};

namespace {

// A step of the start's recovery whose ordinary failure is logged and
// passed over, so that one damaged set does not keep the others unfinished.
QFuture<void> recoveryStep(QFuture<void> step, const char* while_)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> result = promise->future();
    promise->start();
    // `while_` is kept as a bare pointer until the step settles, so the text must live that long.
    // The callers pass string literals.
    whenSettledOnMainThread(std::move(step), [promise, while_](const QFuture<void>& done) {
        detail::settlePromise(*promise, [&] {
            try {
                settledResult(done);
            } catch (const AIAwaitCancelled&) {
                // Cancellation is not swallowed like other failures. It ends the surrounding loop,
                // so recovery does not go on to further sets while the application closes.
                throw;
            } catch (const std::exception& error) {
                aiIgnoreFailure(while_, error);
            }
        });
    });
    return result;
}

} // namespace

// Captures the shared context weakly, so a pending call does not keep the service's state alive.
// The result is none when the op's work never happened; an op that comes back still prepared could
// not be decided.
QFuture<std::optional<AIChangeOp>> QuorvelWriteService::settlePreparedThen(AIChangeOp op)
{
    return startedOnMainThread([shared = std::weak_ptr<QuorvelWriteContext>(shared_), op = std::move(op)] { return settleOp(shared, op); });
}

// Works in two passes, change sets first and then leftover draft boards, followed by one reload of
// the center. Without a journal there is nothing to recover and the future is ready at once.
QFuture<void> QuorvelWriteService::recoverChangeSetsThen(const Context& context)
{
    AIChangeStore* store = center_->store();
    if (!store)
        return QtFuture::makeReadyFuture();
    const QList<AIChangeSet> sets = store->recentChangesets(AIChangeStore::kChangeSetsKept);
    const std::weak_ptr<QuorvelWriteContext> shared = shared_;
    QPointer<QuorvelWriteService> self(this);

    // One set: an undo a stop cut short is finished, the ops of any other
    // written ahead of their work are settled.
    const auto finishSet = [shared, self, context](const AIChangeSet& set) -> QFuture<void> {
        const QuorvelWriteContext& live = revertContext(shared);
        if (set.status == AIChangeSet::Status::Reverting) {
            // The stop may have left the undo's own writes unsaved in the
            // boards' working copies: they are opened keeping them, as the
            // Waiting Room's recovery opens its boards, and the undo (which
            // settles the set's ops written ahead on its way) goes on from
            // there.
            QList<BoardLocation> locations;
            if (const std::optional<BoardInfo> inbox = live.workspace ? live.workspace->inbox() : std::nullopt)
                locations.append(revertLocation(*inbox));
            for (const QUuid& id : set.boardIDs) {
                if (const std::optional<BoardInfo> board = revertBoard(live.workspace, id))
                    locations.append(revertLocation(*board));
            }
            // The boards of the ops are added as well, because an op may have changed a board that
            // the set's own list does not name.
            for (const AIChangeOp& op : revertJournal(live).ops(set.id)) {
                if (const std::optional<BoardInfo> board = revertBoard(live.workspace, op.boardID))
                    locations.append(revertLocation(*board));
            }
            const auto undo = [self, id = set.id, context] {
                if (!self)
                    throw AIAwaitCancelled();
                return continuedOnMainThread(self->revertThen(id, std::nullopt, context), [](const Reverted&) {});
            };
            // With no board left to open, the undo runs directly. It still has to run so that the
            // set leaves the Reverting state.
            if (locations.isEmpty())
                return undo();
            // The locations may name a board several times, through the set and through its ops.
            // The release needs each id once.
            QSet<QUuid> leased;
            for (const BoardLocation& location : std::as_const(locations))
                leased.insert(location.id);
            return continuedOnMainThread(live.registry->beginReferenceMutation(locations, BoardOpener::Recovery),
                                         [shared, leased, undo](const StoreMap&) {
                                             // The lease serves only to open the boards in
                                             // recovery mode. It is let go before the undo starts
                                             // because the undo leases the boards it needs op by
                                             // op.
                                             revertContext(shared).registry->endReferenceMutation(leased);
                                             return undo();
                                         });
        }
        // Gathered into a list first, since settling an op rewrites or deletes its row in the
        // journal.
        QList<AIChangeOp> prepared;
        for (const AIChangeOp& op : revertJournal(live).ops(set.id)) {
            if (op.prepared)
                prepared.append(op);
        }
        return RevertInTurn::run(prepared.size(), [shared, prepared](qsizetype i) {
            return continuedOnMainThread(settleOp(shared, prepared[i]), [](const std::optional<AIChangeOp>&) {});
        });
    };

    // A draft board its change set has no op for was made before its op
    // existed: removed while empty, like the undo of its op would.
    const auto removeDraft = [shared](const AIDraftBoard& draft) -> QFuture<void> {
        const QuorvelWriteContext& live = revertContext(shared);
        AIChangeStore& journal = revertJournal(live);
        // A draft the user kept, one without a change set and one whose set the journal no longer
        // has are left alone. None of them can be shown to be the leftover of an interrupted step.
        if (draft.kept || !draft.changesetID || !journal.changeset(*draft.changesetID))
            return QtFuture::makeReadyFuture();
        const QList<AIChangeOp> ops = journal.ops(*draft.changesetID);
        // If the set has an op for this board, the board was recorded properly and is removed only
        // by undoing that op.
        if (std::any_of(ops.cbegin(), ops.cend(), [&](const AIChangeOp& op) { return op.createdBoard && op.boardID == draft.boardID; }))
            return QtFuture::makeReadyFuture();
        const std::optional<BoardInfo> board = revertBoard(live.workspace, draft.boardID);
        // Only the record is left of this draft, so the record alone is deleted.
        if (!board) {
            journal.deleteDraft(draft.boardID);
            return QtFuture::makeReadyFuture();
        }
        return continuedOnMainThread(deleteEmptyBoard(shared, *board), [shared, id = draft.boardID](EmptyBoardDeletion deletion) {
            // A board that has content or could not be deleted keeps its draft record, so it still
            // counts as a draft and is looked at again at the next start.
            if (deletion == EmptyBoardDeletion::Deleted)
                revertJournal(revertContext(shared)).deleteDraft(id);
        });
    };

    const QFuture<void> setsFinished = RevertInTurn::run(sets.size(), [sets, finishSet](qsizetype i) {
        return recoveryStep(startedOnMainThread([&] { return finishSet(sets[i]); }), "finishing an AI change set a stop cut short");
    });
    const QFuture<void> draftsRemoved = continuedOnMainThread(setsFinished, [shared, removeDraft] {
        // The drafts are read only now because settling the sets may have deleted some of their
        // records and completed the ops of others.
        const QList<AIDraftBoard> drafts = revertJournal(revertContext(shared)).drafts();
        return RevertInTurn::run(drafts.size(), [drafts, removeDraft](qsizetype i) {
            return recoveryStep(startedOnMainThread([&] { return removeDraft(drafts[i]); }),
                                "removing a draft board no change set records");
        });
    });
    return continuedOnMainThread(draftsRemoved, [shared] { revertContext(shared).center->reload(); });
}

// Snapshots name their files by this text, and `restoreElements` builds paths from it, so anything
// but a SHA-256 digest in hex is refused before it reaches a path.
bool QuorvelWriteService::isContentHash(const QString& text)
{
    return isSha256Hex(text);
}

QFuture<QuorvelWriteService::Reverted> QuorvelWriteService::revertThen(const QUuid& changesetID, const std::optional<QSet<QUuid>>& chosen,
                                                                       const Context& context)
{
    // The run is owned by the callback and then by its own continuations, so it lives until the
    // last of them has finished, even if the caller drops the future.
    auto run = std::make_shared<QuorvelChangeRevertRun>(*this, changesetID, chosen, context);
    return startedOnMainThread([run] { return run->start(); });
}

} // namespace quorvel
