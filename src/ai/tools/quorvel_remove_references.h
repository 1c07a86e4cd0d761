#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_remove_references: deletes references and single annotations;
// anything of the user's waits for the user's approval in the application.
class QuorvelRemoveReferences : QuorvelToolHandler {
public:
    QuorvelRemoveReferences() = delete;

    static QFuture<QuorvelMCPResponse> remove(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
