#pragma once

#include "ai/access/ai_access_level.h"
#include "ai/access/ai_grant.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_reference_service_seam.h"
#include "ai/write/quorvel_live_writes.h"
#include "ai/write/quorvel_write_service.h"
#include "workspace/workspace_store.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QFileSystemWatcher;

namespace quorvel {

class AIChangeCenter;
class BoardSessionRegistry;
class CanvasDocument;
class Clock;
class ReferenceIndex;
class UserDefaults;

// What the coordinator works through; anything left empty gets the
// application's own.
struct QuorvelMCPAppCoordinatorOptions {
    std::optional<QString> bridgePath; // a socket given at construction wins over every other
    QStringList arguments;              // the process arguments ("--bridge" and a path)
    QuorvelMCPLocalBridge::Timing bridgeTiming;
    UserDefaults* defaults = nullptr;
    BoardSessionRegistry* registry = nullptr;
    AIChangeCenter* center = nullptr;
    std::shared_ptr<Clock> clock;
    // The search index of a workspace folder (the pool's by default).
    std::function<std::shared_ptr<ReferenceIndex>(const QString&)> workspaceIndex;
};

// The application side of the AI tools, one per process on the main thread:
// holds the workspace's grant, starts and owns the local bridge and answers
// its requests (admission, the boards AI tools may see, routing to the read
// or the write service, the activity list), marks the boards being written,
// and carries out the user's own actions on AI changes.
class QuorvelMCPAppCoordinator : public QObject {
    Q_OBJECT

public:
    struct Activity {
        QUuid id;
        QDateTime date;
        QString tool;
        QString detail;
        bool isWrite = false;
    };

    using Options = QuorvelMCPAppCoordinatorOptions;
    using Context = QuorvelWriteService::Context;

    static constexpr int kActivityLimit = 40;

    explicit QuorvelMCPAppCoordinator(Options options = {}, QObject* parent = nullptr);
    ~QuorvelMCPAppCoordinator() override;

    static QuorvelMCPAppCoordinator& shared();
    // Installed once by the program; read requests are answered as
    // unavailable without one.
    static void setReadServiceFactory(QuorvelReferenceServiceSeam::Factory factory);
    // For tests: called on every write service the coordinator creates,
    // after the board tools are installed, to replace handlers.
    void setWriterSetup(std::function<void(QuorvelWriteService&)> setup);
    // Installed once by the program: runs just before the coordinator starts
    // its bridge on the default socket path (not on a path of its own or one
    // chosen by "--bridge" or the environment).
    static void setBeforeDefaultBridgeStart(std::function<void()> hook);

    // ---- Grant ----
    AIAccessLevel level() const { return grant_.level; }
    bool enabled() const { return grant_.level != AIAccessLevel::Off; }
    const QSet<QUuid>& excludedBoards() const { return grant_.excludedBoards; }
    const QSet<QUuid>& readOnlyBoards() const { return grant_.readOnlyBoards; }
    BoardAIAccess access(const QUuid& board) const { return grant_.access(board); }
    void setLevel(AIAccessLevel level);
    void setBoardAccess(const QUuid& board, BoardAIAccess access);
    // Stops AI changes on a board: read and write becomes read only, any
    // other access stays as it is (pausing never widens it). True when the
    // access changed.
    bool pauseBoardChanges(const QUuid& board);
    QList<BoardInfo> shareableBoards() const;
    QList<BoardInfo> accessBoards() const;

    // ---- State ----
    const QString& status() const { return status_; }
    const QList<Activity>& activity() const { return activity_; }
    QuorvelLiveWrites& liveWrites() { return liveWrites_; }
    // The change center the coordinator reports to.
    AIChangeCenter& changeCenter() const { return *center_; }
    WorkspaceStore* workspace() const { return workspace_; }
    const QString& workspacePath() const { return workspacePath_; }
    QUuid generation() const { return generation_; }
    bool bridgeRunning() const { return bridge_ != nullptr; }
    QString bridgePath() const;
    QuorvelWriteService* writer() const { return writer_.get(); }
    bool hasReadService() const { return service_ != nullptr; }

    // Attaches the workspace (reloading the grant for a new folder) and
    // makes sure the bridge runs.
    void configure(WorkspaceStore* workspace);
    // What a start does for a workspace's AI change sets once the Waiting
    // Room has finished the moves an earlier run left (configure starts it
    // for a new workspace): ops written ahead of their work are completed or
    // dropped, undos cut short are finished, unrecorded draft boards removed.
    QFuture<void> recoverChangeSets();
    void setWindow(const QString& windowID, const std::optional<QUuid>& board, const std::weak_ptr<CanvasDocument>& document);
    void removeWindow(const QString& windowID);

