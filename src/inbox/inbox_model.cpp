/*
 * Runs changes to the Waiting Room one after another through a chain of futures, keeps the
 * successful ones as undo and redo steps, and finishes filings that the transfer journal still
 * lists as pending. A removal, filing, undo or redo enters the queue, changes the board, and
 * touches the history only once the change has been committed. The pending count covers queued and
 * outside work and blocks undo, redo and a new recovery while it is above zero. Items of a move
 * whose outcome is open are withheld from the published list, which is worked out again after each
 * operation and each recovery.
 */
#include "inbox/inbox_model.h"

#include "document/canvas_document.h"
#include "store/inbox_error.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QPromise>

#include <algorithm>
#include <stdexcept>

namespace quorvel {

namespace {

// Reports an early failure through the returned future, so callers handle it on the same path as a
// failure of asynchronous work.
template <typename T = void>
QFuture<T> failed(InboxError::Case which)
{
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(InboxError(which)));
}

QFuture<void> failedWith(std::exception_ptr error)
{
    return QtFuture::makeExceptionalFuture(std::move(error));
}

int countPending(const QList<ReferenceTransfer>& journal)
{
    int count = 0;
    for (const ReferenceTransfer& transfer : journal)
        count += transfer.isPending() ? 1 : 0;
    return count;
}

QList<QUuid> idsOf(const QList<CanvasElement>& elements)
{
    QList<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.append(element.id);
    return ids;
}

QString referenceCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" reference") : QStringLiteral(" references"));
}

} // namespace

InboxModel::InboxModel(WorkspaceStore& workspace, QObject* parent)
    : InboxModel(workspace, Options{}, parent)
{
}

// The registry and transfers are set up from the stored options because the parameter has been
// moved from by then. This needs options_ to be declared before registry_, and registry_ before
// transfers_.
InboxModel::InboxModel(WorkspaceStore& workspace, Options options, QObject* parent)
    : QObject(parent)
    , workspace_(&workspace)
    , options_(std::move(options))
    , registry_(options_.registry ? options_.registry : &BoardSessionRegistry::shared())
    , transfers_(*registry_, options_.transfers)
    , tail_(QtFuture::makeReadyFuture())
{
}

InboxModel::~InboxModel()
{
    QObject::disconnect(observation_);
}

InboxModel& InboxModel::of(WorkspaceStore& workspace)
{
    if (InboxModel* existing = find(workspace))
        return *existing;
    // The workspace becomes the parent, which both deletes the model with it and lets the child
    // search in find return this same instance next time.
    return *new InboxModel(workspace, &workspace);
}

InboxModel* InboxModel::find(const WorkspaceStore& workspace)
{
    return workspace.findChild<InboxModel*>(QString(), Qt::FindDirectChildrenOnly);
}

// MARK: published state

WorkspaceStore* InboxModel::workspace() const
{
    return workspace_.data();
}

QList<CanvasElement> InboxModel::items() const
{
    if (!document_)
        return {};
    QList<CanvasElement> shown = document_->elements();
    // Held items are still elements of the document and are hidden only in this list, so code that
    // reads the store continues to see them.
    if (!held_.isEmpty())
        shown.removeIf([this](const CanvasElement& element) { return held_.contains(element.id); });
    return shown;
}

bool InboxModel::holds(const QUuid& board, const QUuid& element) const
{
    // The set is tested first because it is usually enough to answer, which spares the workspace
    // lookup. Held ids belong to the Waiting Room, so the same id on another board is not held.
    if (held_.isEmpty() || !held_.contains(element))
        return false;
    const std::optional<BoardInfo> inbox = inboxBoard();
    return inbox && inbox->id == board;
}

void InboxModel::setMessage(const std::optional<QString>& message)
{
    if (message_ == message)
        return;
    message_ = message;
    Q_EMIT changed();
}

void InboxModel::setError(const std::optional<QString>& error)
{
    if (error_ == error)
        return;
    error_ = error;
    Q_EMIT changed();
}

