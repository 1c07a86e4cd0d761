#pragma once

#include "document/stored_element.h"
#include "metadata/extraction_token.h"
#include "metadata/metadata_claim.h"
#include "metadata/metadata_queue.h"
#include "platform/clock.h"

#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class Database;
class DatabaseQueue;
class MetadataExtraction;

// The metadata engine of one open board: the switch that enables it, and the
// worker that claims jobs, runs their processors behind the shared gates,
// keeps their leases alive, stores the outputs or records the failures, and
// sleeps until the next job falls due; it ends when nothing is pending. The
// worker runs as many extractions at once as each gate has permits, so a
// long text recognition or a slow page never holds up the jobs of the other
// gates, nor the other pages. Every member runs on the owning store's serial
// executor; the worker never blocks that executor on an extraction or a
// sleep, and never waits for the main thread.
class MetadataWorker {
public:
    static constexpr double kHeartbeatSeconds = 20;
    static constexpr double kShortestSleep = 0.1;
    static constexpr double kLongestSleep = 5;
    // How long finished outcomes gather before they are written together:
    // briefly after a pause or while they come one at a time, so a lone
    // result shows at once; longer while several end in each window, as the
    // board announces its changes at most every 0.7 s anyway, so a write
    // (its log frames, the full-text segment, the announcement and the
    // search index's reading) is paid once for more of them.
    static constexpr int kOutcomeBatchMilliseconds = 100;
    static constexpr int kStreamingOutcomeBatchMilliseconds = 300;
    // Outcomes handed on within this long after a write of several continue
    // their stream.
    static constexpr std::chrono::milliseconds kOutcomeStreamGap{500};
    // How many waiting jobs of a gate are read at once, ahead of the
    // finishes that start them.
    static constexpr int kReadAheadJobs = 16;

    // What the worker needs of the store that owns it.
    struct Host {
        // Queues work on the owner's executor; dropped once the owner is gone.
        std::function<void(std::function<void()>)> post;
        std::function<std::shared_ptr<DatabaseQueue>()> database;
        QString assetDirectory;
        std::shared_ptr<Clock> clock;
        // The board's element records as last committed.
        std::function<QList<StoredElement>()> elements;
        // The jobs (and results) of these sources changed in one write
        // (`wrote`: those whose outcomes raised the board's revision, by
        // `revisions` in all): unsaved, save scheduled, announced;
        // `claimed`: the sources whose jobs were claimed in the same write,
        // announced with them.
        std::function<void(const QSet<QString>& sources, const QSet<QString>& wrote, int revisions, const QSet<QString>& claimed)>
            didPublish;
        // Announces "QuorvelMetadataChanged" for the board: the jobs of these
        // sources changed (an empty set: only the worker's own state), or
        // (none) any metadata of the board may have.
        std::function<void(const std::optional<QSet<QString>>& sources)> notify;
        // The random 0...2 s added to a retry's back-off.
        std::function<double()> jitter;
        // Runs `work` on the calling thread in the owner's turn, as soon as
        // the owner's executor is free, without handing it to a pool;
        // nothing runs once the owner is gone, and the owner stays while
        // `work` runs. Outcomes are stored through it, a batch to a write,
        // while the next jobs already run; without it each outcome is
        // stored before the next job starts.
        std::function<void(const std::function<void()>&)> runInTurn;
    };

    explicit MetadataWorker(Host host);
    ~MetadataWorker();
    MetadataWorker(const MetadataWorker&) = delete;
    MetadataWorker& operator=(const MetadataWorker&) = delete;

    // Enables work once: binds every stored element, starts the worker and
    // announces. A failing bind is thrown; work then stays enabled and the
    // next wake-up starts the worker.
    void start();
    // Disables work and returns once the worker has ended: a running
    // extraction is cancelled and its job goes back to the queue.
    void stop();
    // Starts the worker when work is enabled and none runs; a running one
    // with a free gate looks for new jobs at once.
    void wake();
    // A user action touched these sources: the matching running extractions
    // are cancelled.
    void cancelExtraction(const QSet<QString>& sources, const std::optional<QString>& processor);

