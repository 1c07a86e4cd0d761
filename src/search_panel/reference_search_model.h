#pragma once

#include "search/index/reference_index.h"
#include "search/types/reference_query.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include "platform/clock.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

class QThreadPool;

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class BoardStore;
class UserDefaults;
class WorkspaceStore;

// What a search panel model works through; the application's own by default.
struct ReferenceSearchServices {
    // The stores of the boards open right now, after their latest commits.
    std::function<QFuture<QHash<QUuid, std::shared_ptr<BoardStore>>>()> openStores;
    // The search index of a workspace folder (throws when it cannot open).
    std::function<std::shared_ptr<ReferenceIndex>(const QString& workspacePath)> workspaceIndex;
    UserDefaults* defaults = nullptr;
    // A burst of keystrokes yields one search.
    int debounceMilliseconds = 40;
    // Times the debounce; the system clock when none is given.
    std::shared_ptr<Clock> clock;

    static ReferenceSearchServices application();
};

// The state and logic behind one window's search panel: what the user typed
// and chose, the results of the last run, the keyboard focus among them and
// the recent searches. Lives on the main thread; the index does the work on
// its own executor. Only the newest run publishes (a run number decides).
class ReferenceSearchModel : public QObject {
    Q_OBJECT

public:
    static constexpr int kHistoryLimit = 20;
    static inline const QString kItemUnavailable = QStringLiteral("Item no longer available");

    explicit ReferenceSearchModel(std::shared_ptr<ReferenceIndex> index = {},
                                  ReferenceSearchServices services = ReferenceSearchServices::application(),
                                  QObject* parent = nullptr);
    ~ReferenceSearchModel() override;

    // ---- Published state ----
    bool visible() const { return visible_; }
    void setVisible(bool visible);
    const ReferenceQuery& query() const { return query_; }
    // A changed query runs the search. A new text brings colour inference
    // back when it was switched off.
    void setQuery(ReferenceQuery query);
    void setQueryText(const QString& text);
    ReferenceScope scope() const { return scope_; }
    void setScope(ReferenceScope scope);
    RelationshipMode mode() const { return mode_; }
    void setMode(RelationshipMode mode);
    const std::optional<QString>& seed() const { return seed_; }
    // Ends a related search: the plain search with the current text runs.
    void clearSeed();
    const QString& seedTitle() const { return seedTitle_; }
    const QList<ReferenceHit>& hits() const { return hits_; }
    const std::optional<QString>& focusedID() const { return focusedID_; }
    int total() const { return total_; }
    int pending() const { return pending_; }
    const QMap<QString, int>& kindCounts() const { return kindCounts_; }
    // The workspace's index is still opening (off the main thread): search
    // is getting ready and runs once it has.
    bool preparing() const { return preparing_; }
    bool indexing() const { return indexing_; }
    // While indexing: boards brought up to date so far, of those listed
    // (0 of 0 until the listing is known).
    int indexedBoards() const { return indexedBoards_; }
    int listedBoards() const { return listedBoards_; }
    bool searching() const { return searching_; }
    bool enriching() const { return enriching_; }
    bool semanticAvailable() const { return semanticAvailable_; }
    // View state kept with the model so it outlives the panel.
    bool grid() const { return grid_; }
    void setGrid(bool grid);
    bool previewLarge() const { return previewLarge_; }
    void setPreviewLarge(bool large);
    const std::optional<QString>& error() const { return error_; }
    void setError(const std::optional<QString>& error);
    // Says "Item no longer available" and refreshes. The message stays
    // until the user changes the search: the refresh it asks for does not
    // wipe it.
    void reportUnavailable();
    const std::optional<QString>& correction() const { return correction_; }
    const QStringList& history() const { return history_; }

    // The running search (waiting out the debounce or asking the index).
    bool hasTask() const { return taskRunning_; }
    // No index opening, reconcile, search or enrichment under way, nor a
    // question about what to enrich.
    bool idle() const
    {
        return !preparing_ && !refreshRunning_ && !taskRunning_ && !enriching_ && !askingUnenriched_ && dismissals_ == 0;
    }
    // Stops the running search: its results are never published.
    void cancelTask();

    // The focused hit, else the first, else none.
    std::optional<ReferenceHit> selected() const;