void InboxModel::adjustPending(int delta)
{
    // The signal is sent even when nothing else changes, as the count itself is published state.
    // Each increase needs exactly one matching decrease, or undo, redo and recovery stay blocked.
    pending_ += delta;
    Q_EMIT changed();
}

void InboxModel::beginOutsideWork()
{
    adjustPending(1);
}

void InboxModel::endOutsideWork()
{
    adjustPending(-1);
}

void InboxModel::updateHistoryFlags()
{
    // Items a removal or capture step may bring back keep their rows (and
    // their analysis) in the Waiting Room's saves while the step is here.
    if (registry_) {
        QHash<QUuid, QSet<QUuid>> held;
        if (const std::optional<BoardInfo> inbox = inboxBoard()) {
            QSet<QUuid>& ids = held[inbox->id];
            // Both stacks count: an undone capture waits in the redo stack, and its elements are
            // needed to bring the items back.
            for (const QList<Command>* stack : {&undoStack_, &redoStack_}) {
                for (const Command& command : *stack) {
                    for (const CanvasElement& element : command.elements)
                        ids.insert(element.id);
                }
            }
            if (ids.isEmpty())
                held.clear();
        }
        // This comes before the early return below because the stacks can change while both flags
        // stay the same, for example when a second step is recorded.
        registry_->retainElements(QStringLiteral("waiting-room-history"), held);
    }
    const bool undo = !undoStack_.isEmpty();
    const bool redo = !redoStack_.isEmpty();
    if (undo == canUndo_ && redo == canRedo_)
        return;
    canUndo_ = undo;
    canRedo_ = redo;
    Q_EMIT changed();
}

void InboxModel::setPendingTransferCount(int count)
{
    if (pendingTransferCount_ == count)
        return;
    pendingTransferCount_ = count;
    Q_EMIT changed();
}

std::optional<BoardInfo> InboxModel::inboxBoard() const
{
    if (!workspace_)
        return std::nullopt;
    return workspace_->inbox();
}

std::optional<BoardInfo> InboxModel::container(const QUuid& id) const
{
    if (!workspace_)
        return std::nullopt;
    for (const BoardInfo& board : workspace_->referenceContainers()) {
        if (board.id == id)
            return board;
    }
    return std::nullopt;
}

void InboxModel::refreshPendingTransferCount()
{
    // Without a board or a store there is nothing to count, and the last count stays as it is
    // rather than dropping to zero.
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox)
        return;
    const BoardSessionRegistry::StorePtr store = registry_->metadataStore(inbox->id);
    if (!store)
        return;
    try {
        setPendingTransferCount(countPending(store->transfers()));
    } catch (const std::exception& failure) {
        // An unreadable journal says nothing about the filings it holds: the
        // last count keeps "Retry Filing" on offer.
        qCWarning(lcStore) << "Keeping the pending filing count; the journal could not be read:" << failure.what();
    }
}

bool InboxModel::copiesOnDestination(const ReferenceTransfer& transfer) const
{
    // Only an open destination is looked at: one that cannot be opened shows
    // nothing, so its items stay in the Waiting Room.
    const BoardSessionRegistry::StorePtr target = registry_->store(transfer.destinationID);
    if (!target)
        return false;
    QSet<QUuid> inserted;
    for (const StoredElement& element : transfer.inserted)
        inserted.insert(element.id);
    // One remaining copy is enough: if three were inserted and two have since been deleted there,
    // the answer is still true.
    const QList<CanvasElement> current = target->loadElements();
    return std::any_of(current.cbegin(), current.cend(), [&](const CanvasElement& element) { return inserted.contains(element.id); });
}

