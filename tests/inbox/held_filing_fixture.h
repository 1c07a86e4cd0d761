#pragma once

#include "inbox/inbox_model_test_fixture.h"
#include "search/index/reference_index.h"
#include "search/types/reference_record.h"

#include <QThread>

namespace quorvel::testing {

// The Waiting Room of InboxModelFixture, where a test cuts off the move of
// its first item (or the undo of that move) part way, leaving it pending in
// the journal. The Waiting Room model is the workspace store's own (as in
// the application) and has not started yet; `duringRecovery` runs on the
// main thread while its start finishes a cut-off filing, after the copy's
// metadata was accepted and before the original is taken out.
class HeldFilingFixture : public InboxModelFixture {
protected:
    HeldFilingFixture()
    {
        model = makeModel([this](const QString& step) {
            if (step != QStringLiteral("metadataAccepted") || !duringRecovery)
                return;
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            EXPECT_TRUE(model->recovering());
            ++recoverySamples;
            duringRecovery();
        });
        model->setParent(store.get());
        moved = inboxElements[0].id;
    }

    // The move of the first item, cut off right after the destination
    // committed the copy.
    void interruptFiling()
    {
        const ReferenceTransfer pending = interruptedFiling(QStringLiteral("destinationCommitted"), false, {moved});
        ASSERT_EQ(pending.inserted.size(), 1);
        copy = pending.inserted.first().id;
    }

    // The move of the first item, finished, then its undo cut off right
    // after it was journalled: the board still holds the copy, the Waiting
    // Room has not got the original back yet.
    void interruptUndo()
    {
        struct Stop : std::runtime_error {
            Stop() : std::runtime_error("stopped") {}
        };
        ReferenceTransferService::Options options;
        options.userDefaults = &defaults;
        options.clock = clock;
        options.afterWrite = [](const QString& step) {
            if (step == QStringLiteral("undoPrepared"))
                throw Stop();
        };
        ReferenceTransferService service(*registry, options);
        const ReferenceTransfer filed = awaitResult(service.file({moved}, inbox, destination, false));
        ASSERT_EQ(filed.inserted.size(), 1);
        copy = filed.inserted.first().id;
        ASSERT_EQ(failureText(service.undo(filed, inbox, destination)), QStringLiteral("stopped"));
    }

    // Every reference container with the stores of the boards open now: what
    // the application's index owner lists.
    ReferenceWorkspace listing() const
    {
        ReferenceWorkspace workspace;
        workspace.boards = store->referenceContainers();
        for (const QUuid& id : registry->openBoards())
            workspace.openStores.insert(id, registry->store(id));
        return workspace;
    }

    // The Waiting Room's elements as its model shows them, as reference ids.
    QSet<QString> shownInWaitingRoom() const
    {
        QSet<QString> ids;
        for (const CanvasElement& element : model->items())
            ids.insert(ReferenceRecord::composeID(inbox.id, element.id));
        return ids;
    }

    QString reference(const BoardInfo& board, const QUuid& element) const { return ReferenceRecord::composeID(board.id, element); }

    // Starts the model and waits until its recovery has ended.
    void startAndFinish()
    {
        QFuture<void> started = model->start();
        ASSERT_TRUE(processEventsUntil([&] { return started.isFinished(); }));
        ASSERT_FALSE(model->recovering());
    }

    QUuid moved;                          // the Waiting Room item being filed
    QUuid copy;                           // its copy on the destination
    std::function<void()> duringRecovery; // see the class comment
    int recoverySamples = 0;
};

} // namespace quorvel::testing
