#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/quorvel_write_tools.h"

#include "ai/access/ai_visible_boards.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/ai_change_center.h"
#include "ai/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QDir>

#include <future>
#include <mutex>

namespace quorvel {

namespace {

std::mutex coordinatorFactoryMutex;
QuorvelReferenceServiceSeam::Factory coordinatorFactory;

QuorvelReferenceServiceSeam::Factory coordinatorReadFactory()
{
    std::lock_guard lock(coordinatorFactoryMutex);
    return coordinatorFactory;
}

const QString kCoordinatorOffMessage
    = QStringLiteral("AI access is off for this workspace. The user can turn it on in Quorvel: AI > AI Access.");
const QString kCoordinatorReadOnlyMessage = QStringLiteral(
    "AI access for this workspace is Read only. Ask the user to choose AI > AI Access > Drafts only or Edit with undo in Quorvel.");
const QString kCoordinatorUnreadableMessage
    = QStringLiteral("Could not read the granted workspace. Resolve duplicate boards or reopen the workspace and retry.");

QuorvelMCPResponse coordinatorUnavailable()
{
    return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                       QStringLiteral("This tool is not available in this version of Quorvel yet."));
}

std::optional<QString> coordinatorStringArgument(const QuorvelMCPRequest& request, const QString& key)
{
    const auto it = request.arguments.find(key);
    if (it == request.arguments.end() || !it->second.isString())
        return std::nullopt;
    return it->second.toString();
}

} // namespace

