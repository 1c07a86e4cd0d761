#pragma once

#include "inbox/inbox_workspace_fixture.h"

namespace quorvel::testing {

// The workspace of the Waiting Room tests (its Waiting Room holding three
// images, one project with a destination board) and the Waiting Room model
// over it.
class InboxModelFixture : public InboxWorkspaceFixture {
protected:
    InboxModelFixture()
        : InboxWorkspaceFixture(QStringLiteral("Project"), {QStringLiteral("Destination")})
        , destination(boardTitled(QStringLiteral("Destination")))
    {
        inboxElements = {spacedImage(0, 0xff112233, 1), spacedImage(1, 0xff445566, 2), spacedImage(2, 0xff778899, 3)};
        BoardStore::Options options;
        options.clock = clock;
        std::shared_ptr<BoardStore> prepared = BoardStore::open(inbox.url, options);
        prepared->commit(inboxElements, 1, QUuid::createUuid());
        prepared->saveNow();
        prepared.reset();

        model = makeModel();
    }

    ~InboxModelFixture() override
    {
        if (model)
            settleModel();
    }

    // Waits until everything queued so far has run.
    void settleModel() { awaitResult(model->idle()); }

    QSet<QUuid> inboxIds() { return idsOf(elementsOf(inbox)); }

    // A filing stopped right after the named write, its record left pending.
    ReferenceTransfer interruptedFiling(const QString& stopAfter, bool copy, const QSet<QUuid>& ids)
    {
        struct Stop : std::runtime_error {
            Stop() : std::runtime_error("stopped") {}
        };
        ReferenceTransferService::Options options;
        options.userDefaults = &defaults;
        options.clock = clock;
        options.afterWrite = [stopAfter](const QString& step) {
            if (step == stopAfter)
                throw Stop();
        };
        ReferenceTransferService service(*registry, options);
        EXPECT_EQ(failureText(service.file(ids, inbox, destination, copy)), QStringLiteral("stopped"));
        for (const ReferenceTransfer& transfer : storeOf(inbox)->transfers()) {
            if (transfer.isPending())
                return transfer;
        }
        ADD_FAILURE() << "no pending filing";
        return {};
    }

    BoardInfo destination;
    QList<CanvasElement> inboxElements;
    std::unique_ptr<InboxModel> model;
};

} // namespace quorvel::testing
