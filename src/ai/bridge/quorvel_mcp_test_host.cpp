#include "ai/bridge/quorvel_mcp_test_host.h"

#include "search/index/reference_index.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <future>

namespace quorvel {

QuorvelMCPTestHost::QuorvelMCPTestHost(const QString& workspaceFolder, const QString& socketPath, QuorvelMCPLocalBridge::Timing timing)
    : folder_(QDir::cleanPath(QDir::current().absoluteFilePath(workspaceFolder)))
{
    // Opening would make a missing folder; the host serves only one that is
    // there.
    if (!QFileInfo(folder_).isDir())
        throwWorkspaceUnavailable();
    store_ = WorkspaceStore::openFolder(folder_);
    index_ = std::make_unique<ReferenceIndex>(QStringLiteral(":memory:"));
    bridge_ = std::make_unique<QuorvelMCPLocalBridge>(socketPath, timing);
    bridge_->start([this](const QuorvelMCPRequest& request) {
        if (QThread::currentThread() == thread())
            return respond(request);
        // The store belongs to the main thread; the request waits for it.
        auto answer = std::make_shared<std::promise<QuorvelMCPResponse>>();
        std::future<QuorvelMCPResponse> future = answer->get_future();
        QMetaObject::invokeMethod(this, [this, request, answer] { answer->set_value(respond(request)); }, Qt::QueuedConnection);
        return future.get();
    });
}

QuorvelMCPTestHost::~QuorvelMCPTestHost()
{
    stop();
}

void QuorvelMCPTestHost::stop()
{
    if (bridge_)
        bridge_->stop();
}

QuorvelMCPResponse QuorvelMCPTestHost::respond(const QuorvelMCPRequest& request)
{
    store_->refresh();
    if (request.name == u"__access")
        return {JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), QStringLiteral("readOnly")}}, {}, false};
    // The read service and the write service are not part of this build:
    // every other request says so honestly rather than pretending success.
    return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                       QStringLiteral("This tool is not available in this version of Quorvel yet."));
}

} // namespace quorvel
