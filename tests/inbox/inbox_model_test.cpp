/*
 * Runs the Waiting Room's model through loading, its queue of operations, the recovery at start
 * and its undo history. Operations such as remove(), file() and undo() do their work later, so the
 * tests let settleModel() empty the queue before they look at the outcome. The model's error,
 * message and two stacks show what the user would see, while the stores and the registry show what
 * was changed. The recovery tests prepare the transfer journal first and then call start(), which
 * reads it.
 */
#include "inbox_messages.h"
#include "inbox/inbox_model_test_fixture.h"

#include "document/canvas_document.h"
#include "platform/uuid_text.h"

namespace quorvel::testing {
namespace {

const QString kMissingDestination = InboxError::message(InboxError::Case::MissingDestination);

// Keeps the order of the elements, unlike the set from idsOf(), so that a comparison also notices
// items that came back in another order.
QList<QUuid> orderedIds(const QList<CanvasElement>& elements)
{
    QList<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.append(element.id);
    return ids;
}

// ---- Loading and the queue ----

using InboxModelQueue = InboxModelFixture;

TEST_F(InboxModelQueue, ItemsAreEmptyUntilLoadedAndOverlappingLoadsShareOneDocument)
{
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_EQ(model->document(), nullptr);
    // Neither future is awaited before the second call, so the loads overlap. Two documents for
    // one board would each hold their own state, hence the comparison of pointers.
    QFuture<InboxModel::DocumentPtr> first = model->load();
    QFuture<InboxModel::DocumentPtr> second = model->load();
    const InboxModel::DocumentPtr a = awaitResult(first);
    const InboxModel::DocumentPtr b = awaitResult(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(model->document(), a);
    EXPECT_EQ(idsOf(model->items()), idsOf(inboxElements));
    // Loaded already: the same document again.
    EXPECT_EQ(awaitResult(model->load()), a);
}

TEST_F(InboxModelQueue, OperationsRunInTheOrderQueuedAndPendingReturnsToZero)
{
    awaitResult(model->load());
    const QUuid first = inboxElements[0].id;
    const QUuid second = inboxElements[1].id;
    model->remove({first});
    model->file({second}, destination, false);
    // Both operations are still waiting here, as nothing has processed events since they were
    // queued.
    EXPECT_EQ(model->pending(), 2);
    settleModel();
    EXPECT_EQ(model->pending(), 0);
    EXPECT_EQ(model->error(), std::nullopt);
    // The filing ran after the removal: its message is the last one.
    EXPECT_EQ(model->message(), QStringLiteral("Moved 1 reference to Destination"));
    EXPECT_EQ(inboxIds(), QSet<QUuid>{inboxElements[2].id});
    // The stack runs from oldest to newest, so it repeats the order in which the operations ran,
    // and the last entry is the one undo() takes.
    ASSERT_EQ(model->undoStack().size(), 2);
    EXPECT_EQ(model->undoStack()[0].kind, InboxModel::Command::Kind::Remove);
    EXPECT_EQ(model->undoStack()[1].kind, InboxModel::Command::Kind::File);
    EXPECT_TRUE(model->canUndo());
    EXPECT_FALSE(model->canRedo());
}

TEST_F(InboxModelQueue, AFailedOperationKeepsTheMessageAndTheNextOneClearsTheError)
{
    awaitResult(model->load());
    model->remove({inboxElements[0].id});
    settleModel();
    // Kept for comparison: the failing operation must neither clear nor replace the message of the
    // last one that worked.
    const auto removed = model->message();
    // Filing nothing is refused by the transfer service.
    model->file({}, destination, false);
    settleModel();
    EXPECT_EQ(model->error(), kConflict);
    EXPECT_EQ(model->message(), removed);
    model->remove({inboxElements[1].id});
    EXPECT_EQ(model->error(), kConflict); // cleared when it runs, not when queued
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(InboxModelQueue, StartIsRefusedWhileWorkIsOutstanding)
{
    model->setError(QStringLiteral("earlier"));
    // Counts as outstanding work without queueing anything, and needs endOutsideWork() to balance
    // it. The future from start() still finishes, but the missing document and the old error show
    // that it neither loaded nor recovered anything.
    model->beginOutsideWork();
    awaitResult(model->start());
    EXPECT_EQ(model->document(), nullptr);
    EXPECT_EQ(model->error(), QStringLiteral("earlier"));
    model->endOutsideWork();
}

// ---- Recovery at start ----

using InboxModelRecovery = InboxModelFixture;

TEST_F(InboxModelRecovery, WithNothingPendingTheCountIsZeroAndTheJournalIsPruned)
{
    // 101 finished filings and one pending under an unknown destination.
    auto waiting = storeOf(inbox);
    ReferenceTransfer base;
    base.destinationID = destination.id;
    base.state = ReferenceTransfer::State::Completed;
    for (int i = 0; i < 101; ++i) {
        // Each round needs a new id, or the entries would replace one another. The creation times
        // are one second apart, which gives the entries a clear order by age.
        base.id = makeUuid();
        base.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        waiting->writeTransfer(base);
    }
    awaitResult(model->start());
    EXPECT_EQ(model->pendingTransferCount(), 0);
    EXPECT_EQ(model->error(), std::nullopt);
    // Of the 101 finished filings 100 are left, so exactly one was pruned by start().
    EXPECT_EQ(waiting->transfers().size(), 100);
    EXPECT_FALSE(model->recovering());
    EXPECT_EQ(idsOf(model->items()), idsOf(inboxElements));
}

TEST_F(InboxModelRecovery, CompletesWhatItCanAndCountsTheRest)
{
    // Journal order: a filing whose destination left the workspace, one that
    // conflicts, one that recovers.
    const ReferenceTransfer recoverable = interruptedFiling(QStringLiteral("journalPrepared"), false, {inboxElements[0].id});
    // The orphan and the conflicting entry are made from the real one with new ids. Their
    // originals are cleared, so that they do not claim the item that the recoverable filing has to
    // move.
    ReferenceTransfer orphan = recoverable;
    orphan.id = makeUuid();
    orphan.destinationID = makeUuid();
    orphan.originals.clear();
    orphan.inserted.clear();
    ReferenceTransfer conflicting = orphan;
    conflicting.id = makeUuid();
    conflicting.destinationID = destination.id;
    conflicting.inserted = recoverable.inserted;
    auto waiting = storeOf(inbox);

    // `conflicting` fails: its inserted ids are on the destination once
    // `recoverable` has finished, and it has no receipt of its own.
    waiting->database()->write([&](Database& db) { db.execute(QStringLiteral("DELETE FROM inbox_transfers")); });
    // The journal was emptied because interruptedFiling() had already written its entry. Writing
    // all three again fixes their order: the recoverable one has to come before the conflicting
    // one, whose ids are taken only after that, and a failure at the front must not stop the ones
    // behind it.
    waiting->writeTransfer(orphan);
    waiting->writeTransfer(recoverable);
    waiting->writeTransfer(conflicting);

    awaitResult(model->start());
    // The orphan and the conflicting filing are counted, the recovered one is not. Only one error
    // can be shown, and it is the conflict rather than the missing destination.
    EXPECT_EQ(model->pendingTransferCount(), 2);
    EXPECT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->error()->startsWith(QStringLiteral("A filing operation needs attention: "))) << model->error()->toStdString();
    EXPECT_EQ(*model->error(), QStringLiteral("A filing operation needs attention: ") + kConflict);

    QHash<QUuid, ReferenceTransfer::State> states;
    for (const ReferenceTransfer& transfer : waiting->transfers())
        states.insert(transfer.id, transfer.state);
    EXPECT_EQ(states.value(recoverable.id), ReferenceTransfer::State::Completed);
    // Both failed entries are still prepared, not cancelled, so a later start can try them again.
    EXPECT_EQ(states.value(orphan.id), ReferenceTransfer::State::Prepared);
    EXPECT_EQ(states.value(conflicting.id), ReferenceTransfer::State::Prepared);
    EXPECT_FALSE(inboxIds().contains(inboxElements[0].id));
}

TEST_F(InboxModelRecovery, AMissingDestinationIsNamedAndStaysCounted)
{
    ReferenceTransfer orphan = interruptedFiling(QStringLiteral("journalPrepared"), true, {inboxElements[0].id});
    orphan.destinationID = makeUuid();
    // The id is unchanged, so this replaces the entry written by interruptedFiling() instead of
    // adding one. That is why the count is 1 and not 2.
    storeOf(inbox)->writeTransfer(orphan);
    awaitResult(model->start());
    EXPECT_EQ(model->pendingTransferCount(), 1);
    // The message is shown as it is, without the words about a filing that needs attention which
    // come before a conflict.
    EXPECT_EQ(model->error(), kMissingDestination);
}

TEST_F(InboxModelRecovery, AFailedJournalReadAfterAFailureKeepsTheLastCount)
{
    ReferenceTransfer orphan = interruptedFiling(QStringLiteral("journalPrepared"), true, {inboxElements[0].id});
    orphan.destinationID = makeUuid();
    storeOf(inbox)->writeTransfer(orphan);
    awaitResult(model->start());
    // The count has to be above zero before the journal breaks, or keeping it could not be told
    // from resetting it to zero.
    ASSERT_EQ(model->pendingTransferCount(), 1);

    // The journal becomes unreadable; the next operation fails reading it.
    storeOf(inbox)->database()->write([](Database& db) {
        // The table still exists under its name but has none of the journal's columns, so reading
        // transfers from it fails with an error instead of giving an empty journal.
        db.execute(QStringLiteral("ALTER TABLE inbox_transfers RENAME TO gone"));
        db.execute(QStringLiteral("CREATE TABLE inbox_transfers (unrelated TEXT)"));
    });
    model->keepPendingOriginals();
    settleModel();
    EXPECT_TRUE(model->error().has_value());
    // A failed read says nothing about how many filings are pending. Falling back to zero would
    // hide the one that still needs attention.
    EXPECT_EQ(model->pendingTransferCount(), 1);
}

// ---- Commands, undo and redo ----

using InboxModelCommands = InboxModelFixture;

TEST_F(InboxModelCommands, UndoingARemovalPutsTheItemsBackAsTheyWere)
{
    awaitResult(model->load());
    const QList<CanvasElement> before = elementsOf(inbox);
    // The third id belongs to no item. It is passed over without an error and left out of the
    // message, which speaks of 2.
    model->remove({inboxElements[0].id, inboxElements[2].id, makeUuid()});
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Removed 2 from the Waiting Room"));
    EXPECT_EQ(idsOf(model->items()), QSet<QUuid>{inboxElements[1].id});
    EXPECT_NO_THROW(BoardStore::validatePackage(inbox.url, true));

    model->undo();
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Undone"));
    const QList<CanvasElement> after = elementsOf(inbox);
    // Compares the order as well, since the first and the third item have to return to their
    // places around the one that stayed. It also makes sure that the loop below finds equal
    // lengths.
    ASSERT_EQ(orderedIds(after), orderedIds(before));
    for (qsizetype i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].position, before[i].position);
        EXPECT_EQ(after[i].size, before[i].size);
        EXPECT_EQ(after[i].zIndex, before[i].zIndex);
    }
    EXPECT_FALSE(model->canUndo());
    EXPECT_TRUE(model->canRedo());