QuorvelMCPAppCoordinator::QuorvelMCPAppCoordinator(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , defaults_(options_.defaults ? options_.defaults : &UserDefaults::standard())
    , registry_(options_.registry ? options_.registry : &BoardSessionRegistry::shared())
    , center_(options_.center ? options_.center : &AIChangeCenter::shared())
    , clock_(options_.clock ? options_.clock : Clock::system())
    , grants_(*defaults_)
    , generation_(makeUuid())
{
    if (!options_.workspaceIndex)
        options_.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
    connect(&liveWrites_, &QuorvelLiveWrites::changed, this, &QuorvelMCPAppCoordinator::changed);
    installUndoAndKeep();
}

QuorvelMCPAppCoordinator::~QuorvelMCPAppCoordinator()
{
    if (bridge_)
        bridge_->stop();
}

QuorvelMCPAppCoordinator& QuorvelMCPAppCoordinator::shared()
{
    static QuorvelMCPAppCoordinator* coordinator = [] {
        Options options;
        options.arguments = QCoreApplication::arguments();
        return new QuorvelMCPAppCoordinator(std::move(options));
    }();
    return *coordinator;
}

void QuorvelMCPAppCoordinator::setReadServiceFactory(QuorvelReferenceServiceSeam::Factory factory)
{
    std::lock_guard lock(coordinatorFactoryMutex);
    coordinatorFactory = std::move(factory);
}

void QuorvelMCPAppCoordinator::setWriterSetup(std::function<void(QuorvelWriteService&)> setup)
{
    writerSetup_ = std::move(setup);
    if (writer_ && writerSetup_)
        writerSetup_(*writer_);
}

// ---- Grant ----

void QuorvelMCPAppCoordinator::loadGrant()
{
    std::optional<QUuid> inbox;
    if (workspace_ && workspace_->inbox())
        inbox = workspace_->inbox()->id;
    grant_ = grants_.load(workspacePath_, inbox, workspaceIdentifier());
}

QString QuorvelMCPAppCoordinator::workspaceIdentifier()
{
    return identity_.identifier(workspacePath_);
}

void QuorvelMCPAppCoordinator::setLevel(AIAccessLevel level)
{
    if (workspacePath_.isEmpty())
        return;
    grant_.level = level;
    grants_.storeLevel(workspacePath_, level, workspaceIdentifier());
    invalidate();
    if (workspace_)
        configure(workspace_);
    Q_EMIT changed();
}

void QuorvelMCPAppCoordinator::setBoardAccess(const QUuid& board, BoardAIAccess access)
{
    grant_.setAccess(board, access);
    grants_.storeBoards(workspacePath_, grant_, workspaceIdentifier());
    invalidate();
    Q_EMIT changed();
}

bool QuorvelMCPAppCoordinator::pauseBoardChanges(const QUuid& board)
{
    // Read only is a narrowing only from read and write: a hidden board
    // would become readable.
    if (access(board) != BoardAIAccess::ReadWrite)
        return false;
    setBoardAccess(board, BoardAIAccess::ReadOnly);
    return true;
}

QList<BoardInfo> QuorvelMCPAppCoordinator::shareableBoards() const
{
    QList<BoardInfo> boards;
    if (!workspace_)
        return boards;
    for (const BoardInfo& board : workspace_->referenceContainers()) {
        if (!board.isInbox)
            boards.append(board);
    }
    return boards;
}

QList<BoardInfo> QuorvelMCPAppCoordinator::accessBoards() const
{
    QList<BoardInfo> boards;
    if (workspace_ && workspace_->inbox())
        boards.append(*workspace_->inbox());
    return boards + shareableBoards();
}

void QuorvelMCPAppCoordinator::invalidate()
{
    generation_ = makeUuid();
    if (const auto old = std::exchange(service_, nullptr))
        old->revoke();
    if (writer_)
        writer_->discardStaging();
}

// ---- Attachment and the bridge ----

void QuorvelMCPAppCoordinator::configure(WorkspaceStore* workspace)
{
    workspace_ = workspace;
    const QString path = workspace ? workspace->workspaceURL() : QString();
    if (path != workspacePath_) {
        generation_ = makeUuid();
        if (const auto old = std::exchange(service_, nullptr))
            old->revoke();
        workspacePath_ = path;
        loadGrant();
        activity_.clear();
        if (writer_)
            writer_->discardStaging();
        writer_.reset();
        index_.reset();
        if (!path.isEmpty())
            center_->configure(aiWorkspaceKey(path), aiWorkspaceTitle(path), std::nullopt);
    }
    if (!bridge_) {
        // Only the application's own bridge keeps the launcher current and
        // offers to connect the coding assistants; automated runs on another
        // socket do neither.
        if (!options_.bridgePath && defaultBridgeHook() && chooseBridgePath() == QuorvelMCPLocalBridge::defaultSocketPath())
            defaultBridgeHook()();
        startBridge();
    }
    if (bridge_)
        setStatusFromLevel();
    Q_EMIT changed();
}

std::function<void()>& QuorvelMCPAppCoordinator::defaultBridgeHook()
{
    static std::function<void()> hook;
    return hook;
}

void QuorvelMCPAppCoordinator::setBeforeDefaultBridgeStart(std::function<void()> hook)
{
    defaultBridgeHook() = std::move(hook);
}

QString QuorvelMCPAppCoordinator::chooseBridgePath() const
{
    if (options_.bridgePath)
        return *options_.bridgePath;
    const qsizetype flag = options_.arguments.indexOf(QStringLiteral("--bridge"));
    if (flag >= 0 && flag + 1 < options_.arguments.size())
        return options_.arguments.at(flag + 1);
    const QString environment = qEnvironmentVariable("QUORVEL_MCP_QA_BRIDGE");
    if (!environment.isEmpty())
        return environment;
    return QuorvelMCPLocalBridge::defaultSocketPath();
}

QString QuorvelMCPAppCoordinator::bridgePath() const
{
    return bridge_ ? bridge_->path() : QString();
}

void QuorvelMCPAppCoordinator::startBridge()
{
    auto bridge = std::make_unique<QuorvelMCPLocalBridge>(chooseBridgePath(), options_.bridgeTiming);
    QPointer<QuorvelMCPAppCoordinator> self(this);
    try {
        bridge->start([self](const QuorvelMCPRequest& request) -> QuorvelMCPResponse {
            auto answer = std::make_shared<std::promise<QuorvelMCPResponse>>();
            std::future<QuorvelMCPResponse> future = answer->get_future();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, request, answer] {
                    if (!self) {
                        answer->set_value(QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"),
                                                                      QStringLiteral("Open Quorvel again.")));
                        return;
                    }
                    answer->set_value(self->handle(request));
                },
                Qt::QueuedConnection);
            // The bridge answers a time-out itself after its own wait; this
            // only keeps a thread from waiting forever on a quitting loop.
            if (future.wait_for(std::chrono::minutes(10)) != std::future_status::ready)
                return QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"), QStringLiteral("Open Quorvel again."));
            return future.get();
        });
    } catch (const std::exception& error) {
        status_ = QStringLiteral("AI bridge unavailable: ") + QString::fromUtf8(error.what());
        qCWarning(lcCanvas).noquote() << status_;
        return;
    }
    bridge_ = std::move(bridge);
}

void QuorvelMCPAppCoordinator::setStatusFromLevel()
{
    status_ = grant_.level == AIAccessLevel::Off ? QStringLiteral("AI access is off")
                                                 : QStringLiteral("AI access: ") + AIAccessLevels::displayTitle(grant_.level);
}

void QuorvelMCPAppCoordinator::setWindow(const QString& windowID, const std::optional<QUuid>& board,
                                         const std::weak_ptr<CanvasDocument>& document)
{
    if (!board || document.expired()) {
        windows_.remove(windowID);
        return;
    }
    const QUuid boardID = *board;
    windows_.insert(windowID, [windowID, boardID, document]() -> std::optional<QuorvelMCPSelection> {
        const auto alive = document.lock();
        if (!alive)
            return std::nullopt;
        return QuorvelMCPSelection{windowID, boardID, alive->selection()};
    });
}

