/*
 * Finds the board a saved window session names, opens it ahead of time and keeps the future until
 * a request for that board claims it. A wrapped open function tries that claim first and otherwise
 * opens as usual, so its callers need not know whether an early load exists.
 */
#include "ui/app/early_board_load.h"

#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include <algorithm>

namespace quorvel {

EarlyBoardLoad::EarlyBoardLoad(BoardInfo board, QFuture<Document> loading)
    : board_(std::move(board))
    , loading_(std::move(loading))
{
}

std::shared_ptr<EarlyBoardLoad> EarlyBoardLoad::start(const WorkspaceStore& store, const WorkspaceSessionStore& sessions,
                                                      const QUuid& sessionID, const OpenDocument& open)
{
    const QList<WorkspaceWindowSession> records = sessions.windows(store.workspaceURL());
    const auto record = std::find_if(records.cbegin(), records.cend(),
                                     [&](const WorkspaceWindowSession& candidate) { return candidate.id == sessionID; });
    if (record == records.cend() || !record->boardID)
        return nullptr;
    const QList<BoardInfo> boards = store.referenceContainers();
    const auto board = std::find_if(boards.cbegin(), boards.cend(), [&](const BoardInfo& candidate) { return candidate.id == *record->boardID; });
    if (board == boards.cend())
        return nullptr;
    QFuture<Document> loading;
    try {
        // Only what open() throws directly is caught here; a failure stored in the future reaches
        // whoever takes it.
        loading = open(*board);
    } catch (...) {
        // The window's own open meets the same failure and says so.
        return nullptr;
    }
    return std::shared_ptr<EarlyBoardLoad>(new EarlyBoardLoad(*board, std::move(loading)));
}

std::optional<QFuture<EarlyBoardLoad::Document>> EarlyBoardLoad::take(const BoardInfo& board)
{
    // The same id at another url is refused too, and a refused request leaves the load in place
    // for a later one.
    if (board.id != board_.id || board.url != board_.url)
        return std::nullopt;
    // Empties the slot, so a second request for this board opens it afresh.
    return std::exchange(loading_, std::nullopt);
}

EarlyBoardLoad::OpenDocument EarlyBoardLoad::handingOver(std::shared_ptr<EarlyBoardLoad> load, OpenDocument open)
{
    return [load = std::move(load), open = std::move(open)](const BoardInfo& board) {
        if (load) {
            if (std::optional<QFuture<Document>> early = load->take(board))
                return *early;
        }
        return open(board);
    };
}

} // namespace quorvel