    // One request, started on the main thread; the future settles there
    // with the reply (never with a failure). The bridge goes the same way,
    // except that a read leaves the main thread once its grant is worked
    // out (see answerFromBridge).
    QFuture<QuorvelMCPResponse> handle(QuorvelMCPRequest request);

    // ---- The user's own actions ----
    // The write service and a context of every board at full access; throws
    // QuorvelMCPFailure without a workspace.
    std::pair<QuorvelWriteService*, Context> userWriter();
    // The grant's context (the boards AI tools see, the grant's level).
    std::optional<Context> aiContext();
    // The read service configured afresh with the boards open now; the
    // future settles once it is (a failure is logged, not passed on).
    QFuture<void> refreshIndex();
    // Undo and keep start at once and end when the boards have answered;
    // the future settles then (never with a failure: the message line says
    // how it went).
    QFuture<void> undoLastChangeset();
    QFuture<void> undoChangeset(const QUuid& changeset);
    QFuture<void> undoOps(const QUuid& changeset, const QList<QUuid>& ops);
    // Settles once the approved call has answered and the message line
    // says how it went.
    QFuture<void> approveProposal(const QString& proposalID);
    // Declines through the user's writer; a writer that cannot be had is
    // reported in the message line.
    void declineProposal(const QString& proposalID);
    QFuture<void> keepChangeset(const QUuid& changeset);
    // Settles once the items are filed and the message line says so.
    QFuture<void> acceptSuggestions(const QList<QUuid>& elements, const std::optional<BoardInfo>& overrideBoard);

    // The user's actions still running. Each action waits on boards (and so
    // lets other events in); while one runs, the same action on the same
    // proposal or change set does nothing, and the controls that start it
    // are disabled. `changed` is emitted when one starts or ends.
    bool isApproving(const QString& proposalID) const { return approving_.contains(proposalID); }
    bool isChangesetBusy(const QUuid& changeset) const { return busyChangesets_.contains(changeset); }
    bool isUndoingLast() const { return undoingLast_; }

