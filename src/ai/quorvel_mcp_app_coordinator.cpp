/*
 * Answers AI tool requests on the attached workspace under the user's access level and board
 * grants, and lists what was answered. A bridge thread answers a read from the prepared read in
 * readCache_ when it is current; otherwise prepareThen checks the grant on the main thread,
 * gathers the open stores and passes on to continuePrepared. Writes are completed there, while
 * reads go back prepared for the caller to carry out. generation_ and epoch_ are renewed together
 * when the grant changes, so that a reply made under an older grant becomes ACCESS_CHANGED.
 * configure must attach a workspace before tools get more than a refusal.
 */
#include "ai/quorvel_mcp_app_coordinator.h"

#include "ai/write/write_continuation.h"
#include "ai/tools/quorvel_write_tools.h"

#include "ai/access/ai_visible_boards.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_notifications.h"
#include "store/board_session_registry.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPromise>

#include <future>
#include <mutex>

namespace quorvel {

namespace {

// Guards the factory below, which is shared by the whole process and not by one coordinator.
std::mutex coordinatorFactoryMutex;
QuorvelReferenceServiceSeam::Factory coordinatorFactory;

QuorvelReferenceServiceSeam::Factory coordinatorReadFactory()
{
    // The factory is copied under the lock and called by the caller after it is released, so
    // building a service never holds up setReadServiceFactory.
    std::lock_guard lock(coordinatorFactoryMutex);
    return coordinatorFactory;
}

const QString kCoordinatorOffMessage
    = QStringLiteral("AI access is off for this workspace. The user can turn it on in Quorvel: AI > AI Access.");
const QString kCoordinatorReadOnlyMessage = QStringLiteral(
    "AI access for this workspace is Read only. Ask the user to choose AI > AI Access > Drafts only or Edit with undo in Quorvel.");
const QString kCoordinatorUnreadableMessage
    = QStringLiteral("Could not read the granted workspace. Resolve duplicate boards or reopen the workspace and retry.");

// Names each prepared configuration, across coordinators.
quint64 nextPreparation()
{
    // The first number handed out is 1. It is atomic and static, so two coordinators cannot give
    // the same number to different configurations.
    static std::atomic<quint64> preparations{0};
    return ++preparations;
}

QuorvelMCPResponse coordinatorUnavailable()
{
    return QuorvelMCPResponse::failure(QStringLiteral("TOOL_UNAVAILABLE"),
                                       QStringLiteral("This tool is not available in this version of Quorvel yet."));
}

} // namespace

// Options left empty fall back to the shared instances, so tests or a second coordinator can pass
// their own. grants_ is built from defaults_, which has to be set by then.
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
    // Filled in here so that ensureIndex can call it without testing for an empty function.
    if (!options_.workspaceIndex)
        options_.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
    connect(&liveWrites_, &QuorvelLiveWrites::changed, this, &QuorvelMCPAppCoordinator::changed);
    // What a prepared read was made from: every commit and metadata change
    // of a board (which the index follows too). A board opened since is
    // read as a closed one until its window, a write or its first commit
    // drops the prepared read.
    connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, this, [this] { dropPreparedRead(true); });
    connect(registry_, &BoardSessionRegistry::inboxReferencesChanged, this, [this] { dropPreparedRead(true); });
    installUndoAndKeep();
}

QuorvelMCPAppCoordinator::~QuorvelMCPAppCoordinator()
{
    // Bridge threads hold the epoch and the cache by shared pointer and the coordinator by
    // QPointer, but the bridge is still stopped before the members go.
    if (bridge_)
        bridge_->stop();
}

QuorvelMCPAppCoordinator& QuorvelMCPAppCoordinator::shared()
{
    // Created on first use and not deleted, so references stay valid until the process ends. The
    // application object must exist by then, as its arguments decide the bridge path.
    static QuorvelMCPAppCoordinator* coordinator = [] {
        Options options;
        options.arguments = QCoreApplication::arguments();
        return new QuorvelMCPAppCoordinator(std::move(options));
    }();
    return *coordinator;
}

// Takes effect when a service is next built. One already in service_ stays until the grant or the
// workspace path changes.
void QuorvelMCPAppCoordinator::setReadServiceFactory(QuorvelReferenceServiceSeam::Factory factory)
{
    std::lock_guard lock(coordinatorFactoryMutex);
    coordinatorFactory = std::move(factory);
}

void QuorvelMCPAppCoordinator::setWriterSetup(std::function<void(QuorvelWriteService&)> setup)
{
    // Kept for writers built later by ensureWriter, and run at once on a writer that exists, so
    // the order of the two calls does not matter.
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
    // Needs workspacePath_ and workspace_ to be set already, because the inbox's id and the
    // workspace identifier go into the lookup.
    grant_ = grants_.load(workspacePath_, inbox, workspaceIdentifier());
}

QString QuorvelMCPAppCoordinator::workspaceIdentifier()
{
    return identity_.identifier(workspacePath_);
}

// The order matters: the old prepared read is taken first because invalidate drops it, the new
// level is stored before anything is prepared from it, and the new read is published last.
void QuorvelMCPAppCoordinator::setLevel(AIAccessLevel level)
{
    if (workspacePath_.isEmpty())
        return;
    const std::shared_ptr<const PreparedRead> before = readCache_->read.load();
    grant_.level = level;
    grants_.storeLevel(workspacePath_, level, workspaceIdentifier());
    invalidate();
    // With the folder unchanged this does not load the grant again. It renews the status text and
    // tries the bridge once more if it is not running.
    if (workspace_)
        configure(workspace_);
    publishPreparedRead(before);
    Q_EMIT changed();
}

