#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_create_board: a new AI draft board, optionally in a named or new
// project, with an optional introductory note. The workspace makes the
// project and the board off the main thread; the call goes on when each is
// there.
class QuorvelCreateBoard : QuorvelToolHandler {
public:
    QuorvelCreateBoard() = delete;

    static QFuture<QuorvelMCPResponse> create(QuorvelWriteService& service, Call& call);

private:
    // The records, the description and the reply once the board exists.
    static QFuture<QuorvelMCPResponse> afterCreating(QuorvelWriteService& service, Call& call, const BoardInfo& created,
                                                const QString& requested);
};

} // namespace quorvel
