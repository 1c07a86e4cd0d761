#include "metadata/metadata_worker.h"

#include "metadata/metadata_processors.h"
#include "platform/process_pools.h"
#include "metadata/metadata_queue.h"
#include "metadata/metadata_repository.h"
#include "metadata/metadata_worker_budget.h"
#include "colour/output/extraction_cancelled.h"
#include "colour/output/metadata_error.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/serial_executor.h"
#include "platform/thread_hand_over.h"

#include <QRandomGenerator>

#include <sqlite3.h>
#include <QThread>

#include <algorithm>

namespace quorvel {

namespace {

// A write of the worker's own bookkeeping (claims, leases, results): kept
// in the log like every write, so a killed process loses none of it, but not
// flushed to the disk by itself; the next flushed write of the board (or
// its checkpoint) carries it. Power lost before then costs a job run again.
template <typename F>
auto unflushedWrite(DatabaseQueue& database, F&& work) -> std::invoke_result_t<F, Database&>
{
    return database.read([&](Database& db) -> std::invoke_result_t<F, Database&> {
        db.execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        struct Restore {
            Database& db;
            ~Restore()
            {
                try {
                    db.execute(QStringLiteral("PRAGMA synchronous=FULL"));
                } catch (const std::exception& error) {
                    qCWarning(lcMetadata) << "Restoring flushed writes failed:" << error.what();
                }
            }
        } restore{db};
        return db.transaction(work);
    });
}

// Timers of the workers live on a thread of their own, so a sleeping worker
// wakes even while the main thread is busy.
QObject* timerContext()
{
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("quorvel.metadata.timers"));
        // Moved before the thread starts, so the thread finds what the move
        // made (its start orders the two; a move into a running thread is
        // ordered only by Qt's own locks).
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        ProcessPools::adoptThread(thread);
        return object;
    }();
    return context;
}

// The thread that stores outcomes handed on while the next job runs: one
// of its own, so a store whose pool is busy with other boards' work still
// gets them stored as soon as its turn is free.
QThreadPool& outcomePool()
{
    static QThreadPool* const pool = ProcessPools::createPool(
        {.name = QStringLiteral("Quorvel metadata outcomes"), .maxThreads = 1, .threadsStay = true});
    return *pool;
}

bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExtractionCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

MetadataWorker::MetadataWorker(Host host)
    : host_(std::move(host))
{
    if (!host_.jitter)
        host_.jitter = [] { return QRandomGenerator::global()->bounded(2.0); };
}

MetadataWorker::~MetadataWorker()
{
    cancelTimers();
    // The extraction ends on its own; its outcome finds no owner to post to.
    if (token_)
        token_->cancel();
}

double MetadataWorker::now() const
{
    return unixSeconds(host_.clock->now());
}

void MetadataWorker::postStep(quint64 generation, std::function<void(MetadataWorker&)> work)
{
    host_.post([this, generation, work = std::move(work)] {
        if (generation == generation_ && running_)
            work(*this);
    });
}

void MetadataWorker::start()
{
    if (enabled_)
        return;
    enabled_ = true;
    const QList<StoredElement> elements = host_.elements();
    host_.database()->write([&](Database& db) {
        for (const StoredElement& element : elements)
            MetadataRepository::bind(element, db);
    });
    wake();
    host_.notify(std::nullopt);
}

void MetadataWorker::wake()
{
    if (!enabled_ || running_)
        return;
    running_ = true;
    const quint64 generation = ++generation_;
    postStep(generation, [generation](MetadataWorker& worker) { worker.step(generation); });
}

void MetadataWorker::stop()
{
    storeHandedOutcomes();
    enabled_ = false;
    if (!running_)
        return;
    ++generation_; // every callback of the stopped worker is now stale
    cancelTimers();
    if (extraction_) {
        token_->cancel();
        // An extraction still waiting for its gate is abandoned (it hands its
        // permit straight on when its turn comes); a running one is waited
        // for: it runs off this executor, so waiting here cannot starve it.
        if (!token_->tryAbandon()) try {
            const BlockingPoolWait wait;
            extraction_->waitForFinished();
        } catch (...) {
            // Its outcome no longer matters: the job goes back to the queue.
        }
        try {
            const MetadataClaim claim = *currentClaim_;
            host_.database()->write([&](Database& db) { MetadataQueue::releaseMetadataLease(claim, db); });
            host_.notify(QSet<QString>{claim.source.id});
        } catch (const std::exception& error) {
            qCWarning(lcMetadata) << "Releasing a stopped job failed; its lease will expire:" << error.what();
        }
    }
    extraction_.reset();
    token_.reset();
    currentClaim_.reset();
    end();
}

void MetadataWorker::cancelExtraction(const QSet<QString>& sources, const std::optional<QString>& processor)
{
    if (!currentClaim_ || !token_ || !sources.contains(currentClaim_->source.id))
        return;
    if (!processor || *processor == currentClaim_->descriptor.id)
        token_->cancel();
}