void QuorvelMCPAppCoordinator::setBoardAccess(const QUuid& board, BoardAIAccess access)
{
    // Held before invalidate clears the cache; its stores and board list let publishPreparedRead
    // work without asking the registry again.
    const std::shared_ptr<const PreparedRead> before = readCache_->read.load();
    grant_.setAccess(board, access);
    grants_.storeBoards(workspacePath_, grant_, workspaceIdentifier());
    invalidate();
    publishPreparedRead(before);
    Q_EMIT changed();
}

bool QuorvelMCPAppCoordinator::pauseBoardChanges(const QUuid& board)
{
    // Read only is a narrowing only from read and write: a hidden board
    // would become readable.
    if (access(board) != BoardAIAccess::ReadWrite)
        return false;
    // A board that is hidden or already read only has returned false above with nothing stored or
    // renewed, so callers can tell whether this call changed the access.
    setBoardAccess(board, BoardAIAccess::ReadOnly);
    return true;
}

// The inbox is left out here and put first by accessBoards. Without a workspace the list is empty.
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

void QuorvelMCPAppCoordinator::renewGeneration()
{
    // The generation is compared on the main thread, in finish and recordAnswered. The epoch is
    // its counterpart for bridge threads, which cannot read generation_; the two must be renewed
    // together.
    generation_ = makeUuid();
    epoch_->fetch_add(1);
    dropPreparedRead(true);
}

// Pass true when board contents or listings may have changed, false when only window selections
// did. Either way the next bridge read has to be prepared on the main thread, unless a new read is
// published first.
void QuorvelMCPAppCoordinator::dropPreparedRead(bool indexChanged)
{
    if (indexChanged)
        readCache_->indexChanges.fetch_add(1);
    const std::lock_guard lock(readCache_->mutex);
    readCache_->read.store(nullptr);
    // Raising the serial also reaches preparations that are still under way: they noted the old
    // number and will not be kept by keepPreparedRead.
    ++readCache_->serial;
}

// Offers a finished preparation to later bridge reads. If the request began at serial 7 and a
// commit has since made it 8, nothing is stored, yet the request itself is still answered from
// what it gathered.
void QuorvelMCPAppCoordinator::keepPreparedRead(const PreparedRequest& prepared)
{
    auto read = std::make_shared<PreparedRead>();
    read->epoch = prepared.epoch;
    read->generation = prepared.generation;
    read->folder = prepared.folder;
    read->service = prepared.service;
    read->configuration = prepared.configuration;
    const std::lock_guard lock(readCache_->mutex);
    // Anything that changed while the request was prepared makes its grant
    // one that the next read must not take.
    if (readCache_->serial == prepared.cacheSerial && epoch_->load() == prepared.epoch)
        readCache_->read.store(std::move(read));
}

// Prepares the next read straight after a change of grant, so that bridge reads need not wait for
// the main thread. Each early return leaves the cache empty, and the next read then takes the
// route through prepareThen.
void QuorvelMCPAppCoordinator::publishPreparedRead(const std::shared_ptr<const PreparedRead>& before)
{
    auto read = std::make_shared<PreparedRead>();
    read->epoch = epoch_->load();
    read->generation = generation_;
    const bool attached = workspace_ && !workspace_->workspaceURL().isEmpty();
    if (grant_.level == AIAccessLevel::Off || !attached) {
        // A refusal is published like a read, so with access off the bridge thread can decline
        // reads by itself.
        read->refusal = QuorvelMCPResponse::failure(QStringLiteral("ACCESS_DENIED"), kCoordinatorOffMessage);
    } else {
        // Only a grant worked out before, on the same folder, tells which
        // boards are open; a board it did not show may need its store.
        const QString folder = workspace_->workspaceURL();
        if (!before || before->refusal || before->folder != folder)
            return;
        const GrantedWorkspace granted = grantedWorkspace(folder);
        // What remains after subtracting the boards shown before is newly visible. From A and B
        // down to A nothing remains and the read can be published; from A to A and C, C remains
        // and its store is not known here.
        QSet<QUuid> shownNow = granted.visibleIDs;
        if (!shownNow.subtract(aiBoardIDs(before->configuration.boards)).isEmpty())
            return;
        std::shared_ptr<ReferenceIndex> index;
        try {
            index = ensureIndex();
        } catch (const std::exception&) {
            return;
        }
        // invalidate has let go of the old service, so one is built for the new grant. Without a
        // factory there is nothing to publish.
        if (!service_) {
            if (const auto factory = coordinatorReadFactory())
                service_ = factory(index);
        }
        if (!service_)
            return;
        // Stores of boards the new grant hides are left out, although the earlier configuration
        // still holds them.
        const QHash<QUuid, std::shared_ptr<BoardStore>> stores = grantedOnly(before->configuration.stores, granted);
        read->folder = folder;
        read->service = service_;
        read->configuration = readConfiguration(granted, stores, visibleSelections(granted));
        read->configuration.preparation = nextPreparation();
        watchClosedPackages(granted, stores);
    }
    const std::lock_guard lock(readCache_->mutex);
    // A preparation under way was begun under the old grant: it must not
    // replace this one.
    ++readCache_->serial;
    // Stored while the lock is held, together with the new serial, so keepPreparedRead sees either
    // both or neither.
    readCache_->read.store(std::move(read));
}

