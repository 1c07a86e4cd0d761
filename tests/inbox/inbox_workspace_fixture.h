#pragma once

#include "inbox/inbox_model.h"
#include "inbox/transfer_test_fixture.h"
#include "workspace/project_metadata.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>

namespace quorvel::testing {

// A real workspace folder (its Waiting Room and one project of empty boards)
// opened through a real registry, for the Waiting Room model and its screen.
class InboxWorkspaceFixture : public RegistryFixture {
protected:
    InboxWorkspaceFixture(const QString& projectName, const QStringList& boardTitles)
    {
        root = workspace.path() + QStringLiteral("/Workspace");
        const QString project = root + u'/' + projectName;
        QDir().mkpath(project);
        ProjectMetadata::makeNew().write(project);
        for (const QString& title : boardTitles)
            BoardStore::createEmpty(project + u'/' + title + QStringLiteral(".quorvel"), makeUuid(), title);

        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
        inbox = *store->inbox();
    }

    // The workspace's board titled `title`.
    BoardInfo boardTitled(const QString& title) const
    {
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        ADD_FAILURE() << "no board titled " << title.toStdString();
        return {};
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

    BoardSessionRegistry::StorePtr storeOf(const BoardInfo& board)
    {
        if (!registry->isOpen(board.id))
            awaitResult(registry->open(boardLocation(board)));
        return registry->store(board.id);
    }

    QList<CanvasElement> elementsOf(const BoardInfo& board) { return storeOf(board)->loadElements(); }

    // Commits a board's complete element list under a lease of its own, as
    // another writer (an AI edit) would.
    void commitAsAnotherWriter(const BoardInfo& board, const QList<CanvasElement>& elements)
    {
        awaitResult(registry->beginReferenceMutation({boardLocation(board)}));
        awaitResult(registry->commitReferences(elements, board.id));
        registry->endReferenceMutation({board.id});
    }

    QString root;
    std::unique_ptr<WorkspaceStore> store;
    BoardInfo inbox;
};

} // namespace quorvel::testing