void InboxModel::refreshHeld()
{
    // The new set is built aside and replaces the old one only when complete, so a read that fails
    // halfway changes nothing. Without a board or store it stays empty, and nothing is held back.
    QSet<QUuid> held;
    const std::optional<BoardInfo> inbox = inboxBoard();
    const BoardSessionRegistry::StorePtr store = inbox ? registry_->store(inbox->id) : nullptr;
    if (store) {
        try {
            // Until its recovery has run, a pending move may have put its
            // copies on a destination nobody has opened yet.
            const bool undecided = recovering_ || !started_;
            for (const ReferenceTransfer& transfer : store->transfers()) {
                // A pending move may have its items on both boards, so its originals are hidden to
                // avoid showing them twice. A copy is meant to leave the originals in place, so it
                // holds nothing back.
                if (!transfer.isPending() || transfer.copy)
                    continue;
                // During or before the first recovery, a pending move is held without asking the
                // destination. Afterwards it is held only if its copies can be seen there.
                if (!undecided && !copiesOnDestination(transfer))
                    continue;
                for (const StoredElement& original : transfer.originals)
                    held.insert(original.id);
            }
        } catch (const std::exception& failure) {
            // An unreadable journal or destination says nothing new about
            // where the items are: what is held back stays so.
            qCWarning(lcStore) << "Keeping the Waiting Room's held-back items; the journal could not be read:" << failure.what();
            return;
        }
    }
    if (held == held_)
        return;
    held_ = std::move(held);
    Q_EMIT changed();
}

// MARK: loading

void InboxModel::observe(const DocumentPtr& document)
{
    // The old connection goes first, so a document that has been replaced no longer sends changes
    // through this model.
    QObject::disconnect(observation_);
    observation_ = connect(document.get(), &CanvasDocument::elementsChanged, this, &InboxModel::changed);
}

QFuture<InboxModel::DocumentPtr> InboxModel::load()
{
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox)
        return failed<DocumentPtr>(InboxError::Case::Unavailable);
    // The loaded document is reused only while it belongs to the current Waiting Room; if the
    // workspace now names another board, that one is opened.
    if (document_ && document_->boardID() == inbox->id)
        return QtFuture::makeReadyFuture(document_);
    // Callers that arrive while the board is opening share that one opening.
    if (loading_)
        return *loading_;
    QFuture<DocumentPtr> opening = settledOnMainThread(registry_->open(boardLocation(*inbox))).then(this, [this](QFuture<DocumentPtr> opened) {
        // Cleared before the result is read, since reading it throws after a failed opening; the
        // next load can then try again.
        loading_.reset();
        DocumentPtr document = opened.result(); // rethrows the failure
        document_ = document;
        // Decided before anyone is told of the document, so that no item
        // of an unfinished move is ever shown.
        refreshHeld();
        observe(document);
        Q_EMIT changed();
        return document;
    });
    // If the opening has already finished, the step above has already cleared loading_. Storing
    // the future now would leave it set with nothing to clear it.
    if (!opening.isFinished())
        loading_ = opening;
    return opening;
}

// MARK: the queue

QFuture<void> InboxModel::enqueue(Operation operation)
{
    // Counted at once, before the operation starts, so a second undo in the same turn finds work
    // pending and is refused.
    adjustPending(1);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The new promise becomes the tail before any work is attached, so the next caller waits for
    // this operation: with A, B and C queued, B waits for A and C for B.
    QFuture<void> predecessor = tail_;
    tail_ = promise->future();

    auto body = [this, operation = std::move(operation), promise] {
        setError(std::nullopt);
        QFuture<void> work;
        try {
            work = operation();
        } catch (...) {
            // An operation that throws before returning a future is turned into a failed one, so
            // the closing steps below still run and the queue moves on.
            work = failedWith(std::current_exception());
        }
        settledOnMainThread(work).then(this, [this, promise](QFuture<void> outcome) {
            try {
                outcome.waitForFinished();
            } catch (const std::exception& failure) {
                setError(errorMessage(failure));
                // A filing that failed partway may have left a pending entry in the journal, so
                // the count is read again.
                refreshPendingTransferCount();
            }
            refreshHeld();
            adjustPending(-1);
            updateHistoryFlags();
            // Finished last, so whoever waits on it finds the items, count and flags up to date.
            // It is finished normally after a failure too: the error is published on the model,
            // and the next operation still runs.
            promise->finish();
        });
    };
    // Always a later turn of the event loop, also when nothing is queued:
    // the caller's own turn finishes before the operation starts.
    settledOnMainThread(predecessor).then(this, [this, body = std::move(body)](QFuture<void>) mutable {
        QMetaObject::invokeMethod(this, std::move(body), Qt::QueuedConnection);
    });
    return promise->future();
}