// Boards with an open store report their changes through notifications. Visible boards without one
// are watched on disk, so that a change made there drops the prepared read too.
void QuorvelMCPAppCoordinator::watchClosedPackages(const GrantedWorkspace& granted,
                                                   const QHash<QUuid, std::shared_ptr<BoardStore>>& stores)
{
    QSet<QString> packages;
    for (const BoardInfo& board : granted.visible) {
        if (!stores.contains(board.id))
            packages.insert(board.url);
    }
    // Setting up watches touches the disk, and this runs for each prepared read, so an unchanged
    // set is left alone.
    if (packages == watchedPackages_)
        return;
    if (!packageWatcher_) {
        packageWatcher_ = new QFileSystemWatcher(this);
        // The folder's own watch sees files added, removed or renamed there
        // (a new log file, a replaced manifest); the files' watches see them
        // written in place, which the folder's does not. Any of them may have
        // gone with the change, so the next preparation watches afresh.
        const auto heard = [this] {
            // Emptying the set makes the comparison above fail for the next non-empty set, which
            // is what renews the watches.
            watchedPackages_.clear();
            dropPreparedRead(true);
        };
        connect(packageWatcher_, &QFileSystemWatcher::directoryChanged, this, heard);
        connect(packageWatcher_, &QFileSystemWatcher::fileChanged, this, heard);
    }
    const QStringList old = packageWatcher_->directories() + packageWatcher_->files();
    // Qt prints a warning when it is given an empty list, here and at addPaths, hence both tests.
    if (!old.isEmpty())
        packageWatcher_->removePaths(old);
    QStringList paths;
    for (const QString& package : std::as_const(packages)) {
        if (!QFileInfo::exists(package))
            continue;
        paths.append(package);
        // SQLite in write-ahead mode puts commits into the "-wal" file first, so the database file
        // alone may stay unchanged for a while. A file that is missing now shows up through the
        // watch on its folder once it is created.
        for (const char* name : {"manifest.json", "canvas.sqlite", "canvas.sqlite-wal"}) {
            const QString file = QDir(package).filePath(QString::fromLatin1(name));
            if (QFileInfo::exists(file))
                paths.append(file);
        }
    }
    if (!paths.isEmpty())
        packageWatcher_->addPaths(paths);
    // Packages that do not exist are remembered as well, otherwise the comparison would fail each
    // time and the watches would be rebuilt for every read.
    watchedPackages_ = packages;
}

// Tells what a bridge thread may answer from the cache. Names unknown to the write service count
// as reads and are left to the read service; the write service's own read tools do not, as they
// need the writer.
bool QuorvelMCPAppCoordinator::answeredByReadService(const QString& name)
{
    return name != u"__access" && !QuorvelWriteService::mutatingTools().contains(name) && !QuorvelWriteService::readTools().contains(name);
}

// Applied once on either route: in answerFromBridge for a cached read and in prepareThen for the
// rest. A missing or blank client name becomes "AI tool" too.
QuorvelMCPRequest QuorvelMCPAppCoordinator::fromAITool(QuorvelMCPRequest request)
{
    // Work is the user's only when the application itself starts it; a
    // client calling itself "You" is an AI tool like any other.
    if (!request.client || request.client->trimmed().isEmpty() || request.client->compare(QStringLiteral("you"), Qt::CaseInsensitive) == 0)
        request.client = QStringLiteral("AI tool");
    return request;
}

// Ends what was handed out under the old grant. The service is detached before it is revoked, so a
// later request builds a new one; the writer stays and loses only its staged material.
void QuorvelMCPAppCoordinator::invalidate()
{
    renewGeneration();
    if (const auto old = std::exchange(service_, nullptr))
        old->revoke();
    if (writer_)
        writer_->discardStaging();
}

// ---- Attachment and the bridge ----

void QuorvelMCPAppCoordinator::configure(WorkspaceStore* workspace)
{
    // Two questions are kept apart here: whether it is another store object, which moves the
    // connections, and further down whether it is another folder, which replaces the grant and all
    // that was built for it.
    if (workspace != workspace_) {
        disconnect(workspaceGone_);
        disconnect(workspaceChanged_);
        // Requests under way are no longer current once their workspace
        // goes.
        if (workspace) {
            workspaceGone_ = connect(workspace, &QObject::destroyed, this, [this] { renewGeneration(); });
            // A new listing (boards or projects added, moved, renamed or
            // removed, on disk or here) is a new list of visible boards.
            workspaceChanged_ = connect(workspace, &WorkspaceStore::changed, this, [this] { dropPreparedRead(true); });
        }
        dropPreparedRead(true);
    }
    // Set before loadGrant below, which asks the workspace for its inbox.
    workspace_ = workspace;
    const QString path = workspace ? workspace->workspaceURL() : QString();
    // Detaching gives an empty path, so it passes through here as well and drops the service,
    // writer, index and activity of the old folder.
    if (path != workspacePath_) {
        // Renewed before the members are replaced, so that requests under way are already out of
        // date when they come back.
        renewGeneration();
        if (const auto old = std::exchange(service_, nullptr))
            old->revoke();
        workspacePath_ = path;
        loadGrant();
        activity_.clear();
        if (writer_)
            writer_->discardStaging();
        // The writer and the index were made for the old folder. Both are built again on demand by
        // ensureWriter and ensureIndex.
        writer_.reset();
        index_.reset();
        if (!path.isEmpty()) {
            // The change center must know the workspace before the change sets are recovered.
            center_->configure(aiWorkspaceKey(path), aiWorkspaceTitle(path), std::nullopt);
            recoverChangeSets();
        }
    }
    if (!bridge_) {
        // Only the application's own bridge keeps the launcher current and
        // offers to connect the coding assistants; automated runs on another
        // socket do neither.
        if (!options_.bridgePath && defaultBridgeHook() && chooseBridgePath() == QuorvelMCPLocalBridge::defaultSocketPath())
            defaultBridgeHook()();
        // Started once and kept across workspaces. After a failed start bridge_ is still empty, so
        // the next configure tries again.
        startBridge();
    }
    // Without a bridge the status keeps the reason the start failed instead of the access level.
    if (bridge_)
        setStatusFromLevel();
    Q_EMIT changed();
}