    model->redo();
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Redone"));
    EXPECT_EQ(inboxIds(), QSet<QUuid>{inboxElements[1].id});
    EXPECT_TRUE(model->canUndo());
    EXPECT_FALSE(model->canRedo());
}

// A removal that hits nothing counts as no operation: it gives neither message nor error, records
// no step and leaves the board's serial at 0, so nobody is told of a change.
TEST_F(InboxModelCommands, RemovingIdsThatAreNotItemsChangesNothing)
{
    awaitResult(model->load());
    model->remove({makeUuid()});
    settleModel();
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_FALSE(model->canUndo());
    EXPECT_EQ(registry->serial(inbox.id), 0);
}

TEST_F(InboxModelCommands, UndoingACaptureRemovesExactlyItsElementsAndRedoBringsThemBack)
{
    awaitResult(model->load());
    const QUuid batch = makeUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
    QList<CanvasElement> captured{spacedImage(3, 0xff000001, 4), spacedImage(4, 0xff000002, 5)};
    // Both elements share the batch and the time, and the last value is their place within the
    // batch, here 0 and 1.
    for (qsizetype i = 0; i < captured.size(); ++i)
        captured[i].capture = InboxCapture{at, batch, i};
    // The elements reach the board without the model's doing, so it has no step for them until
    // record() is called below.
    commitAsAnotherWriter(inbox, elementsOf(inbox) + captured);
    // Reads the captured elements back from the store, so that the recorded step holds them in
    // their stored form and not as they were built above. The capture data tells them apart from
    // the fixture's items.
    captured = [&] {
        QList<CanvasElement> stored;
        for (const CanvasElement& element : elementsOf(inbox)) {
            if (element.capture)
                stored.append(element);
        }
        return stored;
    }();
    model->record(InboxModel::Command::capture(captured));
    // Captured later, outside the step: stays.
    const CanvasElement later = spacedImage(5, 0xff000003, 6);
    // Makes sure that undo goes by the elements in the step. Going back to an earlier state of the
    // whole board would lose this one too.
    commitAsAnotherWriter(inbox, elementsOf(inbox) + QList<CanvasElement>{later});

    model->undo();
    settleModel();
    EXPECT_EQ(inboxIds(), idsOf(inboxElements) + QSet<QUuid>{later.id});

    model->redo();
    settleModel();
    // All six are there: three from the fixture, the two captured ones and the later one. The loop
    // below checks that redo also brought back the batch and the time.
    EXPECT_EQ(inboxIds(), idsOf(inboxElements) + idsOf(captured) + QSet<QUuid>{later.id});
    for (const CanvasElement& element : elementsOf(inbox)) {
        if (idsOf(captured).contains(element.id)) {
            ASSERT_TRUE(element.capture.has_value());
            EXPECT_EQ(element.capture->batchID, batch);
            EXPECT_EQ(element.capture->capturedAt, at);
        }
    }
}

TEST_F(InboxModelCommands, UndoingARemovalWhoseItemCameBackConflictsAndKeepsTheCommand)
{
    awaitResult(model->load());
    model->remove({inboxElements[0].id});
    settleModel();
    // The removed item returns under its old id through another writer, so undoing the removal
    // would insert an id that is already on the board.
    commitAsAnotherWriter(inbox, elementsOf(inbox) + QList<CanvasElement>{inboxElements[0]});
    model->undo();
    settleModel();
    EXPECT_EQ(model->error(), kConflict);
    EXPECT_TRUE(model->canUndo());
    EXPECT_FALSE(model->canRedo());
    EXPECT_EQ(model->undoStack().size(), 1);
    // The lease has to be given back on failure too, or each later operation on the Waiting Room
    // would find it busy.
    EXPECT_FALSE(registry->isLeased(inbox.id));
}

TEST_F(InboxModelCommands, UndoWhileWorkIsOutstandingIsIgnoredNotQueued)
{
    awaitResult(model->load());
    model->remove({inboxElements[0].id});
    settleModel();
    model->beginOutsideWork();
    // Called between the two outside-work calls, so the model is not idle. If the undo were only
    // put off, settleModel() would run it after the work ended and the item would be back.
    model->undo();
    model->endOutsideWork();
    settleModel();
    EXPECT_FALSE(inboxIds().contains(inboxElements[0].id));
    EXPECT_TRUE(model->canUndo());
}

TEST_F(InboxModelCommands, TheHundredAndFirstRecordDropsTheOldestAndRecordingEmptiesRedo)
{
    // The notes are numbered 0 to 100, one more than the stack holds. The first one left is "1",
    // so it was the oldest that went and not the newest.
    for (int i = 0; i < 101; ++i)
        model->record(InboxModel::Command::remove({noteElement(QString::number(i))}));
    ASSERT_EQ(model->undoStack().size(), InboxModel::kUndoLimit);
    EXPECT_EQ(*model->undoStack().first().elements.first().kind.noteText(), QStringLiteral("1"));

    awaitResult(model->load());
    // A real removal and its undo are needed to get something into the redo stack, which the next
    // record() then has to empty.
    model->remove({inboxElements[0].id});
    settleModel();
    model->undo();
    settleModel();
    ASSERT_TRUE(model->canRedo());
    model->record(InboxModel::Command::remove({noteElement(QStringLiteral("new"))}));
    EXPECT_FALSE(model->canRedo());
    EXPECT_TRUE(model->redoStack().isEmpty());
}

TEST_F(InboxModelCommands, FilingIsUndoneAndRedoneAsANewFiling)
{
    awaitResult(model->load());
    const QSet<QUuid> ids{inboxElements[0].id, inboxElements[1].id};
    model->file(ids, destination, false);
    settleModel();
    ASSERT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Moved 2 references to Destination"));
    // Taken as a copy, because undoing and redoing change the stack and the entry there will later
    // carry another transfer.
    const ReferenceTransfer first = model->undoStack().last().transfer;
    EXPECT_EQ(elementsOf(destination).size(), 2);

    model->undo();
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
    // Undoing a move works on both boards: the items are back in the Waiting Room and their copies
    // are gone from the destination.
    EXPECT_TRUE(elementsOf(destination).isEmpty());

    model->redo();
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Redone"));
    const ReferenceTransfer second = model->undoStack().last().transfer;
    // A redone filing gets its own id and journal entry, since the first one has ended as undone.
    // It is still a move, so the items leave the Waiting Room again.
    EXPECT_NE(second.id, first.id);
    EXPECT_FALSE(second.copy);
    EXPECT_EQ(inboxIds(), QSet<QUuid>{inboxElements[2].id});

    // Undo now reverses the new filing, not the old one.
    model->undo();
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
    QHash<QUuid, ReferenceTransfer::State> states;
    for (const ReferenceTransfer& transfer : storeOf(inbox)->transfers())
        states.insert(transfer.id, transfer.state);
    // The first filing was undone before the redo and the second just now. Had the step kept the
    // old transfer, the second would not have reached this state.
    EXPECT_EQ(states.value(first.id), ReferenceTransfer::State::Undone);
    EXPECT_EQ(states.value(second.id), ReferenceTransfer::State::Undone);
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
}

// Also shows that a copy leaves the Waiting Room as it was, and that filing works without an
// earlier load() by the test.
TEST_F(InboxModelCommands, ACopyOfOneUsesTheSingular)
{
    model->file({inboxElements[0].id}, destination, true);
    settleModel();
    EXPECT_EQ(model->message(), QStringLiteral("Copied 1 reference to Destination"));
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
}

TEST_F(InboxModelCommands, UndoOfAFilingWhoseDestinationLeftTheWorkspaceKeepsTheCommand)
{
    model->file({inboxElements[0].id}, destination, true);
    settleModel();
    // The package is moved, not deleted. After refresh() the workspace no longer lists the board,
    // so the undo cannot find it there although its files still exist.
    const QString moved = workspace.path() + QStringLiteral("/Elsewhere.quorvel");
    ASSERT_TRUE(QDir().rename(destination.url, moved));
    store->refresh();
    model->undo();
    settleModel();
    EXPECT_EQ(model->error(), kMissingDestination);
    // The step stays where it was and does not move to the redo stack, so the undo can be tried
    // again.
    EXPECT_EQ(model->undoStack().size(), 1);
    EXPECT_TRUE(model->redoStack().isEmpty());
}

TEST_F(InboxModelCommands, AFailedSaveAfterTheCommitRecordsTheStepAndShowsInTheSaveStatus)
{
    // The document is kept because its save status is where the failure will show up.
    const InboxModel::DocumentPtr document = awaitResult(model->load());
    // Throws while the save is being staged. By then the removal is already committed to the
    // working copy, so the change itself stands and only the package on disk lags behind.
    storeOf(inbox)->setSaveStepHook([](BoardStore::SaveStep step) {
        if (step == BoardStore::SaveStep::Staging)
            throw std::runtime_error("disk full");
    });
    model->remove({inboxElements[0].id});
    settleModel();
    // The board changed, so the step is undoable; the failure is the
    // board's save status, not the Waiting Room's error.
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Removed 1 from the Waiting Room"));
    EXPECT_TRUE(model->canUndo());
    // The status may change only after the operation has settled, so events are processed until
    // the failure arrives. The check below then reports the case in which it did not.
    processEventsUntil([&] { return document->saveStatus().state == BoardSaveStatus::State::Failed; });
    EXPECT_EQ(document->saveStatus().state, BoardSaveStatus::State::Failed);
    EXPECT_TRUE(storeOf(inbox)->hasUnsavedChanges());

    // Without the hook the undo's save can succeed. It also takes care of what the failed one left
    // behind, so nothing is unsaved at the end.
    storeOf(inbox)->setSaveStepHook({});
    model->undo();
    settleModel();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(inboxIds(), idsOf(inboxElements));
    EXPECT_FALSE(storeOf(inbox)->hasUnsavedChanges());
}

} // namespace
} // namespace quorvel::testing
