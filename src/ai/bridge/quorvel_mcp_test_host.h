#pragma once

#include "ai/bridge/quorvel_mcp_local_bridge.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quorvel {

class ReferenceIndex;
class WorkspaceStore;

// A headless host that serves one workspace folder over a bridge socket,
// for automated runs of the "--mcp" server without the application.
class QuorvelMCPTestHost : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kWorkspaceID = "qa-workspace";

    // Opens the workspace and the in-memory index and starts the bridge.
    // Throws with the description shown after "QA host failed: ".
    QuorvelMCPTestHost(const QString& workspaceFolder, const QString& socketPath,
                       QuorvelMCPLocalBridge::Timing timing = {});
    ~QuorvelMCPTestHost() override;

    void stop();
    // On the main thread: refreshes the folder and answers one request.
    QuorvelMCPResponse respond(const QuorvelMCPRequest& request);

private:
    QString folder_;
    std::unique_ptr<WorkspaceStore> store_;
    std::unique_ptr<ReferenceIndex> index_;
    std::unique_ptr<QuorvelMCPLocalBridge> bridge_;
};

} // namespace quorvel