std::optional<MetadataClaim> MetadataWorker::claimNext(Database& db, double now)
{
    const int before = sqlite3_total_changes(db.handle());
    std::optional<MetadataClaim> claimed = MetadataQueue::claimMetadata(db, now);
    // The claim itself changes one row.
    claimChangedOthers_ = sqlite3_total_changes(db.handle()) - before > (claimed ? 1 : 0);
    return claimed;
}

void MetadataWorker::step(quint64 generation)
{
    if (!enabled_) {
        end();
        return;
    }
    std::optional<MetadataClaim> claim;
    try {
        const double t = now();
        claim = unflushedWrite(*host_.database(), [&](Database& db) { return claimNext(db, t); });
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    continueWith(generation, std::move(claim));
}

void MetadataWorker::continueWith(quint64 generation, std::optional<MetadataClaim> claim)
{
    if (claim) {
        beginExtraction(generation, std::move(*claim));
        return;
    }
    std::optional<double> due;
    try {
        if (std::exchange(claimChangedOthers_, false))
            host_.notify(std::nullopt);
        // Nothing ready: the next due time is read in the same executor turn,
        // so a commit's wake-up cannot fall between an empty claim and the end.
        due = host_.database()->read([](Database& db) { return MetadataQueue::nextDue(db); });
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    if (!due) {
        end();
        return;
    }
    const double wait = *due - now();
    sleepUntil(generation, wait < kLongestSleep ? std::max(wait, kShortestSleep) : kLongestSleep);
}

void MetadataWorker::sleepUntil(quint64 generation, double seconds)
{
    sleepTimer_ = host_.clock->schedule(seconds, timerContext(), [this, generation, post = host_.post] {
        post([this, generation] {
            if (generation != generation_ || !running_)
                return;
            sleepTimer_.reset();
            step(generation);
        });
    });
}

void MetadataWorker::beginExtraction(quint64 generation, MetadataClaim claim)
{
    // A claim that also ended expired leases or refused jobs changed more.
    // After a finished job the claim was announced with its outcome.
    if (std::exchange(claimChangedOthers_, false))
        host_.notify(std::nullopt);
    else if (!std::exchange(claimAnnounced_, false))
        host_.notify(QSet<QString>{claim.source.id});
    std::optional<MetadataOutput> dependency = claim.dependency;
    if (!dependency && claim.descriptor.id == QLatin1String("link.fetch")) {
        try {
            dependency = host_.database()->read([&](Database& db) { return MetadataQueue::metadataPreviousFetch(claim.source.id, db); });
        } catch (...) {
            endWithError(std::current_exception());
            return;
        }
    }
    MetadataInput input;
    input.source = claim.source;
    input.assetDirectory = host_.assetDirectory;
    input.dependency = std::move(dependency);
    const std::shared_ptr<MetadataProcessor> processor = MetadataProcessors::processor(claim.descriptor);
    token_ = std::make_shared<ExtractionToken>(host_.clock);
    currentClaim_ = std::move(claim);
    // The outcome's hand-off is part of the extraction from the start: no
    // continuation is attached while the extraction pool may be ending it.
    // The finishing thread claims the next job itself in the owner's turn, so
    // the next extraction starts without waiting for another thread to be
    // scheduled. It waits for that turn when the outcome of the job before
    // holds it for a moment, rather than queuing on the stores' pool, which
    // other boards' work may fill.
    extraction_ = MetadataWorkerBudget::extract(processor, std::move(input), token_,
        [this, generation, post = host_.post, runInTurn = host_.runInTurn](const std::shared_ptr<MetadataExtraction>& finished) {
            const auto finish = [this, generation, finished] {
                if (generation == generation_ && running_)
                    finishExtraction(generation, finished);
            };
            if (runInTurn)
                runInTurn(finish);
            else
                post(finish);
        });
    heartbeatTimer_ = host_.clock->schedule(kHeartbeatSeconds, timerContext(), [this, generation, token = token_, post = host_.post] {
        post([this, generation, token] {
            if (generation == generation_ && running_)
                heartbeat(generation, token);
        });
    });
}

void MetadataWorker::heartbeat(quint64 generation, const std::shared_ptr<ExtractionToken>& token)
{
    if (token != token_ || !currentClaim_)
        return;
    heartbeatTimer_.reset();
    bool renewed = false;
    try {
        const double t = now();
        const MetadataClaim claim = *currentClaim_;
        renewed = unflushedWrite(*host_.database(), [&](Database& db) { return MetadataQueue::renewMetadataLease(claim, db, t); });
    } catch (const std::exception& error) {
        qCWarning(lcMetadata) << "Renewing a metadata lease failed:" << error.what();
    }
    if (!renewed) {
        token->cancel();
        return;
    }
    heartbeatTimer_ = host_.clock->schedule(kHeartbeatSeconds, timerContext(), [this, generation, token, post = host_.post] {
        post([this, generation, token] {
            if (generation == generation_ && running_)
                heartbeat(generation, token);
        });
    });
}

void MetadataWorker::finishExtraction(quint64 generation, const std::shared_ptr<MetadataExtraction>& extraction)
{
    if (heartbeatTimer_) {
        host_.clock->cancel(*heartbeatTimer_);
        heartbeatTimer_.reset();
    }
    Outcome outcome{*currentClaim_, std::nullopt, nullptr};
    extraction_.reset();
    token_.reset();
    currentClaim_.reset();
    try {
        outcome.output = extraction->result().validated();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // The next job is claimed first and starts at once; this outcome is
    // stored meanwhile, in the owner's next free turn, so storing it (its
    // rows and search text, and the log's write) is off the path from one
    // extraction to the next. Without a next job the outcome is stored here,
    // with the claim that may follow from it (a job that waited for it).
    if (enabled_ && host_.runInTurn) {
        std::optional<MetadataClaim> next;
        try {
            const double t = now();
            next = unflushedWrite(*host_.database(), [&](Database& db) { return claimNext(db, t); });
        } catch (...) {
            // Claimed again below with the outcome, where a failure ends the worker.
        }
        if (next) {
            handedOutcomes_.push_back(std::move(outcome));
            startOnPool(outcomePool(), [this, runInTurn = host_.runInTurn] {
                // Background work, like the extraction it follows.
                MetadataWorkerBudget::lowerThreadPriority();
                // The owner, and so this worker, stays while the block runs.
                runInTurn([this] { storeHandedOutcomes(); });
            });
            continueWith(generation, std::move(next));
            return;
        }
    }
    storeHandedOutcomes();
    // The outcome is stored and the next job claimed in one transaction: one
    // write of the log. Either part that fails is undone alone.
    bool wrote = false;
    std::exception_ptr failure = outcome.failure;
    std::optional<MetadataClaim> next;
    std::exception_ptr claimFailure;
    try {
        const double t = now();
        unflushedWrite(*host_.database(), [&](Database& db) {
            wrote = storeOutcome(outcome, failure, db, t);
            if (!enabled_)
                return;
            try {
                next = db.transaction([&](Database& inner) { return claimNext(inner, t); });
            } catch (...) {
                claimFailure = std::current_exception();
            }
        });
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    // A published result, or a recorded failure that changed the job, is
    // announced together with the job claimed after it.
    if (wrote || failure) {
        claimAnnounced_ = next && !claimChangedOthers_;
        host_.didPublish(outcome.claim.source.id, wrote, claimAnnounced_ ? std::optional(next->source.id) : std::nullopt);
    }
    if (claimFailure) {
        endWithError(claimFailure);
        return;
    }
    if (!enabled_) {
        end();
        return;
    }
    // Straight on to the next job: commits queued meanwhile still run
    // between jobs, while the next extraction runs off this executor.
    continueWith(generation, std::move(next));
}

bool MetadataWorker::storeOutcome(const Outcome& outcome, std::exception_ptr& failure, Database& db, double now)
{
    bool wrote = false;
    if (outcome.output && !failure) {
        try {
            wrote = db.transaction([&](Database& inner) {
                return MetadataQueue::publishMetadata(*outcome.output, outcome.claim, host_.assetDirectory, inner, now);
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        wrote = MetadataQueue::failMetadata(failure, outcome.claim, db, now, host_.jitter);
    return wrote;
}

void MetadataWorker::storeHandedOutcomes()
{
    const std::deque<Outcome> outcomes = std::exchange(handedOutcomes_, {});
    for (const Outcome& outcome : outcomes) {
        bool wrote = false;
        std::exception_ptr failure = outcome.failure;
        try {
            const double t = now();
            wrote = unflushedWrite(*host_.database(), [&](Database& db) { return storeOutcome(outcome, failure, db, t); });
        } catch (...) {
            // As after a crash: the job runs again once its lease ends.
            qCWarning(lcMetadata) << "Storing a finished job's outcome failed; it runs again later:"
                                  << describeFailure(std::current_exception(), QStringLiteral("unknown failure"));
            continue;
        }
        if (wrote || failure)
            host_.didPublish(outcome.claim.source.id, wrote, std::nullopt);
    }
}

void MetadataWorker::endWithError(const std::exception_ptr& error)
{
    if (!isCancellation(error)) {
        workerError_ = describeFailure(error, QStringLiteral("The metadata worker stopped."));
        qCWarning(lcMetadata) << "The metadata worker stopped:" << *workerError_;
        host_.notify(QSet<QString>{});
    }
    end();
}

void MetadataWorker::end()
{
    storeHandedOutcomes();
    cancelTimers();
    running_ = false;
    ++generation_;
    host_.notify(QSet<QString>{});
}

void MetadataWorker::cancelTimers()
{
    if (sleepTimer_)
        host_.clock->cancel(*sleepTimer_);
    if (heartbeatTimer_)
        host_.clock->cancel(*heartbeatTimer_);
    sleepTimer_.reset();
    heartbeatTimer_.reset();
}

} // namespace quorvel
