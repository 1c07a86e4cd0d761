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
#include "platform/uuid_text.h"

#include <QHash>
#include <QRandomGenerator>

#include <sqlite3.h>
#include <QThread>

#include <algorithm>
#include <array>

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

// The permits of each gate a board's running extractions hold.
class GateUse {
public:
    template <typename Extractions>
    explicit GateUse(const Extractions& running)
    {
        for (const auto& extraction : running)
            take(extraction->claim.descriptor.resource);
    }
    void take(MetadataResource resource) { ++held_[index(resource)]; }
    bool free(MetadataResource resource) const { return held_[index(resource)] < MetadataWorkerBudget::permits(resource); }

private:
    static size_t index(MetadataResource resource) { return static_cast<size_t>(resource); }
    std::array<int, 3> held_{};
};

size_t gateIndex(MetadataResource resource)
{
    return static_cast<size_t>(resource);
}

constexpr std::array<MetadataResource, 3> kResources = {MetadataResource::Local, MetadataResource::Ocr, MetadataResource::Network};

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
    // The extractions end on their own; their outcomes find no owner to post to.
    for (const std::shared_ptr<Running>& running : extractions_)
        running->token->cancel();
}

double MetadataWorker::now() const
{
    return unixSeconds(host_.clock->now());
}

QList<MetadataClaim> MetadataWorker::currentClaims() const
{
    QList<MetadataClaim> claims;
    for (const std::shared_ptr<Running>& running : extractions_)
        claims.append(running->claim);
    return claims;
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
    // Something else wrote the queue (a commit, an action): the jobs read
    // ahead may no longer wait, or others may come before them.
    dropReadAhead();
    if (!enabled_)
        return;
    if (running_) {
        // A job queued while a gate is free starts now rather than at the
        // worker's next look (a sleep, or the end of a long extraction): a
        // link added beside a slow page is fetched at once.
        if (hasFreeGate() && !wakePending_) {
            wakePending_ = true;
            postStep(generation_, [](MetadataWorker& worker) {
                worker.wakePending_ = false;
                worker.step(worker.generation_);
            });
        }
        return;
    }
    running_ = true;
    const quint64 generation = ++generation_;
    postStep(generation, [generation](MetadataWorker& worker) { worker.step(generation); });
}

void MetadataWorker::stop()
{
    storeHandedOutcomesBeforeEnd();
    dropReadAhead();
    enabled_ = false;
    if (!running_)
        return;
    ++generation_; // every callback of the stopped worker is now stale
    cancelTimers();
    const std::vector<std::shared_ptr<Running>> stopped = std::exchange(extractions_, {});
    for (const std::shared_ptr<Running>& running : stopped)
        running->token->cancel();
    QSet<QString> sources;
    for (const std::shared_ptr<Running>& running : stopped) {
        // An extraction still waiting for its gate is abandoned (it hands its
        // permit straight on when its turn comes); a running one is waited
        // for: it runs off this executor, so waiting here cannot starve it.
        if (!running->token->tryAbandon()) try {
            const BlockingPoolWait wait;
            running->extraction->waitForFinished();
        } catch (...) {
            // Its outcome no longer matters: the job goes back to the queue.
        }
        sources.insert(running->claim.source.id);
    }
    if (!stopped.empty()) {
        try {
            host_.database()->write([&](Database& db) {
                for (const std::shared_ptr<Running>& running : stopped)
                    MetadataQueue::releaseMetadataLease(running->claim, db);
            });
            host_.notify(sources);
        } catch (const std::exception& error) {
            qCWarning(lcMetadata) << "Releasing stopped jobs failed; their leases will expire:" << error.what();
        }
    }
    end();
}

void MetadataWorker::cancelExtraction(const QSet<QString>& sources, const std::optional<QString>& processor)
{
    // A job read ahead may be the one the user touched.
    dropReadAhead();
    for (const std::shared_ptr<Running>& running : extractions_) {
        if (sources.contains(running->claim.source.id) && (!processor || *processor == running->claim.descriptor.id))
            running->token->cancel();
    }
}