void InboxModel::record(const Command& command)
{
    // At the limit the oldest step makes room first, so the stack never grows past it by
    // recording.
    if (undoStack_.size() >= kUndoLimit)
        undoStack_.removeFirst();
    undoStack_.append(command);
    // Undone steps belong to a state that this new change has left behind, so they can no longer
    // be redone.
    redoStack_.clear();
    updateHistoryFlags();
}

// MARK: recovery

QFuture<void> InboxModel::start()
{
    // A call made during a recovery joins it. One made after a recovery has ended runs a new pass
    // over whatever is still pending.
    if (recovering_)
        return recovery_;
    // Recovery does not compete with queued or outside work. The call returns finished without
    // having recovered anything, and started_ is left alone, so a later call can do it.
    if (pending_ >= 1)
        return QtFuture::makeReadyFuture();
    // Set before the refresh, which then treats pending moves as undecided and hides their items
    // until the recovery has dealt with them.
    recovering_ = true;
    refreshHeld();
    Q_EMIT changed();

    auto recovered = settledOnMainThread(load()).then(this, [this](QFuture<DocumentPtr> loaded) -> QFuture<void> {
        // A failure in these steps is published as the error and ends the pass early with a
        // normally finished future.
        try {
            loaded.waitForFinished();
        } catch (const std::exception& failure) {
            setError(errorMessage(failure));
            return QtFuture::makeReadyFuture();
        }
        const std::optional<BoardInfo> inbox = inboxBoard();
        const BoardSessionRegistry::StorePtr store = inbox ? registry_->metadataStore(inbox->id) : nullptr;
        if (!store)
            return QtFuture::makeReadyFuture();
        QList<ReferenceTransfer> journal;
        try {
            journal = store->transfers();
        } catch (const std::exception& failure) {
            setError(errorMessage(failure));
            return QtFuture::makeReadyFuture();
        }
        QList<ReferenceTransfer> unfinished;
        for (const ReferenceTransfer& transfer : journal) {
            if (transfer.isPending())
                unfinished.append(transfer);
        }
        setPendingTransferCount(int(unfinished.size()));
        // Pruning waits until each unfinished transfer has been tried, whether or not it
        // succeeded.
        return settledOnMainThread(recoverNext(unfinished, *inbox)).then(this, [this, store] {
            try {
                store->pruneTransfers();
            } catch (const std::exception& failure) {
                setError(errorMessage(failure));
            }
        });
    });
    // The continuation takes the future itself rather than its value, so it also runs after a
    // failure and recovering_ cannot stay set.
    recovery_ = settledOnMainThread(recovered).unwrap().then(this, [this](QFuture<void>) {
        recovering_ = false;
        started_ = true;
        // What a recovery left undone shows where its items are now.
        refreshHeld();
        Q_EMIT changed();
    });
    return recovery_;
}