// A function's static, so the hook can be set before any coordinator exists; all coordinators
// share it.
std::function<void()>& QuorvelMCPAppCoordinator::defaultBridgeHook()
{
    static std::function<void()> hook;
    return hook;
}

void QuorvelMCPAppCoordinator::setBeforeDefaultBridgeStart(std::function<void()> hook)
{
    defaultBridgeHook() = std::move(hook);
}

// The first source that is set wins: the option, then the argument after "--bridge", then the
// environment, then the default socket.
QString QuorvelMCPAppCoordinator::chooseBridgePath() const
{
    if (options_.bridgePath)
        return *options_.bridgePath;
    const qsizetype flag = options_.arguments.indexOf(QStringLiteral("--bridge"));
    // A "--bridge" at the very end has no value after it; it is ignored and the search goes on
    // with the environment.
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
        // The handler runs on the bridge's threads. It carries the epoch and the cache themselves,
        // so it need not reach into the coordinator, which lives on the main thread.
        bridge->start([self, epoch = epoch_, cache = readCache_](const QuorvelMCPRequest& request) {
            return answerFromBridge(self, epoch, cache, request);
        });
    } catch (const std::exception& error) {
        status_ = QStringLiteral("AI bridge unavailable: ") + QString::fromUtf8(error.what());
        qCWarning(lcCanvas).noquote() << status_;
        return;
    }
    // Taken over only after a successful start, so a set bridge_ means a running one to bridgePath
    // and configure.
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
    // Each window has one connection at most. For a window not seen before, take gives an empty
    // connection, and disconnecting that does nothing.
    disconnect(windowSelections_.take(windowID));
    dropPreparedRead(false);
    // Without a board or a living document the window counts as closed, just as in removeWindow.
    if (!board || document.expired()) {
        windows_.remove(windowID);
        return;
    }
    const QUuid boardID = *board;
    // A prepared read carries the windows' selections as they were.
    if (const auto alive = document.lock())
        windowSelections_.insert(windowID, connect(alive.get(), &CanvasDocument::selectionChanged, this, [this] { dropPreparedRead(false); }));
    // Only a weak pointer to the document is held, so a listed window does not keep it open. The
    // selection is read when a request asks, not when the window is set.
    windows_.insert(windowID, [windowID, boardID, document]() -> std::optional<QuorvelMCPSelection> {
        const auto alive = document.lock();
        if (!alive)
            return std::nullopt;
        return QuorvelMCPSelection{windowID, boardID, alive->selection()};
    });
}

void QuorvelMCPAppCoordinator::removeWindow(const QString& windowID)
{
    disconnect(windowSelections_.take(windowID));
    windows_.remove(windowID);
    dropPreparedRead(false);
}

// ---- Requests ----

std::shared_ptr<ReferenceIndex> QuorvelMCPAppCoordinator::ensureIndex()
{
    // Only a successful index is kept. After an empty result the failure is thrown and the next
    // request asks again.
    if (!index_)
        index_ = options_.workspaceIndex(workspacePath_);
    if (!index_)
        throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    return index_;
}

QuorvelWriteService& QuorvelMCPAppCoordinator::ensureWriter(const std::shared_ptr<ReferenceIndex>& index)
{
    // Built on the first request that needs it and kept until the folder changes, so the index
    // passed in matters only for that first call.
    if (!writer_) {
        QuorvelWriteServices services;
        services.registry = registry_;
        services.center = center_;
        services.liveWrites = &liveWrites_;
        services.clock = clock_;
        writer_ = std::make_shared<QuorvelWriteService>(workspace_.data(), index, aiWorkspaceKey(workspacePath_), services);
        QuorvelWriteTools::install(*writer_);
        // Runs after the tools are installed, so the setup can adjust them.
        if (writerSetup_)
            writerSetup_(*writer_);
    }
    return *writer_;
}

