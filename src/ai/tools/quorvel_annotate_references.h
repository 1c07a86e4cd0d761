#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_annotate_references: adds the AI's anchored notes to references
// on one or more boards; never edits or removes what is there.
class QuorvelAnnotateReferences : QuorvelToolHandler {
public:
    QuorvelAnnotateReferences() = delete;

    static QFuture<QuorvelMCPResponse> annotate(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
