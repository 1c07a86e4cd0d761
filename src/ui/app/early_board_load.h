#pragma once

#include "workspace/board_info.h"

#include <QFuture>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CanvasDocument;
class WorkspaceSessionStore;
class WorkspaceStore;

// The board a window's saved session last showed, loading from before the
// window is built: its store opens and its elements are read on the board
// store's threads while the main thread builds the window, and the window's
// restore takes the load over when it asks for that board.
class EarlyBoardLoad {
public:
    using Document = std::shared_ptr<CanvasDocument>;
    using OpenDocument = std::function<QFuture<Document>(const BoardInfo&)>;

    // Starts `open` for the board the saved session `sessionID` names, when
    // that board is still in the workspace; nothing otherwise (the window
    // then tells why its board is not back, as it always did).
    static std::shared_ptr<EarlyBoardLoad> start(const WorkspaceStore& store, const WorkspaceSessionStore& sessions,
                                                 const QUuid& sessionID, const OpenDocument& open);

    const BoardInfo& board() const { return board_; }
    // The load, once, when `board` is the board it loads (at the same place);
    // nothing for any other board, or once taken.
    std::optional<QFuture<Document>> take(const BoardInfo& board);

    // `open` with this load handed over first: a window's opening service.
    static OpenDocument handingOver(std::shared_ptr<EarlyBoardLoad> load, OpenDocument open);

private:
    EarlyBoardLoad(BoardInfo board, QFuture<Document> loading);

    BoardInfo board_;
    std::optional<QFuture<Document>> loading_;
};

} // namespace quorvel