// Must be called on the main thread. The future also carries refusals and failures, as ordinary
// replies.
QFuture<QuorvelMCPResponse> QuorvelMCPAppCoordinator::handle(QuorvelMCPRequest request)
{
    // In-process callers get the reply through the future; the bridge never
    // comes this way (see answerFromBridge). Each step is a turn of the main
    // loop of its own: nothing here waits.
    auto promise = std::make_shared<QPromise<PreparedRequest>>();
    QFuture<PreparedRequest> settled = promise->future();
    promise->start();
    prepareThen(std::move(request), [promise](PreparedRequest prepared) {
        promise->addResult(std::move(prepared));
        promise->finish();
    });
    QPointer<QuorvelMCPAppCoordinator> self(this);
    return continuedOnMainThread(std::move(settled), [self](const PreparedRequest& prepared) -> QFuture<QuorvelMCPResponse> {
        // A reply is already there when the request was refused or was handled by the write
        // service. Only reads pass this point, and they are configured and routed here.
        if (prepared.reply)
            return readyFuture(*prepared.reply);
        const auto unreadable = [] { return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage); };
        QFuture<void> configured;
        try {
            // Can fail in two ways, by throwing here or through its future; both end in the same
            // reply.
            configured = prepared.service->configure(prepared.configuration);
        } catch (const std::exception&) {
            return readyFuture(unreadable());
        }
        auto reply = std::make_shared<QPromise<QuorvelMCPResponse>>();
        QFuture<QuorvelMCPResponse> answered = reply->future();
        reply->start();
        // finish checks the grant once more after the read, so a level changed meanwhile turns the
        // answer into ACCESS_CHANGED.
        const auto settle = [self, reply, prepared](QuorvelMCPResponse value) {
            reply->addResult(self ? self->finish(prepared, std::move(value))
                                  : QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"), QStringLiteral("Open Quorvel again.")));
            reply->finish();
        };
        whenSettledOnMainThread(std::move(configured), [prepared, settle, unreadable](const QFuture<void>& done) {
            QFuture<QuorvelMCPResponse> routed;
            try {
                // Called for the failure it may throw; configuring has no value to return.
                settledResult(done);
                routed = prepared.service->route(prepared.request);
            } catch (const std::exception&) {
                return settle(unreadable());
            }
            whenSettledOnMainThread(std::move(routed), [settle, unreadable](const QFuture<QuorvelMCPResponse>& answer) {
                QuorvelMCPResponse value;
                try {
                    value = settledResult(answer);
                } catch (const std::exception&) {
                    value = unreadable();
                }
                settle(std::move(value));
            });
        });
        return answered;
    });
}

// Runs on a bridge thread and may block it. It uses the coordinator only through work posted to
// the main thread; what it reads directly is atomic, immutable or behind a lock.
QuorvelMCPResponse QuorvelMCPAppCoordinator::answerFromBridge(const QPointer<QuorvelMCPAppCoordinator>& self,
                                                              const std::shared_ptr<std::atomic<quint64>>& epoch,
                                                              const std::shared_ptr<ReadCache>& cache, const QuorvelMCPRequest& request)
{
    PreparedRequest prepared;
    std::shared_ptr<const PreparedRead> read;
    // Loaded once, so the tests and the copies below all concern the same prepared read even if it
    // is replaced meanwhile.
    if (answeredByReadService(request.name))
        read = cache->read.load();
    // A plain read under a grant prepared in the epoch still current needs
    // nothing of the main thread: any change of the grant renews the epoch
    // (and drops the prepared read, or publishes the new one) before the
    // main thread goes on.
    if (read && read->epoch == epoch->load() && read->refusal)
        return *read->refusal;
    if (read && read->epoch == epoch->load()) {
        prepared.request = fromAITool(request);
        // Whether cached or prepared afresh, the request ends up with the same fields, and the
        // rest of the function need not know which it was.
        prepared.service = read->service;
        prepared.configuration = read->configuration;
        prepared.generation = read->generation;
        prepared.folder = read->folder;
        prepared.epoch = read->epoch;
    } else {
        prepared = prepareOnMainThread(self, request);
    }
    // Set for refusals and for requests the write service handled; finish has already checked and
    // listed the latter.
    if (prepared.reply)
        return std::move(*prepared.reply);
    // Taken just before the read, because the configuration may be older than this and one from
    // publishPreparedRead sets no count of its own.
    prepared.configuration.indexChanges = cache->indexChanges.load();

    // The read itself needs nothing of the main thread's: the grant and the
    // open stores travel with it, and the read service keeps its own order.
    QuorvelMCPResponse reply;
    try {
        reply = prepared.service->answer(prepared.configuration, prepared.request);
    } catch (const std::exception&) {
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
    }
    // Any change of the grant, the level or the workspace while the read
    // ran renews the generation, and the epoch with it.
    if (epoch->load() != prepared.epoch)
        return QuorvelMCPResponse::failure(QStringLiteral("ACCESS_CHANGED"),
                                           QStringLiteral("Workspace access changed during this request. Resolve context again."));
    // The activity list belongs to the main thread, which hears of the read
    // after its reply is on its way; reads answered while it was busy are
    // listed in one turn, with one notice to the views that show them.
    bool post = false;
    {
        const std::lock_guard lock(cache->answeredMutex);
        cache->answered.push_back(ReadCache::Answered{prepared.request, prepared.generation, reply});
        // One post serves many reads. If three finish while the main thread is busy, the first
        // finds the flag false and posts, and the other two only add their entries.
        post = !std::exchange(cache->answeredPosted, true);
    }
    if (post) {
        postToMainThread([self] {
            if (self)
                self->recordAnswered();
        });
    }
    return reply;
}

