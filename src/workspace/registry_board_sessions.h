#pragma once

#include "store/board_session_registry.h"
#include "workspace/board_info.h"
#include "workspace/board_sessions.h"

#include <QHash>

#include <memory>

namespace quorvel {

// What the registry needs of the workspace's listing of a board.
inline BoardLocation boardLocation(const BoardInfo& info)
{
    return BoardLocation{info.id, info.url, info.isInbox, info.title};
}

// The workspace's view of the application's registry of open boards.
class RegistryBoardSessions : public BoardSessions {
public:
    explicit RegistryBoardSessions(BoardSessionRegistry& registry);

    bool isOpen(const QUuid& id) const override;
    QFuture<void> saveIfOpen(const QUuid& id) override;
    QFuture<void> updateURL(const QUuid& id, const QString& packagePath) override;
    QFuture<void> renameTitle(const QUuid& id, const QString& title) override;
    QFuture<void> share(const QUuid& id, const QString& target) override;
    QFuture<void> stopMetadata(const QUuid& id) override;
    QFuture<void> resumeMetadata(const QUuid& id) override;
    void remove(const QUuid& id) override;
    void holdSaves(const QUuid& id) override;
    void releaseSaves(const QUuid& id) override;
    void discardLocalState(const QUuid& id) override;

private:
    BoardSessionRegistry& registry_;
    // Stores of boards removed for deletion, kept until their working copy
    // is discarded.
    QHash<QUuid, std::shared_ptr<BoardStore>> removed_;
};

} // namespace quorvel
