/*
 * Serves one workspace folder to bridge clients with read-only access. Each request first
 * refreshes the store on the host's own thread, which yields both the listing the index reads and
 * the grant the request is answered under; answerRead then picks the read service or a board tool.
 * Requests arriving on another thread hop to the host's thread for store work and wait there for
 * the result, so the host's event loop has to be running. Standard exceptions on the way become
 * one fixed failure reply.
 */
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

namespace {

const QString& qaUnreadableMessage()
{
    static const QString message = QStringLiteral("QA workspace could not be read.");
    return message;
}

QuorvelMCPResponse qaUnreadable()
{
    return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), qaUnreadableMessage());
}

// Runs `work` on the thread of `context` and waits for its value.
template <typename T, typename Work>
T onThreadOf(QObject* context, Work work)
{
    // Shared so that the lambda stays copyable, which a bare std::promise would prevent.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    QMetaObject::invokeMethod(context, [promise, work] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }, Qt::QueuedConnection);
    return future.get();
}

} // namespace

QuorvelMCPTestHost::QuorvelMCPTestHost(const QString& workspaceFolder, const QString& socketPath, QuorvelMCPLocalBridge::Timing timing,
                                       QuorvelReferenceServiceSeam::Factory readService, const BoardToolsFactory& boardTools)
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
        // Boards and titles are copied under one lock, so they come from the same refresh.
        const std::lock_guard lock(listingMutex_);
        ReferenceWorkspace listing;
        listing.boards = containers_;
        listing.projectTitles = projectTitles_;
        return listing;
    });
    if (readService)
        service_ = readService(index_);
    // Board tools are made only beside a service, because answerRead configures the service before
    // it calls them.
    if (service_ && boardTools)
        boardTools_ = boardTools(folder_, *store_, index_);
    // Started last: the handler may use the store, service and board tools as soon as the bridge
    // runs.
    bridge_ = std::make_unique<QuorvelMCPLocalBridge>(socketPath, timing);
    bridge_->start([this](const QuorvelMCPRequest& request) {
        // Already on the host's thread, a queued call would wait for itself, so the request is
        // answered directly.
        if (QThread::currentThread() == thread())
            return respond(request);
        try {
            // The store belongs to the main thread; the request waits for it
            // there, then the read service answers on its own executor and
            // a board tool back on the main thread.
            const auto grant = onThreadOf<QuorvelReferenceServiceSeam::Configuration>(this, [this] { return refreshedGrant(); });
            return answerRead(request, grant);
        } catch (const std::exception&) {
            return qaUnreadable();
        }
    });
}

QuorvelMCPTestHost::~QuorvelMCPTestHost()
{
    // The bridge's handler captures this, so it is stopped before the members go.
    stop();
}

void QuorvelMCPTestHost::stop()
{
    if (bridge_)
        bridge_->stop();
}

// Must run on the host's thread, since it uses the store without a lock; only the two fields the
// index reads are guarded.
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
    // Root boards, then each project's boards; never the Waiting Room.
    QList<BoardInfo> granted = store_->rootBoards();
    for (const ProjectInfo& project : store_->projects())
        granted.append(project.boards);
    grant.boards = aiVisibleBoards(granted, {}, folder_);
    // Needs grant.boards filled first, as projects are filtered by the ids of the visible boards.
    grant.projects = aiVisibleProjects(store_->projects(), aiBoardIDs(grant.boards));
    return grant;
}

QuorvelMCPResponse QuorvelMCPTestHost::answerRead(const QuorvelMCPRequest& request,
                                                  const QuorvelReferenceServiceSeam::Configuration& grant)
{
    // Answered before the service check, so it works on a host without a read service.
    if (request.name == u"__access")
        return {JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), QStringLiteral("readOnly")}}, {}, false};
    const auto unavailable = [] {
        return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                           QStringLiteral("This tool is not available in this version of Quorvel yet."));
    };
    if (!service_)
        return unavailable();
    try {
        // The grant has to be in place before any tool runs, so this waits for it.
        service_->configure(grant).waitForFinished();
    } catch (const std::exception&) {
        return qaUnreadable();
    }
    if (isBoardReadTool(request.name)) {
        // The tool goes on in turns of the host's own loop; only a caller on
        // another thread may wait for it to end.
        if (QThread::currentThread() == thread()) {
            // Waiting here would stall the loop the tool needs, so only an answer that is already
            // finished can be returned; a pending one is reported as unreadable.
            const QFuture<QuorvelMCPResponse> answered = boardTools_(request, grant);
            return answered.isFinished() ? answered.result() : qaUnreadable();
        }
        // Two waits: onThreadOf returns once the tool has started on the host's thread, then
        // result() blocks this thread until it ends.
        return onThreadOf<QFuture<QuorvelMCPResponse>>(this, [this, request, grant] { return boardTools_(request, grant); }).result();
    }
    const auto text = [&](const char* key) {
        const auto found = request.arguments.find(QString::fromLatin1(key));
        return found != request.arguments.end() && found->second.isString() ? std::optional<QString>(found->second.toString()) : std::nullopt;
    };
    if (request.name == u"__list_scopes")
        return service_->listScopes().result();
    // Without a string "scope_id" the request falls through to execute(), as does "__read_brief"
    // without a string "uri".
    if (request.name == u"__read_scope" && text("scope_id"))
        return service_->scopeSummary(*text("scope_id")).result();
    if (request.name == u"__read_brief" && text("uri"))
        return service_->readBrief(*text("uri"), request.connectionID).result();
    return service_->execute(request).result();
}

// Call on the host's thread: refreshedGrant runs directly here, without a hop.
QuorvelMCPResponse QuorvelMCPTestHost::respond(const QuorvelMCPRequest& request)
{
    try {
        const QuorvelReferenceServiceSeam::Configuration grant = refreshedGrant();
        return answerRead(request, grant);
    } catch (const std::exception&) {
        return qaUnreadable();
    }
}

// True only for a write-list tool marked readOnly, and only if board tools were made, so
// answerRead can call boardTools_ without a check of its own. A changing tool gives false and goes
// to execute().
bool QuorvelMCPTestHost::isBoardReadTool(const QString& name) const
{
    if (!boardTools_)
        return false;
    for (const QuorvelMCPToolDefinition& tool : QuorvelMCPTools::writeDefinitions()) {
        if (tool.name == name)
            return tool.readOnly;
    }
    return false;
}

} // namespace quorvel