std::vector<MetadataClaim> MetadataWorker::claimFree(Database& db, double now, bool releaseExpired)
{
    const std::shared_ptr<const MetadataProcessors::Listing> listing = MetadataProcessors::listing();
    const QHash<QString, MetadataResource>& resources = listing->resources;
    GateUse busy(extractions_);
    const auto free = [&](MetadataResource resource) { return busy.free(resource); };
    const auto admits = [&](const QString& processor) {
        const auto found = resources.constFind(processor);
        return found != resources.cend() && free(*found);
    };

    const auto anyFree = [&] { return free(MetadataResource::Local) || free(MetadataResource::Ocr) || free(MetadataResource::Network); };
    std::vector<MetadataClaim> claims;
    if (!anyFree())
        return claims;
    // The claim takes the free gates' first waiting jobs, which their jobs
    // read ahead hold (a free gate whose jobs read ahead ran out holds none).
    std::array<bool, 3> claiming{};
    for (MetadataResource resource : kResources) {
        claiming[gateIndex(resource)] = free(resource);
        if (free(resource) && !readAhead_[gateIndex(resource)].empty())
            dropReadAhead(resource);
    }
    const int before = sqlite3_total_changes(db.handle());
    if (releaseExpired)
        MetadataQueue::releaseExpiredLeases(db, now);
    // One walk of the queue fills every free permit.
    MetadataQueue::claimReady(db, now, admits, [&](MetadataClaim claim) {
        busy.take(claim.descriptor.resource);
        claims.push_back(std::move(claim));
        return anyFree();
    });
    // A gate that found every ready job read ahead before may have more now
    // that this claim found some.
    for (const MetadataClaim& claim : claims) {
        if (claiming[gateIndex(claim.descriptor.resource)])
            readAheadAll_[gateIndex(claim.descriptor.resource)] = false;
    }
    // Each claim itself changes one row.
    if (sqlite3_total_changes(db.handle()) - before > static_cast<int>(claims.size()))
        claimChangedOthers_ = true; // cleared once announced
    return claims;
}

bool MetadataWorker::hasFreeGate() const
{
    const GateUse busy(extractions_);
    return busy.free(MetadataResource::Local) || busy.free(MetadataResource::Ocr) || busy.free(MetadataResource::Network);
}

