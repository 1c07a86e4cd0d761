#pragma once

#include "ai/tools/quorvel_tool_handler.h"

namespace quorvel {

// quorvel_file_waiting_room: suggests destinations for Waiting Room items
// (shown on their cards for the user to accept) or files them now through
// the filing engine.
class QuorvelFileWaitingRoom : QuorvelToolHandler {
public:
    QuorvelFileWaitingRoom() = delete;

    // The reply once the items are suggested or filed.
    static QFuture<QuorvelMCPResponse> file(QuorvelWriteService& service, QuorvelWriteService::Call& call);
};

} // namespace quorvel
