/*
 * Passes the workspace's requests on to the registry of open boards, with deletion as the one case
 * that keeps state here. Deleting takes two calls in order: remove sets the board's store aside in
 * removed_, and discardLocalState later takes it out to drop the working copy. The map has no lock
 * and relies on the interface's main-thread rule.
 */
#include "workspace/registry_board_sessions.h"

#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QDir>

namespace quorvel {

// Only a reference is kept, so the registry must outlive this object.
RegistryBoardSessions::RegistryBoardSessions(BoardSessionRegistry& registry)
    : registry_(registry)
{
}

bool RegistryBoardSessions::isOpen(const QUuid& id) const
{
    return registry_.isOpen(id);
}

QFuture<void> RegistryBoardSessions::saveIfOpen(const QUuid& id)
{
    return registry_.saveIfOpen(id);
}

QFuture<void> RegistryBoardSessions::updateURL(const QUuid& id, const QString& packagePath)
{
    return registry_.updateURL(id, packagePath);
}

QFuture<void> RegistryBoardSessions::renameTitle(const QUuid& id, const QString& title)
{
    return registry_.renameTitle(id, title);
}

QFuture<void> RegistryBoardSessions::share(const QUuid& id, const QString& target)
{
    return registry_.share(id, target);
}

QFuture<void> RegistryBoardSessions::stopMetadata(const QUuid& id)
{
    return registry_.stopMetadata(id);
}

QFuture<void> RegistryBoardSessions::resumeMetadata(const QUuid& id)
{
    return registry_.resumeMetadata(id);
}

void RegistryBoardSessions::remove(const QUuid& id)
{
    // The store is fetched before the registry forgets the board. Without a store nothing is set
    // aside, and discardLocalState deletes the folder itself.
    if (BoardSessionRegistry::StorePtr store = registry_.store(id))
        removed_.insert(id, store);
    registry_.remove(id);
}

void RegistryBoardSessions::holdSaves(const QUuid& id)
{
    registry_.holdSaves(id);
}

void RegistryBoardSessions::releaseSaves(const QUuid& id)
{
    registry_.releaseSaves(id);
}

void RegistryBoardSessions::discardLocalState(const QUuid& id)
{
    // take also removes the entry and gives a null pointer when there is none, so a second call
    // for the same id goes to the folder branch.
    if (std::shared_ptr<BoardStore> store = removed_.take(id)) {
        // On the store's own executor, behind any commit still running.
        store->run([](BoardStore& board) { board.discardWorkingCopy(); });
    } else {
        QDir(BoardStore::workingDirectoryFor(id)).removeRecursively();
    }
    UserDefaults::standard().remove(QStringLiteral("quorvel.camera.") + uuidText(id));
}

} // namespace quorvel
