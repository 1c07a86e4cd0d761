#include "ai/bridge/quorvel_mcp_test_host.h"

#include "ai/access/ai_visible_boards.h"
#include "ai/bridge/quorvel_mcp_tools.h"

#include "search/index/reference_index.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <future>

namespace quorvel {

QuorvelMCPTestHost::QuorvelMCPTestHost(const QString& workspaceFolder, const QString& socketPath, QuorvelMCPLocalBridge::Timing timing,
                                       QuorvelReferenceServiceSeam::Factory readService)
    : folder_(QDir::cleanPath(QDir::current().absoluteFilePath(workspaceFolder)))
{
    // Opening would make a missing folder; the host serves only one that is
    // there.
    if (!QFileInfo(folder_).isDir())
        throwWorkspaceUnavailable();
    store_ = WorkspaceStore::openFolder(folder_);
    index_ = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    // The host owns its index the way the application's workspace owns its
    // own: every refresh reconciles the folder's complete listing.
    index_->setWorkspaceSource([this] {
        const std::lock_guard lock(listingMutex_);
        ReferenceWorkspace listing;
        listing.boards = containers_;
        listing.projectTitles = projectTitles_;
        return listing;
    });
    if (readService)
        service_ = readService(index_);
    bridge_ = std::make_unique<QuorvelMCPLocalBridge>(socketPath, timing);
    bridge_->start([this](const QuorvelMCPRequest& request) {
        if (QThread::currentThread() == thread())
            return respond(request);
        // The store belongs to the main thread; the request waits for it
        // there, then the read service answers on its own executor.
        auto grant = std::make_shared<std::promise<QuorvelReferenceServiceSeam::Configuration>>();
        std::future<QuorvelReferenceServiceSeam::Configuration> future = grant->get_future();
        QMetaObject::invokeMethod(this, [this, grant] {
            try {
                grant->set_value(refreshedGrant());
            } catch (...) {
                grant->set_exception(std::current_exception());
            }
        }, Qt::QueuedConnection);
        try {
            return answerRead(request, future.get());
        } catch (const std::exception&) {
            return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                QStringLiteral("Could not read the granted workspace. Resolve duplicate boards or reopen the workspace and retry."));
        }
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

QuorvelReferenceServiceSeam::Configuration QuorvelMCPTestHost::refreshedGrant()
{
    store_->refresh();
    const QList<BoardInfo> containers = store_->referenceContainers();
    QHash<QUuid, QString> titles;
    for (const ProjectInfo& project : store_->projects())
        titles.insert(project.id, project.name);
    {
        const std::lock_guard lock(listingMutex_);
        containers_ = containers;
        projectTitles_ = titles;
    }
    QuorvelReferenceServiceSeam::Configuration grant;
    grant.workspaceID = QString::fromLatin1(kWorkspaceID);
    grant.title = QFileInfo(folder_).fileName();
    grant.boards = aiVisibleBoards(containers, {}, folder_);
    grant.projects = aiVisibleProjects(store_->projects(), aiBoardIDs(grant.boards));
    return grant;
}

QuorvelMCPResponse QuorvelMCPTestHost::answerRead(const QuorvelMCPRequest& request,
                                                  const QuorvelReferenceServiceSeam::Configuration& grant)
{
    if (request.name == u"__access")
        return {JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), QStringLiteral("readOnly")}}, {}, false};
    const auto unavailable = [] {
        return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                           QStringLiteral("This tool is not available in this version of Quorvel yet."));
    };
    // The write service is not part of this host: its tools say so honestly
    // rather than pretending success.
    if (!service_)
        return unavailable();
    for (const QuorvelMCPToolDefinition& tool : QuorvelMCPTools::writeDefinitions()) {
        if (tool.name == request.name)
            return unavailable();
    }
    service_->configure(grant).waitForFinished();
    const auto text = [&](const char* key) {
        const auto found = request.arguments.find(QString::fromLatin1(key));
        return found != request.arguments.end() && found->second.isString() ? std::optional<QString>(found->second.toString()) : std::nullopt;
    };
    if (request.name == u"__list_scopes")
        return service_->listScopes().result();
    if (request.name == u"__read_scope" && text("scope_id"))
        return service_->scopeSummary(*text("scope_id")).result();
    if (request.name == u"__read_brief" && text("uri"))
        return service_->readBrief(*text("uri"), request.connectionID).result();
    return service_->execute(request).result();
}

QuorvelMCPResponse QuorvelMCPTestHost::respond(const QuorvelMCPRequest& request)
{
    const QuorvelReferenceServiceSeam::Configuration grant = refreshedGrant();
    return answerRead(request, grant);
}

} // namespace quorvel
