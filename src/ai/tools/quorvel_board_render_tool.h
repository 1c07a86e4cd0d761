#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// The render tool: a board, one of its sections or chosen references as
// one JPEG (BoardRenderer), with an optional legend of numbered marks.
class QuorvelBoardRenderTool {
public:
    QuorvelBoardRenderTool() = delete;

    static constexpr int kDefaultEdge = 1280;
    static constexpr int kLargeBoard = 150;

    static QFuture<QuorvelMCPResponse> renderBoard(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
