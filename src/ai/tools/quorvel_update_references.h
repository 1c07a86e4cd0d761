#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_update_references: labels, tile sizes, titles, note texts, palette
// colours and section moves of up to 50 references across boards.
class QuorvelUpdateReferences : QuorvelToolHandler {
public:
    QuorvelUpdateReferences() = delete;

    static QFuture<QuorvelMCPResponse> update(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
