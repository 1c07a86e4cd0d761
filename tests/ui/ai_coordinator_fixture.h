/*
 * Gives a test a real coordinator over the write fixture's registry, center, clock and defaults,
 * configured with its workspace store and given a bridge socket path in a temporary folder of its
 * own.
 */
#pragma once

#include "ai/ai_write_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"

namespace quorvel::testing {

// The write fixture's workspace under a real coordinator on its own socket.
class AICoordinatorFixture : public AIWriteFixture {
protected:
    AICoordinatorFixture()
    {
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("bridge.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(workspaceStore.get());
    }
    // Ends the coordinator before the base fixture's objects, to which it was given raw pointers.
    ~AICoordinatorFixture() override { coordinator.reset(); }

    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
};

} // namespace quorvel::testing