    // The undo, keep and filing operations belong to the tools that record
    // such changes: undo and keep are the write service's own from the
    // start; one not installed answers unavailable.
    struct RevertResult {
        int restored = 0;
        QStringList skipped;
    };
    using FilingAssignment = QuorvelWriteService::FilingAssignment;
    using RevertOperation
        = std::function<QFuture<RevertResult>(QuorvelWriteService&, const QUuid&, const std::optional<QSet<QUuid>>&, const Context&)>;
    using KeepOperation = std::function<QFuture<void>(QuorvelWriteService&, const QUuid&, const Context&)>;
    // The call outlives the filing's future.
    using FilingOperation = std::function<QFuture<QuorvelMCPResponse>(QuorvelWriteService&, QuorvelWriteService::Call&, const BoardInfo&,
                                                                      const QList<FilingAssignment>&)>;
    void setChangeOperations(RevertOperation revert, KeepOperation keep, FilingOperation filing);
    // Installs the filing alone, leaving the undo and keep operations.
    void setFilingOperation(FilingOperation filing);

Q_SIGNALS:
    void changed();

private:
    static std::function<void()>& defaultBridgeHook();
    // The workspace as the grant shows it to AI tools, for one request.
    struct GrantedWorkspace {
        QString folder;
        QList<BoardInfo> containers; // every board, for the index
        QList<BoardInfo> visible;
        QSet<QUuid> visibleIDs;
        QList<ProjectInfo> allProjects;
        QList<ProjectInfo> visibleProjects;
    };
    GrantedWorkspace grantedWorkspace(const QString& folder) const;
    // One request as the main thread settles it: its reply, or a read the
    // read service is still to answer under the grant worked out here.
    struct PreparedRequest {
        QuorvelMCPRequest request;
        std::optional<QuorvelMCPResponse> reply;
        std::shared_ptr<QuorvelReferenceServiceSeam> service;
        QuorvelReferenceServiceSeam::Configuration configuration;
        QUuid generation;
        QString folder;
        quint64 epoch = 0;
        quint64 cacheSerial = 0; // the read cache's serial when preparing began
    };
    // A read's grant as the main thread last prepared it: the bridge's
    // threads answer plain reads under it, without a turn of the main
    // thread, while the epoch it was made in holds and nothing it was made
    // from changed (the board list, open stores, commits, selections).
    struct PreparedRead {
        quint64 epoch = 0;
        QUuid generation;
        QString folder;
        std::shared_ptr<QuorvelReferenceServiceSeam> service;
        QuorvelReferenceServiceSeam::Configuration configuration;
        // The answer to every plain read under this grant instead (access
        // off, or no workspace attached).
        std::optional<QuorvelMCPResponse> refusal;
    };
    struct ReadCache {
        // Serialises the main thread's stores against the serial; the
        // bridge's threads only load `read`.
        std::mutex mutex;
        std::atomic<std::shared_ptr<const PreparedRead>> read;
        quint64 serial = 0; // under mutex; grows with every drop and publication
        // Changes heard of that may leave the index behind.
        std::atomic<quint64> indexChanges{0};
        // Bridge reads answered and not yet in the activity list; the main
        // thread takes them all in one turn and tells its listeners once.
        struct Answered {
            QuorvelMCPRequest request;
            QUuid generation;
            QuorvelMCPResponse reply;
        };
        std::mutex answeredMutex;
        std::vector<Answered> answered; // under answeredMutex
        bool answeredPosted = false;    // under answeredMutex
    };
    // Forgets the prepared read; `indexChanged` also asks the next read to
    // bring the index up to date first.
    void dropPreparedRead(bool indexChanged);
    void keepPreparedRead(const PreparedRequest& prepared);
    // Called on the main thread right after the grant changed (and the
    // prepared read was dropped): publishes the read under the new grant
    // before returning, so the next plain read of every connection is
    // refused or narrowed at once, without a turn of the main thread. A
    // grant that only narrows `before` (boards hidden or paused, access
    // off) can be worked out here; a wider one is prepared by the next read.
    void publishPreparedRead(const std::shared_ptr<const PreparedRead>& before);
    // Watches the packages of the granted boards that are not open: a change
    // to one on disk (another program, a sync, a restore) drops the prepared
    // read and counts as a change heard of, so the next read looks at those
    // packages and the index again.
    void watchClosedPackages(const GrantedWorkspace& granted, const QHash<QUuid, std::shared_ptr<BoardStore>>& stores);
    // Whether the read service answers the request under a prepared grant
    // (not the access query, and none of the write service's tools).
    static bool answeredByReadService(const QString& name);
    // A request as this application names its client.
    static QuorvelMCPRequest fromAITool(QuorvelMCPRequest request);
    // Admission, the workspace refresh, the grant and the routing of one
    // request, on the main thread, continued when the open stores and the
    // read service's configuration are ready (the main thread goes on with
    // its events meanwhile, never inside a wait); `done` gets the reply, or
    // the read still to be answered. A write is carried out whole.
    void prepareThen(QuorvelMCPRequest request, std::function<void(PreparedRequest)> done);
    // The selections of the windows that show a board the grant shows.
    QList<QuorvelMCPSelection> visibleSelections(const GrantedWorkspace& granted) const;
    void continuePrepared(PreparedRequest prepared, const GrantedWorkspace& granted,
                          const QHash<QUuid, std::shared_ptr<BoardStore>>& stores, const std::shared_ptr<ReferenceIndex>& index,
                          const std::shared_ptr<QuorvelReferenceServiceSeam>& service, AIAccessLevel level,
                          std::function<void(PreparedRequest)> done);
    static QHash<QUuid, std::shared_ptr<BoardStore>> grantedOnly(const QHash<QUuid, std::shared_ptr<BoardStore>>& open,
                                                                 const GrantedWorkspace& granted);
    // The reply of a request still current, recorded in the activity list;
    // otherwise the access-changed failure.
    QuorvelMCPResponse finish(const PreparedRequest& prepared, QuorvelMCPResponse reply);
    // A bridge request, on the bridge's own thread: prepared on the main
    // thread, a read then answered by the read service on this thread while
    // the main thread goes on with its events, and the activity list told
    // afterwards.
    static QuorvelMCPResponse answerFromBridge(const QPointer<QuorvelMCPAppCoordinator>& self,
                                               const std::shared_ptr<std::atomic<quint64>>& epoch,
                                               const std::shared_ptr<ReadCache>& cache, const QuorvelMCPRequest& request);
    // A request prepared by the main thread for a bridge thread, which waits
    // for it.
    static PreparedRequest prepareOnMainThread(const QPointer<QuorvelMCPAppCoordinator>& self, const QuorvelMCPRequest& request);
    // A new generation: requests under way are no longer current.
    void renewGeneration();
    // The open stores of the visible boards, once the registry has them;
    // fails as the registry fails.
    QFuture<QHash<QUuid, std::shared_ptr<BoardStore>>> grantedStores(const GrantedWorkspace& granted);
    // acceptSuggestions once the read service is refreshed.
    QFuture<void> fileSuggestions(const QList<QUuid>& elements, const std::optional<BoardInfo>& overrideBoard);
    // The read service's configuration of one request, under the folder's
    // own identifier, so that configuring it again never revokes what it
    // issued.
    QuorvelReferenceServiceSeam::Configuration readConfiguration(const GrantedWorkspace& granted,
                                                                 const QHash<QUuid, std::shared_ptr<BoardStore>>& stores,
                                                                 const QList<QuorvelMCPSelection>& selections);
    // The write context of the grant's boards at the grant's level.
    Context grantContext(const GrantedWorkspace& granted) const;

