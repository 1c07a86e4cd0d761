#pragma once

#include "ai/bridge/quorvel_mcp_test_host.h"
#include "ai/bridge/quorvel_reference_service_seam.h"

#include <QStringList>

namespace quorvel {

// The headless modes of the one executable. Each returns the process status.
class QuorvelEntry {
public:
    // "--mcp": the protocol on standard input and output.
    static int runMCPServer(int argc, char** argv, const QStringList& arguments);
    // "--mcp-test-host <folder> <socket>": serves until SIGTERM or SIGINT.
    // The read tools are answered by the service `readService` makes, the
    // board-reading tools by what `boardTools` makes.
    static int runTestHost(int argc, char** argv, const QString& folder, const QString& socket,
                           QuorvelReferenceServiceSeam::Factory readService = {},
                           const QuorvelMCPTestHost::BoardToolsFactory& boardTools = {});
    // The index of "--mcp-test-host" when two arguments follow it, else -1.
    static qsizetype testHostIndex(const QStringList& arguments);
};

} // namespace quorvel