void QuorvelMCPAppCoordinator::removeWindow(const QString& windowID)
{
    windows_.remove(windowID);
}

// ---- Requests ----

std::shared_ptr<ReferenceIndex> QuorvelMCPAppCoordinator::ensureIndex()
{
    if (!index_)
        index_ = options_.workspaceIndex(workspacePath_);
    if (!index_)
        throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    return index_;
}

QuorvelWriteService& QuorvelMCPAppCoordinator::ensureWriter(const std::shared_ptr<ReferenceIndex>& index)
{
    if (!writer_) {
        QuorvelWriteServices services;
        services.registry = registry_;
        services.center = center_;
        services.liveWrites = &liveWrites_;
        services.clock = clock_;
        writer_ = std::make_shared<QuorvelWriteService>(workspace_.data(), index, aiWorkspaceKey(workspacePath_), services);
        QuorvelWriteTools::install(*writer_);
        if (writerSetup_)
            writerSetup_(*writer_);
    }
    return *writer_;
}

QuorvelMCPResponse QuorvelMCPAppCoordinator::handle(QuorvelMCPRequest request)
{
    // Work is the user's only when the application itself starts it; a
    // client calling itself "You" is an AI tool like any other.
    if (!request.client || request.client->trimmed().isEmpty() || request.client->compare(QStringLiteral("you"), Qt::CaseInsensitive) == 0)
        request.client = QStringLiteral("AI tool");

    const bool attached = workspace_ && !workspace_->workspaceURL().isEmpty();
    if (request.name == u"__access") {
        const QString level = attached ? AIAccessLevels::toString(grant_.level) : QStringLiteral("off");
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), level}}, {}, false};
    }
    const bool changing = QuorvelWriteService::mutatingTools().contains(request.name);
    if (grant_.level == AIAccessLevel::Off || !attached)
        return QuorvelMCPResponse::failure(changing ? QStringLiteral("WRITE_ACCESS_DENIED") : QStringLiteral("ACCESS_DENIED"),
                                           kCoordinatorOffMessage);
    if (changing && !AIAccessLevels::canWrite(grant_.level))
        return QuorvelMCPResponse::failure(QStringLiteral("WRITE_ACCESS_DENIED"), kCoordinatorReadOnlyMessage);

    const QString folder = workspace_->workspaceURL();
    const QUuid generation = generation_;
    const AIAccessLevel level = grant_.level;
    workspace_->refresh();
    std::shared_ptr<ReferenceIndex> index;
    try {
        index = ensureIndex();
    } catch (const std::exception&) {
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    }
    if (!service_) {
        if (const auto factory = coordinatorReadFactory())
            service_ = factory(index);
    }
    const auto service = service_;

    const GrantedWorkspace granted = grantedWorkspace(folder);
    const QPointer<WorkspaceStore> workspace = workspace_;

    QHash<QUuid, std::shared_ptr<BoardStore>> stores;
    try {
        stores = grantedStores(granted);
    } catch (const std::exception&) {
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    }

    if (service) {
        QList<QuorvelMCPSelection> selections;
        for (const auto& provider : std::as_const(windows_)) {
            if (const auto selection = provider(); selection && granted.visibleIDs.contains(selection->boardID))
                selections.append(*selection);
        }
        try {
            configureReadService(*service, granted, stores, selections);
        } catch (const std::exception&) {
            return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
        }
    }

    QuorvelMCPResponse reply;
    const bool writeTool = changing || QuorvelWriteService::readTools().contains(request.name);
    if (!writeTool) {
        reply = service ? routeToReadService(request) : coordinatorUnavailable();
    } else if (!workspace) {
        reply = QuorvelMCPResponse::failure(QStringLiteral("ACCESS_CHANGED"),
                                            QStringLiteral("Workspace access changed during this request. Resolve context again."));
    } else {
        Context context = grantContext(granted);
        context.level = level;
        QPointer<QuorvelMCPAppCoordinator> self(this);
        context.isCurrent = [self, generation] {
            return self && self->generation_ == generation && self->grant_.level != AIAccessLevel::Off;
        };
        ensureWriter(index);
        const std::shared_ptr<QuorvelWriteService> writer = writer_;
        reply = writer->execute(request, context);
    }

    const bool current = grant_.level != AIAccessLevel::Off && generation_ == generation && workspace_
        && !workspace_->workspaceURL().isEmpty() && workspace_->workspaceURL() == folder;
    if (!current)
        return QuorvelMCPResponse::failure(QStringLiteral("ACCESS_CHANGED"),
                                           QStringLiteral("Workspace access changed during this request. Resolve context again."));
    record(request, reply);
    return reply;
}