// Blocks the calling thread until the main thread delivers, so it must not be called on the main
// thread: the posted work could then not run.
QuorvelMCPAppCoordinator::PreparedRequest QuorvelMCPAppCoordinator::prepareOnMainThread(const QPointer<QuorvelMCPAppCoordinator>& self,
                                                                                       const QuorvelMCPRequest& request)
{
    const auto gone = [] { return QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"), QStringLiteral("Open Quorvel again.")); };
    // Shared with the posted work. If the loop discards that work, the last owner goes, the
    // promise breaks and the wait below ends with an exception instead of lasting its full time.
    auto answer = std::make_shared<std::promise<PreparedRequest>>();
    std::future<PreparedRequest> future = answer->get_future();
    // The main thread only starts the request and continues it when the
    // stores or the read service are ready; it never waits for them, so the
    // requests of other connections go on meanwhile. This thread is the
    // bridge's own and may block.
    postToMainThread([self, request, answer, gone] {
        if (!self) {
            PreparedRequest refused;
            refused.reply = gone();
            answer->set_value(std::move(refused));
            return;
        }
        // prepareThen may deliver at once or in a later turn of the loop; this thread waits in the
        // same way for both.
        self->prepareThen(request, [answer](PreparedRequest prepared) { answer->set_value(std::move(prepared)); });
    });
    PreparedRequest prepared;
    // The bridge answers a time-out itself after its own wait; this only
    // keeps a thread from waiting forever on a quitting loop.
    if (future.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
        prepared.reply = gone();
        return prepared;
    }
    try {
        prepared = future.get();
    } catch (const std::exception&) {
        prepared.reply = gone(); // the main thread dropped the request unanswered
    }
    return prepared;
}

// Runs on the main thread. done gets either a request with a reply, which is finished, or a read
// that has its service and configuration. It may be called before this function returns.
void QuorvelMCPAppCoordinator::prepareThen(QuorvelMCPRequest request, std::function<void(PreparedRequest)> done)
{
    PreparedRequest prepared;
    request = fromAITool(std::move(request));
    prepared.request = request;
    {
        const std::lock_guard lock(readCache_->mutex);
        // Noted before anything else is gathered, so that a change during any later step keeps
        // this preparation out of the cache.
        prepared.cacheSerial = readCache_->serial;
    }
    // Moves the prepared request away, so each use returns straight after.
    const auto settle = [&prepared, &done](QuorvelMCPResponse reply) {
        prepared.reply = std::move(reply);
        done(std::move(prepared));
    };

    const bool attached = workspace_ && !workspace_->workspaceURL().isEmpty();
    // Answered with access off and without a workspace too, since its purpose is to tell the
    // level; "off" stands for both.
    if (request.name == u"__access") {
        const QString level = attached ? AIAccessLevels::toString(grant_.level) : QStringLiteral("off");
        return settle(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("level"), level}}, {}, false});
    }
    // Changing tools get their own refusal code, WRITE_ACCESS_DENIED, even when access is off
    // altogether.
    const bool changing = QuorvelWriteService::mutatingTools().contains(request.name);
    if (grant_.level == AIAccessLevel::Off || !attached)
        return settle(QuorvelMCPResponse::failure(changing ? QStringLiteral("WRITE_ACCESS_DENIED") : QStringLiteral("ACCESS_DENIED"),
                                                  kCoordinatorOffMessage));
    if (changing && !AIAccessLevels::canWrite(grant_.level))
        return settle(QuorvelMCPResponse::failure(QStringLiteral("WRITE_ACCESS_DENIED"), kCoordinatorReadOnlyMessage));

    const QString folder = workspace_->workspaceURL();
    prepared.folder = folder;
    // Read before refresh and the wait for the stores, so a change of grant during either is
    // noticed when the request is finished.
    prepared.generation = generation_;
    prepared.epoch = epoch_->load();
    // If this makes the workspace report a new listing, the serial rises and the request is
    // answered without being kept in the cache.
    workspace_->refresh();
    std::shared_ptr<ReferenceIndex> index;
    try {
        index = ensureIndex();
    } catch (const std::exception&) {
        return settle(QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage));
    }
    // Stays empty when no factory is set. Writes can go on without a service; reads are told that
    // the tool is unavailable.
    if (!service_) {
        if (const auto factory = coordinatorReadFactory())
            service_ = factory(index);
    }

    // The grant is fixed at this point and shared with the continuation, which may run in a later
    // turn of the loop.
    auto granted = std::make_shared<const GrantedWorkspace>(grantedWorkspace(folder));
    QFuture<BoardSessionRegistry::StoreMap> open;
    try {
        open = registry_->referenceStores();
    } catch (const std::exception&) {
        return settle(QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage));
    }
    QPointer<QuorvelMCPAppCoordinator> self(this);
    // The service and the level are captured as they are now, so one request does not mix an old
    // grant with a newer service.
    whenSettledOnMainThread(open, [self, prepared = std::move(prepared), granted, index, service = service_, level = grant_.level,
                                   done = std::move(done)](const QFuture<BoardSessionRegistry::StoreMap>& settled) mutable {
        if (!self) {
            prepared.reply = QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"), QStringLiteral("Open Quorvel again."));
            return done(std::move(prepared));
        }
        std::optional<BoardSessionRegistry::StoreMap> stores;
        try {
            stores = settled.result();
        } catch (const std::exception&) {
        }
        if (!stores || settled.isCanceled()) {
            prepared.reply = QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
            return done(std::move(prepared));
        }
        self->continuePrepared(std::move(prepared), *granted, grantedOnly(*stores, *granted), index, service, level, std::move(done));
    });
}

