#pragma once

#include "document/stored_element.h"
#include "metadata/extraction_token.h"
#include "metadata/metadata_claim.h"
#include "platform/clock.h"

#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Database;
class DatabaseQueue;
class MetadataExtraction;

// The metadata engine of one open board: the switch that enables it, and the
// single worker that claims one job at a time, runs its processor behind the
// shared gates, keeps the job's lease alive, stores the output or records the
// failure, and sleeps until the next job falls due; it ends when nothing is
// pending. Every member runs on the owning store's serial executor; the
// worker never blocks that executor on an extraction or a sleep, and never
// waits for the main thread.
class MetadataWorker {
public:
    static constexpr double kHeartbeatSeconds = 20;
    static constexpr double kShortestSleep = 0.1;
    static constexpr double kLongestSleep = 5;

    // What the worker needs of the store that owns it.
    struct Host {
        // Queues work on the owner's executor; dropped once the owner is gone.
        std::function<void(std::function<void()>)> post;
        std::function<std::shared_ptr<DatabaseQueue>()> database;
        QString assetDirectory;
        std::shared_ptr<Clock> clock;
        // The board's element records as last committed.
        std::function<QList<StoredElement>()> elements;
        // The jobs (and results) of one source changed (`wrote`: its write
        // raised the board's revision by one): unsaved, save scheduled,
        // announced; `claimed`: the source whose job was claimed in the same
        // write, announced with it.
        std::function<void(const QString& sourceID, bool wrote, const std::optional<QString>& claimed)> didPublish;
        // Announces "QuorvelMetadataChanged" for the board: the jobs of these
        // sources changed (an empty set: only the worker's own state), or
        // (none) any metadata of the board may have.
        std::function<void(const std::optional<QSet<QString>>& sources)> notify;
        // The random 0...2 s added to a retry's back-off.
        std::function<double()> jitter;
        // Runs `work` on the calling thread in the owner's turn, as soon as
        // the owner's executor is free, without handing it to a pool;
        // nothing runs once the owner is gone, and the owner stays while
        // `work` runs. A job's outcome is stored through it while the next
        // job already runs; without it the outcome is stored before the next
        // job starts.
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
    // Starts the worker when work is enabled and none runs.
    void wake();
    // A user action touched these sources: a matching running extraction is
    // cancelled.
    void cancelExtraction(const QSet<QString>& sources, const std::optional<QString>& processor);

    bool enabled() const { return enabled_; }
    bool running() const { return running_; }
    std::optional<MetadataClaim> currentClaim() const { return currentClaim_; }
    std::optional<QString> workerError() const { return workerError_; }

private:
    void step(quint64 generation);
    // Claims the next ready job inside the caller's transaction.
    std::optional<MetadataClaim> claimNext(Database& db, double now);
    // Starts the claimed job, or sleeps until the next one is due, or ends.
    void continueWith(quint64 generation, std::optional<MetadataClaim> claim);
    void beginExtraction(quint64 generation, MetadataClaim claim);
    void finishExtraction(quint64 generation, const std::shared_ptr<MetadataExtraction>& extraction);
    // A finished job's output, or its failure, not yet stored.
    struct Outcome {
        MetadataClaim claim;
        std::optional<MetadataOutput> output;
        std::exception_ptr failure;
    };
    // Stores `outcome` while its lease holds, inside `db`'s open transaction;
    // returns whether a row changed. `failure` is the outcome's failure, or
    // the failure to store its output.
    bool storeOutcome(const Outcome& outcome, std::exception_ptr& failure, Database& db, double now);
    // Stores the outcomes handed on, in the order their jobs ended, each
    // with its announcement. Runs in the owner's turn.
    void storeHandedOutcomes();
    void heartbeat(quint64 generation, const std::shared_ptr<ExtractionToken>& token);
    void sleepUntil(quint64 generation, double seconds);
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
    std::optional<MetadataClaim> currentClaim_;
    std::shared_ptr<MetadataExtraction> extraction_;
    std::shared_ptr<ExtractionToken> token_;
    std::optional<Clock::TimerId> sleepTimer_;
    std::optional<Clock::TimerId> heartbeatTimer_;
    std::optional<QString> workerError_;
    bool claimChangedOthers_ = false; // the last claim also changed other jobs
    bool claimAnnounced_ = false;     // the last claim was announced with the outcome before it
    // Outcomes of ended jobs handed on to be stored while the next job runs:
    // stored by the outcome thread in the owner's turn, or first by whatever
    // ends or stops the worker.
    std::deque<Outcome> handedOutcomes_;
};

} // namespace quorvel