    bool enabled() const { return enabled_; }
    bool running() const { return running_; }
    // The jobs being extracted, in the order they were claimed.
    QList<MetadataClaim> currentClaims() const;
    std::optional<QString> workerError() const { return workerError_; }

private:
    // One claimed job while its processor runs.
    struct Running {
        MetadataClaim claim;
        std::shared_ptr<ExtractionToken> token;
        std::shared_ptr<MetadataExtraction> extraction;
    };
    // A finished job's output, or its failure, not yet stored.
    struct Outcome {
        MetadataClaim claim;
        std::optional<MetadataOutput> output;
        QByteArray encoded; // the output's stored form, made as it was checked
        std::exception_ptr failure;
    };
    // What storing a batch of outcomes changed.
    struct StoredBatch {
        QSet<QString> sources; // every source whose outcome was recorded or refused
        QSet<QString> wrote;   // those whose write raised the revision
        bool published = false; // some of them published a result
        int revisions = 0;     // by how much the revision rose (once for the batch)
    };

    // A job started from the jobs read ahead, its lease not yet written:
    // the next write of the worker leases it, or cancels the extraction
    // when the job no longer waits as it was read.
    struct PendingLease {
        MetadataQueue::ReadyJob job; // with the lease's token
        std::shared_ptr<ExtractionToken> token;
    };

    void step(quint64 generation);
    // The ready jobs of the free gates, taken from those read ahead (read
    // again when a free gate's run out), with their tokens; false when a
    // free gate's next job needs a claim's write to be settled.
    bool takeReadAhead(double now, std::vector<MetadataQueue::ReadyJob>& taken);
    // Forgets the jobs read ahead for these gates (every gate when none is
    // named): the queue may have changed under them.
    void dropReadAhead(std::optional<MetadataResource> resource = std::nullopt);
    // Writes the pending leases inside the caller's transaction; returns
    // the extractions whose job no longer waited, to be cancelled once the
    // write holds.
    std::vector<std::shared_ptr<ExtractionToken>> writePendingLeases(Database& db, double now);
    // After the write of the pending leases held: cancels the refused.
    void pendingLeasesWritten(const std::vector<std::shared_ptr<ExtractionToken>>& refused);
    bool leasePending(const ExtractionToken& token) const;
    // Claims, inside the caller's transaction, the next ready jobs of every
    // gate with a permit this board does not use yet; expired leases are
    // released first unless `releaseExpired` is false.
    std::vector<MetadataClaim> claimFree(Database& db, double now, bool releaseExpired = true);
    // claimFree() in a write of its own that first writes the pending
    // leases.
    std::vector<MetadataClaim> claimWritingLeases(double now, bool releaseExpired);
    // Starts the claimed jobs (announced unless `announced`); with nothing
    // running, sleeps until the next job is due or ends.
    void startClaims(quint64 generation, std::vector<MetadataClaim> claims, bool announced);
    void announceClaims(const std::vector<MetadataClaim>& claims);
    // Starts the jobs taken from those read ahead; their leases are written
    // with the next write of outcomes (which is scheduled).
    void startReadAhead(quint64 generation, std::vector<MetadataQueue::ReadyJob> jobs);
    // After starting jobs: with nothing running, or a gate left free,
    // sleeps until the next job is due or ends.
    void continueAfterStarts(quint64 generation);
    // Starts one claimed job; its token, or none when the worker ended.
    std::shared_ptr<ExtractionToken> beginExtraction(quint64 generation, MetadataClaim claim);
    void finishExtraction(quint64 generation, const std::shared_ptr<Running>& finished);
    // Stores `outcome` while its lease holds, inside `db`'s open transaction;
    // returns whether a row changed. `failure` is the outcome's failure, or
    // the failure to store its output.
    bool storeOutcome(const Outcome& outcome, std::exception_ptr& failure, Database& db, double now);
    // Stores the outcomes in `db`'s open transaction, under no savepoint;
    // throws when any of them fails to store, the transaction then half
    // written.
    StoredBatch storeOutcomes(const std::deque<Outcome>& outcomes, Database& db, double now);
    // Stores the outcomes in `db`'s open transaction, each alone undone when
    // it fails (its job then runs again once its lease ends).
    StoredBatch storeOutcomesEachAlone(const std::deque<Outcome>& outcomes, Database& db, double now);
    static void recordStored(StoredBatch& batch, const Outcome& outcome, bool wrote, bool failed);
    // Raises the board's revision once for what the batch wrote.
    static void raiseRevision(StoredBatch& batch, Database& db, double now);
    // Stores the handed outcomes and claims for the free gates, in one write.
    void storeAndContinue(quint64 generation);
    // Stores the handed outcomes in one write and, given `next`, claims the
    // free gates' next jobs into it in the same write; announces them with
    // every claim not yet announced. Returns the failure of the write, or
    // of the claim (the outcomes are then stored).
    std::exception_ptr storeHandedOutcomes(std::vector<MetadataClaim>* next);
    // The same without claims, as the worker ends or stops: a failure is
    // logged, and the jobs run again once their leases end.
    void storeHandedOutcomesBeforeEnd();
    // Has the outcome thread store the handed outcomes in the owner's next
    // free turn, with every outcome handed on by then.
    void scheduleOutcomes();
    bool hasFreeGate() const;
    // One heartbeat for all running extractions: it renews every lease at
    // most kHeartbeatSeconds after the extraction began or was last renewed,
    // and is scheduled again while any runs, so a job costs no timer of its own.
    void scheduleHeartbeat(quint64 generation);
    void heartbeat(quint64 generation);
    void sleepUntil(quint64 generation, double seconds);
    // Sleeps until the next job falls due (at most the longest sleep), or
    // ends when nothing is pending and nothing runs.
    void sleepOrEnd(quint64 generation);
    void end();
    void endWithError(const std::exception_ptr& error);
    void cancelTimers();
    double now() const;
    // Queues a step of this worker generation on the owner's executor.
    void postStep(quint64 generation, std::function<void(MetadataWorker&)> work);