void MetadataWorker::step(quint64 generation)
{
    if (!enabled_) {
        end();
        return;
    }
    std::vector<MetadataClaim> claims;
    try {
        claims = claimWritingLeases(now(), true);
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    startClaims(generation, std::move(claims), false);
}

void MetadataWorker::announceClaims(const std::vector<MetadataClaim>& claims)
{
    // A claim that also ended expired leases or refused jobs changed more.
    if (std::exchange(claimChangedOthers_, false)) {
        host_.notify(std::nullopt);
        return;
    }
    QSet<QString> sources;
    for (const MetadataClaim& claim : claims)
        sources.insert(claim.source.id);
    if (!sources.isEmpty())
        host_.notify(sources);
}

void MetadataWorker::startClaims(quint64 generation, std::vector<MetadataClaim> claims, bool announced)
{
    if (!announced)
        announceClaims(claims);
    for (MetadataClaim& claim : claims) {
        if (!beginExtraction(generation, std::move(claim)))
            return;
    }
    continueAfterStarts(generation);
}

void MetadataWorker::startReadAhead(quint64 generation, std::vector<MetadataQueue::ReadyJob> jobs)
{
    for (MetadataQueue::ReadyJob& job : jobs) {
        MetadataClaim claim = job.claim;
        const std::shared_ptr<ExtractionToken> token = beginExtraction(generation, std::move(claim));
        if (!token)
            return;
        pendingLeases_.push_back(PendingLease{std::move(job), token});
    }
    continueAfterStarts(generation);
}

void MetadataWorker::continueAfterStarts(quint64 generation)
{
    // With gates left free, look again when the next job falls due: a retry
    // may come due while the others run.
    if (extractions_.empty() || (hasFreeGate() && !sleepTimer_))
        sleepOrEnd(generation);
}

void MetadataWorker::sleepOrEnd(quint64 generation)
{
    std::optional<double> due;
    try {
        // Nothing ready: the next due time is read in the same executor turn,
        // so a commit's wake-up cannot fall between an empty claim and the end.
        due = host_.database()->read([](Database& db) { return MetadataQueue::nextDue(db); });
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    if (!due) {
        if (extractions_.empty())
            end();
        return;
    }
    const double wait = *due - now();
    sleepUntil(generation, wait < kLongestSleep ? std::max(wait, kShortestSleep) : kLongestSleep);
}

void MetadataWorker::sleepUntil(quint64 generation, double seconds)
{
    if (sleepTimer_)
        host_.clock->cancel(*sleepTimer_);
    sleepTimer_ = host_.clock->schedule(seconds, timerContext(), [this, generation, post = host_.post] {
        post([this, generation] {
            if (generation != generation_ || !running_)
                return;
            sleepTimer_.reset();
            step(generation);
        });
    });
}

std::shared_ptr<ExtractionToken> MetadataWorker::beginExtraction(quint64 generation, MetadataClaim claim)
{
    std::optional<MetadataOutput> dependency = claim.dependency;
    if (!dependency && claim.descriptor.id == QLatin1String("link.fetch")) {
        try {
            dependency = host_.database()->read([&](Database& db) { return MetadataQueue::metadataPreviousFetch(claim.source.id, db); });
        } catch (...) {
            endWithError(std::current_exception());
            return nullptr;
        }
    }
    MetadataInput input;
    input.source = claim.source;
    input.assetDirectory = host_.assetDirectory;
    input.dependency = std::move(dependency);
    const std::shared_ptr<MetadataProcessor> processor = MetadataProcessors::processor(claim.descriptor);
    auto running = std::make_shared<Running>();
    running->token = std::make_shared<ExtractionToken>(host_.clock);
    running->claim = std::move(claim);
    extractions_.push_back(running);
    // The outcome's hand-off is part of the extraction from the start: no
    // continuation is attached while the extraction pool may be ending it.
    // The finishing thread claims the next job itself in the owner's turn, so
    // the next extraction starts without waiting for another thread to be
    // scheduled. It waits for that turn when the outcomes of the jobs before
    // hold it for a moment, rather than queuing on the stores' pool, which
    // other boards' work may fill.
    running->extraction = MetadataWorkerBudget::extract(processor, std::move(input), running->token,
        [this, generation, weak = std::weak_ptr<Running>(running), post = host_.post, runInTurn = host_.runInTurn](
            const std::shared_ptr<MetadataExtraction>&) {
            const auto finish = [this, generation, weak] {
                const std::shared_ptr<Running> finished = weak.lock();
                if (finished && generation == generation_ && running_)
                    finishExtraction(generation, finished);
            };
            if (runInTurn)
                runInTurn(finish);
            else
                post(finish);
        });
    scheduleHeartbeat(generation);
    return running->token;
}

void MetadataWorker::scheduleHeartbeat(quint64 generation)
{
    if (heartbeatTimer_)
        return;
    heartbeatTimer_ = host_.clock->schedule(kHeartbeatSeconds, timerContext(), [this, generation, post = host_.post] {
        post([this, generation] {
            if (generation == generation_ && running_)
                heartbeat(generation);
        });
    });
}

void MetadataWorker::heartbeat(quint64 generation)
{
    heartbeatTimer_.reset();
    if (extractions_.empty())
        return;
    // Renewed one by one, each in its own write, as a failure of one says
    // nothing of the others.
    for (const std::shared_ptr<Running>& running : std::vector(extractions_)) {
        // A lease not written yet is written, for its full time, with the
        // next outcomes.
        if (leasePending(*running->token))
            continue;
        bool renewed = false;
        try {
            const double t = now();
            renewed = unflushedWrite(*host_.database(), [&](Database& db) { return MetadataQueue::renewMetadataLease(running->claim, db, t); });
        } catch (const std::exception& error) {
            qCWarning(lcMetadata) << "Renewing a metadata lease failed:" << error.what();
        }
        if (!renewed)
            running->token->cancel();
    }
    scheduleHeartbeat(generation);
}

void MetadataWorker::finishExtraction(quint64 generation, const std::shared_ptr<Running>& finished)
{
    const auto found = std::find(extractions_.begin(), extractions_.end(), finished);
    if (found == extractions_.end())
        return;
    extractions_.erase(found);
    Outcome outcome{finished->claim, std::nullopt, {}, nullptr};
    try {
        // A helper's answer holds the output's stored form: it is checked
        // and stored as it came, not written again.
        MetadataProcessor::Extracted extracted = finished->extraction->takeResult();
        outcome.encoded = extracted.output.validatedEncoding(std::move(extracted.encoded));
        outcome.output = std::move(extracted.output);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    handedOutcomes_.push_back(std::move(outcome));
    // The freed gate's next job is claimed first and starts at once; the
    // outcome is stored meanwhile, in the owner's next free turn, together
    // with every outcome that ends before then, so storing (rows, search
    // text and the log's write) is off the path from one extraction to the
    // next and paid once for many jobs. When nothing else can start, the
    // outcomes are stored here, with the claims that may follow from them
    // (jobs that waited for them).
    if (enabled_ && host_.runInTurn) {
        // Most finishes start the next jobs from those read ahead, without a
        // write: their leases are written with the outcomes, a moment later,
        // and announced with them.
        std::vector<MetadataQueue::ReadyJob> taken;
        bool settled = false;
        try {
            settled = takeReadAhead(now(), taken);
        } catch (...) {
            qCWarning(lcMetadata) << "Reading the next metadata jobs failed; they are claimed instead:"
                                  << describeFailure(std::current_exception(), QStringLiteral("unknown failure"));
            dropReadAhead();
        }
        if (settled && (!taken.empty() || !extractions_.empty())) {
            for (const MetadataQueue::ReadyJob& job : taken)
                unannouncedClaims_.insert(job.claim.source.id);
            scheduleOutcomes();
            startReadAhead(generation, std::move(taken));
            return;
        }
        if (!settled) {
            std::vector<MetadataClaim> next;
            try {
                // Expired leases are released with the outcomes' write, a
                // moment later: two statements less on this job's way to the
                // next.
                next = claimWritingLeases(now(), false);
            } catch (...) {
                // Claimed again below with the outcomes, where a failure ends the worker.
            }
            if (!next.empty() || !extractions_.empty()) {
                // Announced with the outcomes, a moment later.
                for (const MetadataClaim& claim : next)
                    unannouncedClaims_.insert(claim.source.id);
                scheduleOutcomes();
                startClaims(generation, std::move(next), true);
                return;
            }
        }
    }
    storeAndContinue(generation);
}

void MetadataWorker::scheduleOutcomes()
{
    if (std::exchange(outcomesScheduled_, true))
        return;
    const bool streaming = streamStoredAt_ && std::chrono::steady_clock::now() - *streamStoredAt_ < kOutcomeStreamGap;
    const int gather = streaming ? kStreamingOutcomeBatchMilliseconds : kOutcomeBatchMilliseconds;
    startOnPool(outcomePool(), [this, gather, runInTurn = host_.runInTurn] {
        // Background work, like the extractions it follows.
        MetadataWorkerBudget::lowerThreadPriority();
        // The outcomes that end meanwhile join this write: a write, its
        // announcement and the search index's reading are paid once for
        // them all. A job whose outcome is lost with the process before it
        // is written runs again once its lease ends.
        QThread::msleep(static_cast<unsigned long>(gather));
        // The owner, and so this worker, stays while the block runs.
        runInTurn([this] {
            outcomesScheduled_ = false;
            if (running_ && !handedOutcomes_.empty())
                storeAndContinue(generation_);
        });
    });
}

bool MetadataWorker::storeOutcome(const Outcome& outcome, std::exception_ptr& failure, Database& db, double now)
{
    // The batch raises the board's revision once for all its outcomes.
    constexpr MetadataQueue::Revision revision = MetadataQueue::Revision::LeaveToCaller;
    bool wrote = false;
    if (outcome.output && !failure) {
        try {
            wrote = db.transaction([&](Database& inner) {
                return MetadataQueue::publishMetadata(*outcome.output, outcome.encoded, outcome.claim, host_.assetDirectory, inner, now,
                                                      revision);
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        wrote = MetadataQueue::failMetadata(failure, outcome.claim, db, now, host_.jitter, revision);
    return wrote;
}

MetadataWorker::StoredBatch MetadataWorker::storeOutcomes(const std::deque<Outcome>& outcomes, Database& db, double now)
{
    // Stored straight into the write's own transaction, under no savepoint
    // of their own: inside one, every statement's end trims the savepoint's
    // journal of the batch's pages by walking it from its start. An outcome
    // that fails to store throws, and its whole write is undone and written
    // again with storeOutcomesEachAlone.
    // Their text segments go in together after them all.
    StoredBatch whole;
    MetadataTextBatch text;
    constexpr MetadataQueue::Revision revision = MetadataQueue::Revision::LeaveToCaller;
    for (const Outcome& outcome : outcomes) {
        bool wrote = false;
        if (outcome.output && !outcome.failure)
            wrote = MetadataQueue::publishMetadata(*outcome.output, outcome.encoded, outcome.claim, host_.assetDirectory, db, now,
                                                   revision, &text);
        else if (outcome.failure)
            wrote = MetadataQueue::failMetadata(outcome.failure, outcome.claim, db, now, host_.jitter, revision);
        recordStored(whole, outcome, wrote, outcome.failure != nullptr);
    }
    text.write(db);
    raiseRevision(whole, db, now);
    return whole;
}

MetadataWorker::StoredBatch MetadataWorker::storeOutcomesEachAlone(const std::deque<Outcome>& outcomes, Database& db, double now)
{
    // Each outcome under a savepoint of its own, so an outcome that cannot
    // be stored is undone alone (or its failure recorded) and the others
    // keep theirs.
    StoredBatch batch;
    for (const Outcome& outcome : outcomes) {
        bool wrote = false;
        std::exception_ptr failure = outcome.failure;
        try {
            wrote = db.transaction([&](Database& inner) { return storeOutcome(outcome, failure, inner, now); });
        } catch (...) {
            // As after a crash: the job runs again once its lease ends.
            qCWarning(lcMetadata) << "Storing a finished job's outcome failed; it runs again later:"
                                  << describeFailure(std::current_exception(), QStringLiteral("unknown failure"));
            continue;
        }
        recordStored(batch, outcome, wrote, failure != nullptr);
    }
    raiseRevision(batch, db, now);
    return batch;
}

void MetadataWorker::raiseRevision(StoredBatch& batch, Database& db, double now)
{
    // One revision for the whole batch: a reader comparing revisions sees
    // the batch as one change, which names every source it wrote.
    if (batch.wrote.isEmpty())
        return;
    MetadataQueue::raiseRevision(db, batch.published ? std::optional<double>(now) : std::nullopt);
    batch.revisions = 1;
}

void MetadataWorker::recordStored(StoredBatch& batch, const Outcome& outcome, bool wrote, bool failed)
{
    // A published result, or a recorded failure that changed the job, is
    // announced; so is a refused failure (the board is unsaved and saved all
    // the same).
    if (wrote || failed)
        batch.sources.insert(outcome.claim.source.id);
    if (wrote) {
        batch.wrote.insert(outcome.claim.source.id);
        batch.published = batch.published || !failed;
    }
}

void MetadataWorker::storeAndContinue(quint64 generation)
{
    std::vector<MetadataClaim> next;
    if (const std::exception_ptr failure = storeHandedOutcomes(enabled_ ? &next : nullptr)) {
        endWithError(failure);
        return;
    }
    if (!enabled_) {
        end();
        return;
    }
    // Straight on to the next jobs: commits queued meanwhile still run
    // between them, while the extractions run off this executor.
    startClaims(generation, std::move(next), true);
}

std::exception_ptr MetadataWorker::storeHandedOutcomes(std::vector<MetadataClaim>* next)
{
    if (handedOutcomes_.empty() && unannouncedClaims_.isEmpty() && pendingLeases_.empty() && !next)
        return nullptr;
    const std::deque<Outcome> outcomes = std::exchange(handedOutcomes_, {});
    // The outcomes are stored and the free gates' next jobs claimed in one
    // transaction: one write of the log. A claim that fails is undone alone.
    StoredBatch batch;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<ExtractionToken>> refused;
    const double t = now();
    const auto write = [&](bool whole) {
        batch = {};
        failure = nullptr;
        unflushedWrite(*host_.database(), [&](Database& db) {
            // The leases of the jobs started since the last write come first:
            // some of the outcomes are theirs.
            refused = writePendingLeases(db, t);
            batch = whole ? storeOutcomes(outcomes, db, t) : storeOutcomesEachAlone(outcomes, db, t);
            if (!next)
                return;
            try {
                *next = db.transaction([&](Database& inner) { return claimFree(inner, t); });
            } catch (...) {
                failure = std::current_exception();
            }
        });
    };
    try {
        try {
            // Almost every write stores its outcomes whole.
            write(true);
        } catch (...) {
            if (outcomes.empty())
                throw;
            write(false);
        }
    } catch (...) {
        // As after a crash: the jobs run again once their leases end.
        return std::current_exception();
    }
    pendingLeasesWritten(refused);
    if (outcomes.size() > 1)
        streamStoredAt_ = std::chrono::steady_clock::now();
    else if (!outcomes.empty())
        streamStoredAt_.reset();
    // One announcement for the outcomes and for every claim since the last.
    QSet<QString> claimed = std::exchange(unannouncedClaims_, {});
    if (next) {
        for (const MetadataClaim& claim : *next)
            claimed.insert(claim.source.id);
    }
    if (std::exchange(claimChangedOthers_, false)) // a claim also ended expired leases or refused jobs
        host_.notify(std::nullopt);
    if (!batch.sources.isEmpty())
        host_.didPublish(batch.sources, batch.wrote, batch.revisions, claimed);
    else if (!claimed.isEmpty())
        host_.notify(claimed);
    return failure;
}

void MetadataWorker::storeHandedOutcomesBeforeEnd()
{
    if (const std::exception_ptr failure = storeHandedOutcomes(nullptr)) {
        qCWarning(lcMetadata) << "Storing finished jobs' outcomes failed; they run again later:"
                              << describeFailure(failure, QStringLiteral("unknown failure"));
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
    wakePending_ = false;
    storeHandedOutcomesBeforeEnd();
    // Jobs whose leases could not be written wait in the queue still.
    pendingLeases_.clear();
    dropReadAhead();
    cancelTimers();
    // Extractions still running when the worker ends on an error are given
    // up; their jobs keep their leases until these expire.
    for (const std::shared_ptr<Running>& running : std::exchange(extractions_, {}))
        running->token->cancel();
    running_ = false;
    ++generation_;
    host_.notify(QSet<QString>{});
}

bool MetadataWorker::takeReadAhead(double now, std::vector<MetadataQueue::ReadyJob>& taken)
{
    GateUse busy(extractions_);
    std::array<bool, 3> reading{};
    bool anyReading = false;
    for (MetadataResource resource : kResources) {
        const size_t gate = gateIndex(resource);
        reading[gate] = busy.free(resource) && readAhead_[gate].empty() && !readAheadAll_[gate];
        anyReading = anyReading || reading[gate];
    }
    if (anyReading) {
        // One read fills every free gate that ran out. The jobs started
        // whose leases are not written yet still wait in the queue: they
        // are passed over.
        const std::shared_ptr<const MetadataProcessors::Listing> listing = MetadataProcessors::listing();
        const QHash<QString, MetadataResource>& resources = listing->resources;
        QSet<std::pair<QString, QString>> started;
        for (const PendingLease& pending : pendingLeases_)
            started.insert({pending.job.claim.source.id, pending.job.claim.descriptor.id});
        const auto wants = [&](MetadataResource resource) {
            const size_t gate = gateIndex(resource);
            return reading[gate] && readAhead_[gate].size() < static_cast<size_t>(kReadAheadJobs);
        };
        const bool settled = host_.database()->read([&](Database& db) {
            return MetadataQueue::readReady(
                db, now, kReadAheadJobs + static_cast<qint64>(started.size()),
                [&](const QString& processor) {
                    const auto found = resources.constFind(processor);
                    return found != resources.cend() && wants(*found);
                },
                [&](const QString& sourceID, const QString& processor) { return started.contains({sourceID, processor}); },
                [&](MetadataQueue::ReadyJob job) {
                    readAhead_[gateIndex(job.claim.descriptor.resource)].push_back(std::move(job));
                    return std::any_of(kResources.begin(), kResources.end(), wants);
                });
        });
        if (!settled) {
            dropReadAhead();
            return false;
        }
        for (MetadataResource resource : kResources) {
            const size_t gate = gateIndex(resource);
            if (reading[gate])
                readAheadAll_[gate] = readAhead_[gate].size() < static_cast<size_t>(kReadAheadJobs);
        }
    }
    for (MetadataResource resource : kResources) {
        std::deque<MetadataQueue::ReadyJob>& waiting = readAhead_[gateIndex(resource)];
        while (busy.free(resource) && !waiting.empty()) {
            MetadataQueue::ReadyJob job = std::move(waiting.front());
            waiting.pop_front();
            job.claim.token = uuidText(makeUuid());
            busy.take(resource);
            taken.push_back(std::move(job));
        }
    }
    return true;
}

void MetadataWorker::dropReadAhead(std::optional<MetadataResource> resource)
{
    for (MetadataResource gate : kResources) {
        if (resource && *resource != gate)
            continue;
        readAhead_[gateIndex(gate)].clear();
        readAheadAll_[gateIndex(gate)] = false;
    }
}

std::vector<MetadataClaim> MetadataWorker::claimWritingLeases(double now, bool releaseExpired)
{
    std::vector<std::shared_ptr<ExtractionToken>> refused;
    std::vector<MetadataClaim> claims = unflushedWrite(*host_.database(), [&](Database& db) {
        refused = writePendingLeases(db, now);
        return claimFree(db, now, releaseExpired);
    });
    pendingLeasesWritten(refused);
    return claims;
}

std::vector<std::shared_ptr<ExtractionToken>> MetadataWorker::writePendingLeases(Database& db, double now)
{
    std::vector<std::shared_ptr<ExtractionToken>> refused;
    for (const PendingLease& pending : pendingLeases_) {
        // A cancelled extraction takes no lease: its job stays as the
        // action that cancelled it left it.
        if (pending.token->isCancelled())
            continue;
        if (!MetadataQueue::leaseReadyJob(pending.job, pending.job.claim.token, db, now))
            refused.push_back(pending.token);
    }
    return refused;
}

void MetadataWorker::pendingLeasesWritten(const std::vector<std::shared_ptr<ExtractionToken>>& refused)
{
    pendingLeases_.clear();
    // Their outcomes find no lease and write nothing.
    for (const std::shared_ptr<ExtractionToken>& token : refused)
        token->cancel();
}

bool MetadataWorker::leasePending(const ExtractionToken& token) const
{
    return std::any_of(pendingLeases_.begin(), pendingLeases_.end(),
                       [&](const PendingLease& pending) { return pending.token.get() == &token; });
}

void MetadataWorker::cancelTimers()
{
    if (sleepTimer_)
        host_.clock->cancel(*sleepTimer_);
    sleepTimer_.reset();
    if (heartbeatTimer_)
        host_.clock->cancel(*heartbeatTimer_);
    heartbeatTimer_.reset();
}

} // namespace quorvel
