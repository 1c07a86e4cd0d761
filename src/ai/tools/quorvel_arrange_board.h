#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_arrange_board: regroups one board into titled sections laid out by
// the section layout engine, refusing a plan that would not read back as
// asked.
class QuorvelArrangeBoard : QuorvelToolHandler {
public:
    QuorvelArrangeBoard() = delete;

    static QFuture<QuorvelMCPResponse> arrange(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