    // ---- Operations ----
    // Binds the model to the workspace and the window's active board: the
    // reference containers, the workspace's index (through the workspace's
    // one index owner, opening it off the main thread when it is not open
    // yet) and recent searches; then refreshes.
    void configure(WorkspaceStore& store, const std::optional<BoardInfo>& active);
    // Shows the panel with the scope the active board suggests; with an
    // element of the active board, a search for references related to it.
    void open(bool project, const std::optional<QUuid>& related);
    // Asks the index to bring itself up to date with its owner's listing of
    // the workspace, then runs the visible search again. Requests during a
    // refresh (or while the index opens) fold into one more.
    void refresh();
    // The error banner's Retry: opens the index again when it could not be
    // opened, else brings it up to date like refresh().
    void retry();
    // Searches with the current query, scope, seed and mode.
    void run();
    // Puts the trimmed query text first in the workspace's recent searches.
    void remember();
    // Moves the keyboard focus by `delta` results, clamped at both ends.
    void move(int delta);
    // Records that the hit is not related to the current seed, then runs
    // the related search again; nothing during a plain search.
    void dismiss(const ReferenceHit& hit);
    // A related search seeded by the hit, in the current scope.
    void findRelated(const ReferenceHit& hit);
    // What the panel's Close button and Escape do: remember, hide, stop.
    void close();

    std::shared_ptr<ReferenceIndex> index() const { return index_; }
    const std::optional<BoardInfo>& active() const { return active_; }
    const QList<BoardInfo>& boards() const { return boards_; }
    QString historyKey() const { return historyKey(workspacePath_); }
    // "quorvel.search.history." and the SHA-256 of the workspace path.
    static QString historyKey(const QString& workspacePath);
    // The boards a scope covers, with the workspace's containers.
    std::optional<QSet<QUuid>> boardIDs(ReferenceScope scope) const;

Q_SIGNALS:
    // Anything published changed.
    void changed();
    void visibleChanged(bool visible);
    // A run published its results (or failed); for views and tests.
    void searched();
    // A refresh of the index ended.
    void refreshed();
    // A run's wait ended and it asked the index (once per run that got
    // that far); for tests of the debounce.
    void searchStarted();
    // An enrichment ended (whatever it stored).
    void enriched(int stored);

private:
    void startSearch(int generation, ReferenceQuery query, std::optional<QString> seed, RelationshipMode mode);
    void publish(int generation, const ReferenceQuery& query, const std::optional<QString>& seed, RelationshipMode mode,
                 ReferencePage page);
    void fail(int generation, const QString& message);
    void secondPass(int generation, const ReferenceQuery& query);
    void considerEnrichment();
    void askUnenriched();
    void startEnrichment(const QStringList& ids);
    // Forgets the index that cannot serve this workspace and what came from it.
    void dropIndex(const QString& message);
    static QThreadPool& enrichmentPool();
    void clearResults();
    // A change of the search made by the user ends a reported problem.
    void searchChanged();
    void adoptIndex(int opening, QFuture<std::shared_ptr<ReferenceIndex>> opened);
    // Follows what the workspace's Waiting Room holds back.
    void watchHeld(WorkspaceStore& store);
    // Leaves out of a page the Waiting Room items held back, with their counts.
    void leaveOutHeld(ReferencePage& page) const;

    ReferenceSearchServices services_;
    std::shared_ptr<ReferenceIndex> index_;

    bool visible_ = false;
    ReferenceQuery query_;
    ReferenceScope scope_ = ReferenceScope::Board;
    RelationshipMode mode_ = RelationshipMode::All;
    std::optional<QString> seed_;
    QString seedTitle_;
    QList<ReferenceHit> hits_;
    std::optional<QString> focusedID_;
    int total_ = 0;
    int pending_ = 0;
    QMap<QString, int> kindCounts_;
    bool preparing_ = false;
    bool indexing_ = false;
    int indexedBoards_ = 0;
    int listedBoards_ = 0;
    bool searching_ = false;
    bool enriching_ = false;
    bool askingUnenriched_ = false;
    int dismissals_ = 0;
    bool semanticAvailable_ = false;
    bool grid_ = false;
    bool previewLarge_ = false;
    std::shared_ptr<std::atomic<bool>> enrichmentCancel_;
    std::optional<QString> error_;
    bool reportShown_ = false;
    std::optional<QString> correction_;
    QStringList history_;

    QList<BoardInfo> boards_;
    QHash<QUuid, QString> projects_;
    std::optional<BoardInfo> active_;
    QString workspacePath_;
    bool configured_ = false;
    QPointer<WorkspaceStore> store_;
    // Numbers the index openings asked for; only the latest one lands.
    int opening_ = 0;
    int generation_ = 0;
    std::optional<ReferenceQuery> displayedQuery_;
    std::optional<QString> displayedSeed_;
    std::optional<RelationshipMode> displayedMode_;
    std::shared_ptr<Clock> clock_;
    std::optional<Clock::TimerId> debounce_;
    bool taskRunning_ = false;
    bool refreshRunning_ = false;
    bool refreshAgain_ = false;
    QMetaObject::Connection heldWatch_;
    QSet<QUuid> heldSeen_;
};

} // namespace quorvel
