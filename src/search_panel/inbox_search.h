#pragma once

#include "search_panel/reference_search_model.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

namespace quorvel {

class Clock;
class ReferenceIndex;
class WorkspaceStore;

// The Waiting Room screen's search: which Waiting Room items match a text.
// A change of the text (or of the boards' content, or of the item count)
// restarts a 180 ms wait; then the workspace's index is refreshed through
// its one owner and queried for the Waiting Room board alone. Only the
// newest run publishes: a run overtaken by a newer one ends without a word.
// Main thread only; the index works on a pool thread.
class InboxSearch : public QObject {
    Q_OBJECT

public:
    static constexpr double kDelaySeconds = 0.18;
    static constexpr int kHitLimit = 10000;
    // The most rows a search reads on the calling thread before it leaves
    // the rest to the index's thread.
    static constexpr int kQuickRows = 1000;

    InboxSearch(WorkspaceStore& store, ReferenceSearchServices services, QObject* parent = nullptr);
    ~InboxSearch() override;

    // The run's identity; a change cancels the running one and starts anew.
    void update(const QString& text, int revision, qsizetype itemCount);
    // Cancels the running search (the screen went away); the results stay.
    void stop();

    // The ids the last completed search matched; none when no search applies.
    const std::optional<QSet<QUuid>>& searchIDs() const { return searchIDs_; }
    bool searching() const { return searching_; }
    // Searches that reached the index, for measuring.
    int runs() const { return runs_; }

    // The query a run sends for `text` in the Waiting Room `inboxID`.
    static ReferenceQuery query(const QString& text, const QUuid& inboxID);

Q_SIGNALS:
    void changed();
    // A search that failed for another reason than being overtaken.
    void failed(const QString& message);

private:
    struct Outcome {
        std::optional<QSet<QUuid>> ids;
        QString failure;
    };
    void start(int generation, const QString& text, const QUuid& inboxID);
    void runQuery(int generation, const std::shared_ptr<ReferenceIndex>& index, const ReferenceQuery& request);
    void finish(int generation, const Outcome& outcome);
    void cancelRunning();

    WorkspaceStore& store_;
    ReferenceSearchServices services_;
    std::shared_ptr<Clock> clock_;
    QString identity_;
    bool started_ = false;
    int generation_ = 0;
    std::optional<quint64> timer_;
    std::shared_ptr<std::atomic_bool> cancelled_;
    std::optional<QSet<QUuid>> searchIDs_;
    bool searching_ = false;
    int runs_ = 0;
};

} // namespace quorvel