// Keeps the stores of visible boards only. This is where an open but hidden board is held back
// from the services.
QHash<QUuid, std::shared_ptr<BoardStore>> QuorvelMCPAppCoordinator::grantedOnly(const BoardSessionRegistry::StoreMap& open,
                                                                               const GrantedWorkspace& granted)
{
    QHash<QUuid, std::shared_ptr<BoardStore>> stores;
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (granted.visibleIDs.contains(it.key()))
            stores.insert(it.key(), it.value());
    }
    return stores;
}

// A window whose document is gone gives nothing, and a selection on a hidden board is left out.
QList<QuorvelMCPSelection> QuorvelMCPAppCoordinator::visibleSelections(const GrantedWorkspace& granted) const
{
    QList<QuorvelMCPSelection> selections;
    for (const auto& provider : std::as_const(windows_)) {
        if (const auto selection = provider(); selection && granted.visibleIDs.contains(selection->boardID))
            selections.append(*selection);
    }
    return selections;
}

// Second half of prepareThen. A read is returned with its configuration and no reply; a request
// for the write service is carried through and returned with one.
void QuorvelMCPAppCoordinator::continuePrepared(PreparedRequest prepared, const GrantedWorkspace& granted,
                                                const QHash<QUuid, std::shared_ptr<BoardStore>>& stores,
                                                const std::shared_ptr<ReferenceIndex>& index,
                                                const std::shared_ptr<QuorvelReferenceServiceSeam>& service, AIAccessLevel level,
                                                std::function<void(PreparedRequest)> done)
{
    const auto settle = [&prepared, &done](QuorvelMCPResponse reply) {
        prepared.reply = std::move(reply);
        done(std::move(prepared));
    };
    // Selections are read now, when the request is about to be answered.
    const QList<QuorvelMCPSelection> selections = service ? visibleSelections(granted) : QList<QuorvelMCPSelection>();

    const QString& name = prepared.request.name;
    // The write service's own read tools take this route as well, though they change nothing,
    // because the writer answers them.
    const bool writeTool = QuorvelWriteService::mutatingTools().contains(name) || QuorvelWriteService::readTools().contains(name);
    if (!writeTool) {
        if (!service)
            return settle(finish(prepared, coordinatorUnavailable()));
        // Configured and answered by whoever carries the read on.
        prepared.service = service;
        prepared.configuration = readConfiguration(granted, stores, selections);
        prepared.configuration.indexChanges = readCache_->indexChanges.load();
        prepared.configuration.preparation = nextPreparation();
        // Done before the read is kept, so that changes to closed boards can drop it from then on.
        watchClosedPackages(granted, stores);
        keepPreparedRead(prepared);
        return done(std::move(prepared));
    }

    Context context = grantContext(granted);
    // The level the request started with replaces the present one that grantContext filled in.
    context.level = level;
    QPointer<QuorvelMCPAppCoordinator> self(this);
    const QUuid generation = prepared.generation;
    // Lets the write service ask again later in its work. It turns false once the grant is
    // renewed, access is off or the coordinator is gone.
    context.isCurrent = [self, generation] {
        return self && self->generation_ == generation && self->grant_.level != AIAccessLevel::Off;
    };
    // Used by both routes below, straight away without a read service and after its configuration
    // with one.
    auto write = [self, index, context = std::move(context)](PreparedRequest prepared, std::function<void(PreparedRequest)> done) {
        if (!self || !self->workspace_) {
            prepared.reply = QuorvelMCPResponse::failure(
                QStringLiteral("ACCESS_CHANGED"), QStringLiteral("Workspace access changed during this request. Resolve context again."));
            return done(std::move(prepared));
        }
        self->ensureWriter(index);
        // This second owner keeps the writer alive through the write even if configure resets
        // writer_ meanwhile.
        const std::shared_ptr<QuorvelWriteService> writer = self->writer_;
        const QuorvelMCPRequest request = prepared.request;
        QuorvelWriteService::executeThen(writer, request, context,
                                         [self, prepared = std::move(prepared), done = std::move(done)](QuorvelMCPResponse reply) mutable {
                                             prepared.reply = self ? self->finish(prepared, std::move(reply))
                                                                   : QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"),
                                                                                                 QStringLiteral("Open Quorvel again."));
                                             done(std::move(prepared));
                                         });
    };
    if (!service)
        return write(std::move(prepared), std::move(done));
    QFuture<void> configured;
    try {
        // The read service gets the same grant, stores and selections before the write begins, and
        // a failure here stops the write from starting.
        configured = service->configure(readConfiguration(granted, stores, selections));
    } catch (const std::exception&) {
        return settle(QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage));
    }
    whenSettledOnMainThread(configured, [prepared = std::move(prepared), done = std::move(done), write = std::move(write)](
                                            const QFuture<void>& settled) mutable {
        try {
            // The future has already settled, so this does not block. A copy is used because the
            // call is not available on a constant future.
            QFuture<void>(settled).waitForFinished(); // rethrows a stored failure
        } catch (const std::exception&) {
            prepared.reply = QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kCoordinatorUnreadableMessage);
            return done(std::move(prepared));
        }
        write(std::move(prepared), std::move(done));
    });
}

