#pragma once

#include "ai/bridge/quorvel_mcp_test_host.h"

namespace quorvel {

class QuorvelWriteService;

// The one list of the write service's tools: the application's coordinator
// and the headless test host install the same handlers from here.
class QuorvelWriteTools {
public:
    QuorvelWriteTools() = delete;

    // Every board tool's handler: reading, adding and editing.
    static void install(QuorvelWriteService& service);

    // The test host's board tools: a write service over the host's store and
    // index with every handler installed, answering at the host's read-only
    // level.
    static QuorvelMCPTestHost::BoardToolsFactory testHostFactory();
};

} // namespace quorvel