QuorvelMCPAppCoordinator::GrantedWorkspace QuorvelMCPAppCoordinator::grantedWorkspace(const QString& folder) const
{
    GrantedWorkspace granted;
    granted.folder = folder;
    granted.containers = workspace_->referenceContainers();
    granted.visible = aiVisibleBoards(granted.containers, grant_.excludedBoards, folder);
    granted.visibleIDs = aiBoardIDs(granted.visible);
    granted.allProjects = workspace_->projects();
    granted.visibleProjects = aiVisibleProjects(granted.allProjects, granted.visibleIDs);
    return granted;
}

QHash<QUuid, std::shared_ptr<BoardStore>> QuorvelMCPAppCoordinator::grantedStores(const GrantedWorkspace& granted)
{
    QHash<QUuid, std::shared_ptr<BoardStore>> stores;
    const BoardSessionRegistry::StoreMap open = aiAwait(registry_->referenceStores());
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (granted.visibleIDs.contains(it.key()))
            stores.insert(it.key(), it.value());
    }
    return stores;
}

void QuorvelMCPAppCoordinator::configureReadService(QuorvelReferenceServiceSeam& service, const GrantedWorkspace& granted,
                                                    const QHash<QUuid, std::shared_ptr<BoardStore>>& stores,
                                                    const QList<QuorvelMCPSelection>& selections)
{
    aiAwait(service.configure({identity_.identifier(granted.folder), aiWorkspaceTitle(granted.folder), granted.visible,
                               granted.visibleProjects, stores, granted.containers, selections}));
}

QuorvelMCPAppCoordinator::Context QuorvelMCPAppCoordinator::grantContext(const GrantedWorkspace& granted) const
{
    Context context;
    context.level = grant_.level;
    context.readable = granted.visible;
    context.projects = granted.allProjects;
    for (const BoardInfo& board : granted.visible) {
        if (!grant_.readOnlyBoards.contains(board.id))
            context.writable.insert(board.id);
    }
    context.workspaceTitle = aiWorkspaceTitle(granted.folder);
    return context;
}

QuorvelMCPResponse QuorvelMCPAppCoordinator::routeToReadService(const QuorvelMCPRequest& request)
{
    const auto service = service_;
    try {
        if (request.name == u"__list_scopes")
            return aiAwait(service->listScopes());
        if (request.name == u"__read_scope") {
            if (const auto scope = coordinatorStringArgument(request, QStringLiteral("scope_id")))
                return aiAwait(service->scopeSummary(*scope));
        }
        if (request.name == u"__read_brief") {
            if (const auto uri = coordinatorStringArgument(request, QStringLiteral("uri")))
                return aiAwait(service->readBrief(*uri, request.connectionID));
        }
        return aiAwait(service->execute(request));
    } catch (const std::exception&) {
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    }
}

void QuorvelMCPAppCoordinator::record(const QuorvelMCPRequest& request, const QuorvelMCPResponse& reply)
{
    if (request.name.startsWith(QStringLiteral("__")) && request.name != u"__read_scope")
        return;
    Activity row;
    row.id = makeUuid();
    row.date = clock_->now();
    row.isWrite = QuorvelWriteService::mutatingTools().contains(request.name);
    QString tool = request.name;
    tool.remove(QStringLiteral("quorvel_"));
    tool.replace(QStringLiteral("__read_scope"), QStringLiteral("read_overview"));
    row.tool = tool.replace(u'_', u' ');

    const auto member = [&](const QString& key) -> const JsonValue* {
        const auto it = reply.payload.find(key);
        return it == reply.payload.end() ? nullptr : &it->second;
    };
    const auto counted = [](int64_t n, const QString& noun) { return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s")); };
    if (reply.isError) {
        const JsonValue* status = member(QStringLiteral("status"));
        row.detail = QStringLiteral("declined: ")
            + (status && status->isString() ? status->toString().toLower().replace(u'_', u' ') : QStringLiteral("error"));
    } else if (const JsonValue* summary = member(QStringLiteral("summary")); row.isWrite && summary && summary->isString()) {
        row.detail = summary->toString();
    } else if (const JsonValue* clusters = member(QStringLiteral("clusters_returned")); clusters && clusters->isInteger()) {
        row.detail = counted(clusters->toInteger(), QStringLiteral("group"));
    } else if (const JsonValue* returned = member(QStringLiteral("returned_count")); returned && returned->isInteger()) {
        row.detail = counted(returned->toInteger(), QStringLiteral("item"));
    } else if (const JsonValue* groups = member(QStringLiteral("groups_shown")); groups && groups->isInteger()) {
        row.detail = counted(groups->toInteger(), QStringLiteral("group"));
    } else {
        row.detail = QStringLiteral("done");
    }
    activity_.prepend(row);
    while (activity_.size() > kActivityLimit)
        activity_.removeLast();
    Q_EMIT changed();
}

} // namespace quorvel