QFuture<void> InboxModel::recoverNext(QList<ReferenceTransfer> remaining, BoardInfo inbox)
{
    if (remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    // One transfer is recovered at a time; the rest travel along as the argument of the next call,
    // which ends when the list is empty.
    const ReferenceTransfer transfer = remaining.takeFirst();
    const std::optional<BoardInfo> destination = container(transfer.destinationID);
    // A transfer whose destination is gone is passed over but stays in the pending count, and the
    // others still get their turn.
    if (!destination) {
        setError(InboxError::message(InboxError::Case::MissingDestination));
        return recoverNext(std::move(remaining), std::move(inbox));
    }
    return settledOnMainThread(transfers_.recover(transfer, inbox, *destination))
        .then(this, [this, remaining, inbox](QFuture<ReferenceTransfer> outcome) mutable {
            try {
                outcome.waitForFinished();
                // Only a success lowers the count: of three pending filings with one failure, one
                // remains on show.
                setPendingTransferCount(pendingTransferCount_ - 1);
            } catch (const std::exception& failure) {
                setError(QStringLiteral("A filing operation needs attention: ") + errorMessage(failure));
            }
            return settledOnMainThread(recoverNext(std::move(remaining), std::move(inbox)));
        })
        .unwrap();
}

// MARK: changing the Waiting Room

QFuture<void> InboxModel::mutate(const QSet<QUuid>& removing, const QList<CanvasElement>& adding,
                                 std::function<void()> committed)
{
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox)
        return failed(InboxError::Case::Unavailable);
    const QUuid id = inbox->id;
    // Once the mutation has begun, each way out must call this once: a failed build of the list, a
    // failed commit, or the normal end. If beginning fails, the continuation is skipped and there
    // is nothing to release.
    auto release = [this, id] { registry_->endReferenceMutation({id}); };
    return settledOnMainThread(registry_->beginReferenceMutation({boardLocation(*inbox)}))
        .then(this,
              [this, id, removing, adding, committed = std::move(committed), release](
                  const BoardSessionRegistry::StoreMap& stores) -> QFuture<void> {
                  const BoardSessionRegistry::StorePtr store = stores.value(id);
                  QList<CanvasElement> next;
                  try {
                      if (!store)
                          throw InboxError(InboxError::Case::Unavailable);
                      QSet<QUuid> added;
                      for (const CanvasElement& element : adding)
                          added.insert(element.id);
                      // The list is built from the store's elements as they are now, after the
                      // mutation has begun, so changes made while this operation waited are kept.
                      for (const CanvasElement& element : store->loadElements()) {
                          if (removing.contains(element.id))
                              continue;
                          // An id that is already on the board stops the whole change, so
                          // restoring a removed item cannot create a second one with the same id.
                          // Removal is checked first, so an id being replaced is no conflict.
                          if (added.contains(element.id))
                              throw InboxError(InboxError::Case::Conflict);
                          next.append(element);
                      }
                      // Additions go to the end, so a restored item comes back last rather than in
                      // its former place.
                      next.append(adding);
                  } catch (...) {
                      release();
                      throw;
                  }
                  return settledOnMainThread(registry_->commitReferences(next, id)).then(this, [store, committed, release](QFuture<void> commit) {
                      try {
                          commit.waitForFinished();
                      } catch (...) {
                          release();
                          throw;
                      }
                      // The board holds the change from here on: the step is
                      // recorded whatever becomes of the save below.
                      committed();
                      try {
                          store->saveNow();
                      } catch (const std::exception& failure) {
                          // The store reported the failure through the board's
                          // save status, which keeps the change unsaved and
                          // retries with the next save.
                          qCWarning(lcStore) << "Waiting Room change committed but not saved:" << failure.what();
                      }
                      release();
                  });
              })
        .unwrap();
}

void InboxModel::remove(const QSet<QUuid>& ids)
{
    enqueue([this, ids] {
        return settledOnMainThread(load())
            .then(this, [this, ids](const DocumentPtr&) -> QFuture<void> {
                // The whole elements are gathered before the change, as undo has to put them back.
                // This happens when the operation runs, so items that went away while it was
                // queued are left out of the step.
                QList<CanvasElement> collected;
                for (const CanvasElement& element : items()) {
                    if (ids.contains(element.id))
                        collected.append(element);
                }
                // With nothing found, the operation succeeds without a step or a message, and the
                // redo stack survives.
                if (collected.isEmpty())
                    return QtFuture::makeReadyFuture();
                return settledOnMainThread(mutate(ids, {}, [this, collected] {
                    record(Command::remove(collected));
                    setMessage(QStringLiteral("Removed %1 from the Waiting Room").arg(collected.size()));
                }));
            })
            .unwrap();
    });
}