    // The write service's own undo and keep behind the user's actions.
    void installUndoAndKeep();
    // An undo of the user's, its message made of its result by `message`.
    QFuture<void> undoUserChange(const QUuid& changeset, const std::optional<QSet<QUuid>>& ops,
                                 std::function<QString(const RevertResult&)> message);
    // `done(*this, work)` once `work` has settled, while this lives; a
    // failure goes to the message line. The future settles after it.
    template <typename T, typename F>
    QFuture<void> userActionEnded(QFuture<T> work, F done);
    void invalidate();
    void loadGrant();
    void startBridge();
    QString chooseBridgePath() const;
    QuorvelWriteService& ensureWriter(const std::shared_ptr<ReferenceIndex>& index);
    std::shared_ptr<ReferenceIndex> ensureIndex(); // throws
    // The read tools' identifier of the attached folder; empty without one.
    QString workspaceIdentifier();
    void record(const QuorvelMCPRequest& request, const QuorvelMCPResponse& reply);
    // The same without telling the listeners; true when a row was added.
    bool addActivity(const QuorvelMCPRequest& request, const QuorvelMCPResponse& reply);
    // Lists the bridge reads answered since the last turn that did.
    void recordAnswered();
    void setStatusFromLevel();
    void setMessage(const std::optional<QString>& message);
    std::optional<QString> failureMessage(const std::exception_ptr& failure) const;

    Options options_;
    UserDefaults* defaults_;
    BoardSessionRegistry* registry_;
    AIChangeCenter* center_;
    std::shared_ptr<Clock> clock_;
    AIGrantStore grants_;
    AIWorkspaceIdentity identity_;

    AIGrant grant_;
    QString status_ = QStringLiteral("AI access is on");
    QList<Activity> activity_;
    QuorvelLiveWrites liveWrites_;
    QPointer<WorkspaceStore> workspace_;
    QFuture<void> changeSetRecovery_;
    QString workspacePath_;
    QUuid generation_;
    // Follows the generation, readable from any thread: a read answered
    // off the main thread is current while it is unchanged.
    std::shared_ptr<std::atomic<quint64>> epoch_ = std::make_shared<std::atomic<quint64>>(0);
    QMetaObject::Connection workspaceGone_;
    QMetaObject::Connection workspaceChanged_;
    std::shared_ptr<ReadCache> readCache_ = std::make_shared<ReadCache>();
    QFileSystemWatcher* packageWatcher_ = nullptr;
    QSet<QString> watchedPackages_;
    QHash<QString, QMetaObject::Connection> windowSelections_;
    std::shared_ptr<QuorvelReferenceServiceSeam> service_;
    std::shared_ptr<ReferenceIndex> index_;
    std::shared_ptr<QuorvelWriteService> writer_; // shared: a running call keeps it alive
    std::function<void(QuorvelWriteService&)> writerSetup_;
    std::unique_ptr<QuorvelMCPLocalBridge> bridge_;
    QHash<QString, std::function<std::optional<QuorvelMCPSelection>()>> windows_;
    RevertOperation revert_;
    KeepOperation keep_;
    FilingOperation filing_;
    QSet<QString> approving_;
    QSet<QUuid> busyChangesets_;
    bool undoingLast_ = false;
};

} // namespace quorvel
