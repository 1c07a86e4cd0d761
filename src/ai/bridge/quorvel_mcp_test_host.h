#pragma once

#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_reference_service_seam.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class ReferenceIndex;
class WorkspaceStore;

// A headless host that serves one workspace folder over a bridge socket,
// for automated runs of the "--mcp" server without the application.
class QuorvelMCPTestHost : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kWorkspaceID = "qa-workspace";

    // Answers one board-reading tool on the main thread under the grant of
    // the request.
    // Answered on the host's thread through the future.
    using BoardTools = std::function<QFuture<QuorvelMCPResponse>(const QuorvelMCPRequest&, const QuorvelReferenceServiceSeam::Configuration&)>;
    // Called once on the main thread with the host's folder, store and index.
    using BoardToolsFactory = std::function<BoardTools(const QString& folder, WorkspaceStore& store, std::shared_ptr<ReferenceIndex> index)>;

    // Opens the workspace and the in-memory index and starts the bridge.
    // Throws with the description shown after "QA host failed: ".
    // The read tools and resources are answered by the service `readService`
    // makes over the host's index; without one they are unavailable. The
    // board-reading tools (those of the board tools that need no write
    // access) are answered by what `boardTools` makes; the changing tools go
    // to the read service like any name it does not serve, since the host
    // grants read access only.
    QuorvelMCPTestHost(const QString& workspaceFolder, const QString& socketPath,
                       QuorvelMCPLocalBridge::Timing timing = {},
                       QuorvelReferenceServiceSeam::Factory readService = {},
                       const BoardToolsFactory& boardTools = {});
    ~QuorvelMCPTestHost() override;

    void stop();
    // Refreshes the folder on the main thread and answers one request (the
    // read service's work runs on its own executor).
    QuorvelMCPResponse respond(const QuorvelMCPRequest& request);

private:
    // On the main thread: the folder's listing now, as the index's owner
    // and as one request's grant.
    QuorvelReferenceServiceSeam::Configuration refreshedGrant();
    QuorvelMCPResponse answerRead(const QuorvelMCPRequest& request,
                                  const QuorvelReferenceServiceSeam::Configuration& grant);
    // A board tool that reads: answered on the main thread.
    bool isBoardReadTool(const QString& name) const;

    QString folder_;
    std::unique_ptr<WorkspaceStore> store_;
    std::shared_ptr<ReferenceIndex> index_;
    std::shared_ptr<QuorvelReferenceServiceSeam> service_;
    BoardTools boardTools_;
    std::mutex listingMutex_;
    QList<BoardInfo> containers_;
    QHash<QUuid, QString> projectTitles_;
    std::unique_ptr<QuorvelMCPLocalBridge> bridge_;
};

} // namespace quorvel