void InboxModel::file(const QSet<QUuid>& ids, const BoardInfo& destination, bool copy)
{
    enqueue([this, ids, destination, copy] {
        // Looked up when the operation starts rather than when it was requested, since earlier
        // queued work runs in between.
        const std::optional<BoardInfo> inbox = inboxBoard();
        if (!inbox)
            return failed(InboxError::Case::Unavailable);
        return settledOnMainThread(transfers_.file(ids, *inbox, destination, copy)).then(this, [this, ids, destination, copy](const ReferenceTransfer& transfer) {
            // The step keeps the transfer that the filing returned, because undo needs its record
            // of what was moved and where.
            record(Command::file(transfer));
            setMessage((copy ? QStringLiteral("Copied ") : QStringLiteral("Moved ")) + referenceCount(ids.size())
                       + QStringLiteral(" to ") + destination.title);
        });
    });
}

// MARK: undo and redo

void InboxModel::undo()
{
    if (pending_ >= 1 || undoStack_.isEmpty())
        return;
    // The step is only copied here and stays on its stack until the change succeeds, so a failed
    // undo can be tried again.
    const Command command = undoStack_.last();
    enqueue([this, command] { return applyUndo(command); });
}

void InboxModel::redo()
{
    if (pending_ >= 1 || redoStack_.isEmpty())
        return;
    const Command command = redoStack_.last();
    enqueue([this, command] { return applyRedo(command); });
}

QFuture<void> InboxModel::applyUndo(const Command& command)
{
    // Called only after success. The queue runs one operation at a time, so the last entry is
    // still the step that was undone.
    auto undone = [this, command] {
        undoStack_.removeLast();
        redoStack_.append(command);
        setMessage(QStringLiteral("Undone"));
        updateHistoryFlags();
    };
    switch (command.kind) {
    case Command::Kind::Capture: {
        const QList<QUuid> ids = idsOf(command.elements);
        // The closure is handed over as the commit callback, so the step changes stacks once the
        // board holds the change, even if saving then fails.
        return mutate(QSet<QUuid>(ids.cbegin(), ids.cend()), {}, undone);
    }
    case Command::Kind::Remove:
        return mutate({}, command.elements, undone);
    case Command::Kind::File: {
        const std::optional<BoardInfo> inbox = inboxBoard();
        // The destination is looked up again by id, as it may have been deleted since the filing;
        // the undo then fails and the step remains.
        const std::optional<BoardInfo> destination = container(command.transfer.destinationID);
        if (!inbox || !destination)
            return failed(InboxError::Case::MissingDestination);
        return settledOnMainThread(transfers_.undo(command.transfer, *inbox, *destination)).then(this, [undone](const ReferenceTransfer&) { undone(); });
    }
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> InboxModel::applyRedo(const Command& command)
{
    // Takes the step to store as an argument, because a repeated filing comes back with a
    // different transfer from the one on the redo stack.
    auto redone = [this](const Command& again) {
        redoStack_.removeLast();
        undoStack_.append(again);
        setMessage(QStringLiteral("Redone"));
        updateHistoryFlags();
    };
    switch (command.kind) {
    case Command::Kind::Capture:
        return mutate({}, command.elements, [redone, command] { redone(command); });
    case Command::Kind::Remove: {
        const QList<QUuid> ids = idsOf(command.elements);
        return mutate(QSet<QUuid>(ids.cbegin(), ids.cend()), {}, [redone, command] { redone(command); });
    }
    case Command::Kind::File: {
        const std::optional<BoardInfo> inbox = inboxBoard();
        const std::optional<BoardInfo> destination = container(command.transfer.destinationID);
        if (!inbox || !destination)
            return failed(InboxError::Case::MissingDestination);
        // The items to file are taken from the originals that the earlier transfer recorded, not
        // from the current selection.
        QSet<QUuid> ids;
        for (const StoredElement& original : command.transfer.originals)
            ids.insert(original.id);
        return settledOnMainThread(transfers_.file(ids, *inbox, *destination, command.transfer.copy)).then(this, [redone](const ReferenceTransfer& again) {
            // The new transfer replaces the old one in the step, so the next undo reverses this
            // filing and not the first.
            redone(Command::file(again));
        });
    }
    }
    return QtFuture::makeReadyFuture();
}

} // namespace quorvel