// Last step on the main thread for a request that got past the grant. A reply that is no longer
// current is replaced and does not enter the activity list.
QuorvelMCPResponse QuorvelMCPAppCoordinator::finish(const PreparedRequest& prepared, QuorvelMCPResponse reply)
{
    // A write's own changes are seen by the next read, whenever the
    // notifications of its commits arrive.
    if (QuorvelWriteService::mutatingTools().contains(prepared.request.name))
        dropPreparedRead(true);
    // The folder is compared besides the generation, since the workspace's own path may have moved
    // before configure learns of it.
    const bool current = grant_.level != AIAccessLevel::Off && generation_ == prepared.generation && workspace_
        && !workspace_->workspaceURL().isEmpty() && workspace_->workspaceURL() == prepared.folder;
    if (!current)
        return QuorvelMCPResponse::failure(QStringLiteral("ACCESS_CHANGED"),
                                           QStringLiteral("Workspace access changed during this request. Resolve context again."));
    record(prepared.request, reply);
    return reply;
}

// Works out the lists in order of dependence: the visible boards from all containers, their ids
// from those, the visible projects from the ids. The level is not looked at; callers check it
// first.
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

QFuture<QHash<QUuid, std::shared_ptr<BoardStore>>> QuorvelMCPAppCoordinator::grantedStores(const GrantedWorkspace& granted)
{
    return continuedOnMainThread(registry_->referenceStores(),
                                 [granted](const BoardSessionRegistry::StoreMap& open) { return grantedOnly(open, granted); });
}

QuorvelReferenceServiceSeam::Configuration QuorvelMCPAppCoordinator::readConfiguration(const GrantedWorkspace& granted,
                                                                                       const QHash<QUuid, std::shared_ptr<BoardStore>>& stores,
                                                                                       const QList<QuorvelMCPSelection>& selections)
{
    // A read gets its preparation number from the caller afterwards, and answerFromBridge sets the
    // index count for the bridge. The write route passes the configuration on as built here.
    return {identity_.identifier(granted.folder), aiWorkspaceTitle(granted.folder), granted.visible, granted.visibleProjects, stores,
            granted.containers, selections, std::nullopt, 0};
}

QuorvelMCPAppCoordinator::Context QuorvelMCPAppCoordinator::grantContext(const GrantedWorkspace& granted) const
{
    Context context;
    context.level = grant_.level;
    context.readable = granted.visible;
    // A project whose boards are all hidden is hidden with them, for the
    // changing tools as for the read tools.
    context.projects = granted.visibleProjects;
    // Writable boards are always among the readable ones. With A, B and C visible and B read only,
    // A and C are writable; an excluded board is in neither list.
    for (const BoardInfo& board : granted.visible) {
        if (!grant_.readOnlyBoards.contains(board.id))
            context.writable.insert(board.id);
    }
    context.workspaceTitle = aiWorkspaceTitle(granted.folder);
    return context;
}

void QuorvelMCPAppCoordinator::recordAnswered()
{
    std::vector<ReadCache::Answered> answered;
    {
        const std::lock_guard lock(readCache_->answeredMutex);
        // The swap empties the shared list quickly, and the rows are built after the lock is
        // released. The flag is reset under the same lock, so a read finishing just after posts a
        // new turn.
        answered.swap(readCache_->answered);
        readCache_->answeredPosted = false;
    }
    bool added = false;
    for (const ReadCache::Answered& one : answered) {
        // Reads answered under an earlier generation are dropped, so they do not show up in the
        // list of another workspace.
        if (one.generation == generation_)
            added = addActivity(one.request, one.reply) || added;
    }
    if (added)
        Q_EMIT changed();
}

void QuorvelMCPAppCoordinator::record(const QuorvelMCPRequest& request, const QuorvelMCPResponse& reply)
{
    if (addActivity(request, reply))
        Q_EMIT changed();
}

// Returns whether a row was added and leaves the notice to the caller, which lets recordAnswered
// send one for many rows.
bool QuorvelMCPAppCoordinator::addActivity(const QuorvelMCPRequest& request, const QuorvelMCPResponse& reply)
{
    // Names starting with two underscores are internal and not listed, except the overview read.
    if (request.name.startsWith(QStringLiteral("__")) && request.name != u"__read_scope")
        return false;
    Activity row;
    row.id = makeUuid();
    row.date = clock_->now();
    row.isWrite = QuorvelWriteService::mutatingTools().contains(request.name);
    QString tool = request.name;
    // "quorvel_add_references" becomes "add references", and "__read_scope" becomes "read
    // overview".
    tool.remove(QStringLiteral("quorvel_"));
    tool.replace(QStringLiteral("__read_scope"), QStringLiteral("read_overview"));
    row.tool = tool.replace(u'_', u' ');

    const auto member = [&](const QString& key) -> const JsonValue* {
        const auto it = reply.payload.find(key);
        return it == reply.payload.end() ? nullptr : &it->second;
    };
    // Gives "1 item", "3 items" and "0 items".
    const auto counted = [](int64_t n, const QString& noun) { return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s")); };
    // The first case that fits decides the text. An error comes before everything else, so
    // ACCESS_DENIED reads "declined: access denied"; a summary is used for writes only; a reply
    // with none of the known counts is "done".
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
    // Newest first, so the rows over the limit are taken from the end.
    activity_.prepend(row);
    while (activity_.size() > kActivityLimit)
        activity_.removeLast();
    return true;
}

} // namespace quorvel
