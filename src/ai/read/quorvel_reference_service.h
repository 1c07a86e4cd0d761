#pragma once

#include "ai/bridge/json_value.h"
#include "ai/bridge/quorvel_mcp_arguments.h"
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"
#include "ai/bridge/quorvel_mcp_scope.h"
#include "ai/bridge/quorvel_reference_service_seam.h"
#include "ai/read/package_check_cache.h"
#include "platform/clock.h"
#include "search/types/reference_record.h"
#include "values/font_element_settings.h"
#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

class BoardStore;
class ReferenceIndex;

// The actor behind the AI read tools, the scope resources and the brief
// resources. It answers from the grant installed by the latest configure,
// over the workspace's index, and keeps the short-lived contexts (cursor
// snapshots, inspections, briefs) of each connection in memory.
//
// Requests run side by side, at most kConcurrentReads at once, each under
// the grant it was configured with (a bridge request's own, otherwise the
// latest configured); the connections' contexts are shared under a lock.
// One connection carries one exchange at a time, so its own requests never
// overlap. revoke() takes effect at once from any thread, so work that
// awaited the index or a board database looks at the generation again
// before it stores anything.
//
// Queued work holds the service, so the service ends only once its work has
// run: whoever lets it go never waits for work that may itself be waiting
// for that thread (a refresh whose listing is read on the main thread).
// Make it with std::make_shared.
class QuorvelReferenceService final : public QuorvelReferenceServiceSeam,
                                      public std::enable_shared_from_this<QuorvelReferenceService> {
public:
    using Configuration = QuorvelReferenceServiceSeam::Configuration;

    struct Snapshot {
        QString owner;
        QUuid generation;
        QDateTime expires;
        QString tool;
        JsonArray items;
        int offset = 0;
        int limit = 1;
        JsonObject base;
        QHash<QString, QString> references;
        int budget = 0;
        std::optional<QString> successor;
    };
    struct Inspection {
        QHash<QString, FontSpecimenSettings> specimens;
        QString owner;
        QUuid generation;
        QDateTime expires;
        QHash<QString, QString> revisions;
    };
    struct Brief {
        QString owner;
        QUuid generation;
        QDateTime expires;
        QString fingerprint;
        QHash<QString, QString> references;
        QuorvelMCPResponse response;
    };

    // Each connection may hold more than kContextLimit temporary contexts
    // only by the last operation that passed the check. All connections
    // together stay under kProcessContextLimit, far above what a few
    // ordinary clients hold; at that limit the connection holding the most
    // gives up its oldest, so one greedy client never locks another out of
    // the read tools. A result that fits in one page holds no context.
    static constexpr int kContextLimit = 127;
    static constexpr int kProcessContextLimit = 4096;
    static constexpr int kSnapshotSeconds = 300;
    static constexpr int kInspectionSeconds = 86400;
    static constexpr int kPageBudget = 65536;

    explicit QuorvelReferenceService(std::shared_ptr<ReferenceIndex> index,
                                     std::shared_ptr<Clock> clock = Clock::system());
    ~QuorvelReferenceService() override;
    // The factory the program installs for the coordinator and the test host.
    static Factory factory();
    QuorvelReferenceService(const QuorvelReferenceService&) = delete;
    QuorvelReferenceService& operator=(const QuorvelReferenceService&) = delete;

    std::shared_ptr<ReferenceIndex> index() const override { return index_; }

    // Installs one request's grant and brings the index up to date through
    // its owner's refresh. A closed board whose package fails its check is
    // left out of the grant (and logged); the others go on.
    QFuture<void> configure(const Configuration& configuration) override;
    QFuture<QuorvelMCPResponse> execute(const QuorvelMCPRequest& request) override;
    QFuture<QuorvelMCPResponse> listScopes() override;
    QFuture<QuorvelMCPResponse> scopeSummary(const QString& scopeID) override;
    QFuture<QuorvelMCPResponse> readBrief(const QString& uri, const QString& owner) override;
    // A new grant generation at once; every context is dropped.
    QFuture<void> revoke() override;
    // Configures and routes on the calling thread, under this request's own
    // grant, once one of the read slots is free: a request spares two
    // hand-offs to a pool thread and back.
    QuorvelMCPResponse answer(const Configuration& configuration, const QuorvelMCPRequest& request) override;

    // How many requests are read at once; the others wait for a slot.
    static int concurrentReads();

    // Shared helpers (no service state).
    static QString revision(const ReferenceRecord& record);
    // The revisions of many records, computed side by side.
    static QStringList revisions(const QList<ReferenceRecord>& records);
    static JsonObject summary(const ReferenceRecord& record);
    // The same with the record's revision already known.
    static JsonObject summary(const ReferenceRecord& record, const QString& revision);
    static QString prefix(const QString& text, qsizetype bytes);

    // For tests: called where a request has awaited other actors, so a test
    // can change the grant exactly there.
    void setSuspensionObserver(std::function<void(const QString& point)> observer);
    // For tests: the number of live contexts of each kind.
    struct ContextCounts {
        int snapshots = 0;
        int inspections = 0;
        int briefs = 0;
    };
    ContextCounts contextCounts();
    // For tests and benchmarks: how many package checks have run.
    int packageChecks() const { return packageChecks_.checks(); }
    // For tests: how many times a closed package's files were looked at.
    int packageStampings() const { return packageChecks_.stampings(); }

private:
    // What one request may see: the boards of its grant, their open stores,
    // the windows' selections and the scopes over them.
    struct Grant {
        QString workspaceID;
        QList<QuorvelMCPScope> scopes;
        QMap<QUuid, BoardInfo> boards;
        QHash<QUuid, std::shared_ptr<BoardStore>> stores;
        QList<QuorvelMCPSelection> selections;
    };
    // The grant of the request this thread is answering.
    static const Grant*& currentGrant();
    const Grant& grant() const;
    // Runs `work` on the calling thread in a read slot, under `grant` (the
    // latest configured when null).
    QuorvelMCPResponse inSlot(std::shared_ptr<const Grant> grant, const std::function<QuorvelMCPResponse()>& work);
    // The same on a pool thread.
    QFuture<QuorvelMCPResponse> inSlotLater(std::function<QuorvelMCPResponse(QuorvelReferenceService&)> work);
    std::shared_ptr<const Grant> latestGrant() const;

    struct Evidence {
        JsonArray units;
        bool truncated = false;
    };

    // The grant of a configuration, published as the latest.
    std::shared_ptr<const Grant> configureNow(const Configuration& configuration);
    QuorvelMCPResponse executeNow(const QuorvelMCPRequest& request);
    QuorvelMCPResponse scopeSummaryNow(const QString& scopeID);
    QuorvelMCPResponse readBriefNow(const QString& uri, const QString& owner);
    QuorvelMCPResponse listScopesNow() const;
    QuorvelMCPResponse routeNow(const QuorvelMCPRequest& request);

    void revokeContexts();
    QUuid generation() const;
    QDateTime now() const { return clock_->now(); }
    void suspended(const QString& point);
    // Refuses to store a context made from a grant revoked meanwhile.
    void requireGeneration(const QUuid& started) const;

    void prune();
    // Refuses a new temporary context for `owner` when its own or all
    // connections' contexts are at their limits.
    void capacity(const QString& owner);
    // Whether the process has room for one more context of `owner`, after
    // giving up the oldest contexts of the connection holding the most.
    bool roomFor(const QString& owner);
    int contextsOf(const QString& owner) const;
    int snapshotsOf(const QString& owner) const;
    QuorvelMCPScope scope(const QuorvelMCPArguments& arguments) const;
    ReferenceRecord record(const QString& id);
    std::optional<ReferenceRecord> indexedRecord(const QString& id);
    void validate(const QHash<QString, QString>& references);
    static JsonValue json(const QJsonObject& object);

    // Paging.
    QuorvelMCPResponse page(const JsonArray& items, const JsonObject& base, const QString& tool, const QString& owner,
                            int limit, const QHash<QString, QString>& references, int budget);
    // One page; `id` is the cursor that asked for it, none on a first page.
    QuorvelMCPResponse emit(const Snapshot& snapshot, const std::optional<QString>& id);
    QuorvelMCPResponse continuePage(const QString& cursor, const QString& owner, const QString& tool);

    // Tools.
    QuorvelMCPResponse resolve(const QuorvelMCPArguments& arguments, const QString& owner);
    QuorvelMCPResponse designContext(const QuorvelMCPArguments& arguments, const QString& owner);
    QuorvelMCPResponse find(const QuorvelMCPArguments& arguments, const QString& owner);
    QuorvelMCPResponse inspect(const QuorvelMCPArguments& arguments, const QString& owner);
    QuorvelMCPResponse prepare(const QuorvelMCPArguments& arguments, const QString& owner);
    Evidence evidence(const ReferenceRecord& record);
    std::optional<QuorvelMCPImage> preview(const ReferenceRecord& record, int edge,
                                           const std::optional<std::array<double, 4>>& crop);
    // The records of a group's members that are on granted boards, in order.
    QList<ReferenceRecord> visibleRecords(const QStringList& ids);

    std::shared_ptr<ReferenceIndex> index_;
    std::shared_ptr<Clock> clock_;

    // The latest configured grant and the workspace it belongs to.
    mutable std::mutex grantMutex_;
    std::shared_ptr<const Grant> latest_;
    // What the latest grant was worked out from, when its maker named it.
    quint64 latestPreparation_ = 0;
    std::optional<quint64> latestChanges_;
    QString workspaceID_;
    PackageCheckCache packageChecks_;

    // The connections' contexts, held only while they are looked at or
    // stored, never while a request reads the index or a board.
    mutable std::recursive_mutex contextsMutex_;
    QHash<QString, Snapshot> snapshots_;
    QHash<QString, Inspection> inspections_;
    QHash<QString, Brief> briefs_;

    // The index is refreshed for a configuration whose change count passed
    // the last one refreshed for, by one request at a time; the others read
    // at once.
    void refreshIndexFor(const std::optional<quint64>& changes);
    std::mutex refreshMutex_;
    std::atomic<qint64> refreshedThrough_{-1};

    mutable std::mutex generationMutex_;
    QUuid grantGeneration_;
    std::function<void(const QString&)> observer_; // under generationMutex_
};

} // namespace quorvel
