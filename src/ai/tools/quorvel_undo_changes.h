#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_undo_changes: an AI application undoes one of its own change
// sets, or chosen ops of it, through the write service's undo engine (the
// one the user's Undo runs); the reply follows once the undo has ended.
class QuorvelUndoChanges : QuorvelToolHandler {
public:
    QuorvelUndoChanges() = delete;

    static QFuture<QuorvelMCPResponse> undo(QuorvelWriteService& service, QuorvelWriteService::Call& call);

private:
    static QuorvelMCPResponse reply(const QuorvelWriteService::Reverted& result, bool chosen);
};

} // namespace quorvel
