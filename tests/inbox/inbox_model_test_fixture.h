#pragma once

#include "inbox/inbox_model.h"
#include "inbox/transfer_test_fixture.h"
#include "workspace/project_metadata.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>

namespace quorvel::testing {

// A real workspace folder (its Waiting Room holding three images, one project
// with a destination board) opened through a real registry, and the
// Waiting Room model over both.
class InboxModelFixture : public RegistryFixture {
protected:
    InboxModelFixture()
    {
        root = workspace.path() + QStringLiteral("/Workspace");
        const QString project = root + QStringLiteral("/Project");
        QDir().mkpath(project);
        ProjectMetadata::makeNew().write(project);
        BoardStore::createEmpty(project + QStringLiteral("/Destination.quorvel"), makeUuid(), QStringLiteral("Destination"));

        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
        inbox = *store->inbox();
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.title == QStringLiteral("Destination"))
                destination = board;
        }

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

    std::unique_ptr<InboxModel> makeModel(std::function<void(const QString&)> afterWrite = {})
    {
        InboxModel::Options options;
        options.registry = registry.get();
        options.transfers.userDefaults = &defaults;
        options.transfers.clock = clock;
        options.transfers.afterWrite = std::move(afterWrite);
        return std::make_unique<InboxModel>(*store, options);
    }

    // Waits until everything queued so far has run.
    void settleModel() { awaitResult(model->idle()); }

    BoardSessionRegistry::StorePtr storeOf(const BoardInfo& board)
    {
        if (!registry->isOpen(board.id))
            awaitResult(registry->open(boardLocation(board)));
        return registry->store(board.id);
    }

    QList<CanvasElement> elementsOf(const BoardInfo& board) { return storeOf(board)->loadElements(); }
    QSet<QUuid> inboxIds() { return idsOf(elementsOf(inbox)); }

    // Commits a board's complete element list under a lease of its own, as
    // another writer (an AI edit) would.
    void commitAsAnotherWriter(const BoardInfo& board, const QList<CanvasElement>& elements)
    {
        awaitResult(registry->beginReferenceMutation({boardLocation(board)}));
        awaitResult(registry->commitReferences(elements, board.id));
        registry->endReferenceMutation({board.id});
    }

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

    QString root;
    std::unique_ptr<WorkspaceStore> store;
    BoardInfo inbox;
    BoardInfo destination;
    QList<CanvasElement> inboxElements;
    std::unique_ptr<InboxModel> model;
};

} // namespace quorvel::testing