    Host host_;
    bool enabled_ = false;
    bool running_ = false;
    quint64 generation_ = 0; // raised for every new worker and by stop(): late callbacks of an old one do nothing
    std::vector<std::shared_ptr<Running>> extractions_; // in the order claimed
    std::optional<Clock::TimerId> sleepTimer_;
    std::optional<Clock::TimerId> heartbeatTimer_;
    std::optional<QString> workerError_;
    bool claimChangedOthers_ = false; // a claim not yet announced also changed other jobs
    // Outcomes of ended jobs handed on to be stored while the next jobs run:
    // stored by the outcome thread in the owner's turn, a batch at a time,
    // or first by whatever ends or stops the worker.
    std::deque<Outcome> handedOutcomes_;
    bool outcomesScheduled_ = false;
    // When the last write of several handed outcomes ended (the gathering
    // runs in real time, whatever the worker's clock).
    std::optional<std::chrono::steady_clock::time_point> streamStoredAt_;
    // Sources of jobs claimed while outcomes were handed on: announced with
    // those outcomes, so a stream of short jobs costs one announcement a
    // batch rather than one a claim.
    QSet<QString> unannouncedClaims_;
    bool wakePending_ = false; // a wake-up's look for new jobs is queued
    // Waiting jobs of each gate read ahead, in the claim order, so that most
    // finished jobs start their successor without a write: left waiting in
    // the queue (a quit or a crash leaves them to be claimed again), and
    // forgotten whenever the queue may have changed under them.
    std::array<std::deque<MetadataQueue::ReadyJob>, 3> readAhead_;
    std::array<bool, 3> readAheadAll_{}; // the last read found every ready job of the gate
    std::vector<PendingLease> pendingLeases_;
};

} // namespace quorvel
