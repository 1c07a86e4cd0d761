#include "metadata/metadata_worker_budget.h"

#include "colour/output/extraction_failures.h"
#include "platform/process_pools.h"
#include "platform/thread_hand_over.h"

#include <QThreadPool>

#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel {

namespace {

// One pool per kind of work, as large as its gate lets in (2 + 1 + 3):
// text recognition always runs on the same thread, so its engine (and a
// helper process started from that thread) is made once, not once for
// every thread of a shared pool. Threads stay: a processor helper started
// from one of them is bound to its life (it is killed when that thread ends).
QThreadPool& extractionPool(MetadataResource resource)
{
    static QThreadPool* const local = ProcessPools::createPool({.name = QStringLiteral("Quorvel metadata extraction"),
        .maxThreads = MetadataWorkerBudget::permits(MetadataResource::Local), .threadsStay = true});
    static QThreadPool* const ocr = ProcessPools::createPool({.name = QStringLiteral("Quorvel text recognition"),
        .maxThreads = MetadataWorkerBudget::permits(MetadataResource::Ocr), .threadsStay = true});
    static QThreadPool* const network = ProcessPools::createPool({.name = QStringLiteral("Quorvel metadata fetching"),
        .maxThreads = MetadataWorkerBudget::permits(MetadataResource::Network), .threadsStay = true});
    switch (resource) {
    case MetadataResource::Local: return *local;
    case MetadataResource::Ocr: return *ocr;
    case MetadataResource::Network: return *network;
    }
    return *local;
}

struct PermitGuard {
    FifoGate& gate;
    ~PermitGuard() { gate.release(); }
};

// An extraction started from inside an extraction of the same pool (the
// worker's bookkeeping ran on in the finishing extraction's thread and
// claimed its next job) waits for that extraction's task to return and
// then runs on the same thread: a pool thread at background priority
// woken for every job waits its turn behind the whole machine's work, and
// the next job would pay that wait before it started.
struct FollowOn {
    QThreadPool* pool = nullptr; // the pool whose task this thread runs
    std::function<void()> next;
};
thread_local FollowOn followOn;

void runFollowingOn(QThreadPool& pool, std::function<void()> task)
{
    while (task) {
        followOn.pool = &pool;
        task();
        followOn.pool = nullptr;
        task = std::exchange(followOn.next, {});
    }
}

void startExtraction(QThreadPool& pool, std::function<void()> task)
{
    if (followOn.pool == &pool && !followOn.next) {
        followOn.next = std::move(task);
        return;
    }
    startOnPool(pool, [&pool, task = std::move(task)]() mutable { runFollowingOn(pool, std::move(task)); });
}

} // namespace

FifoGate& MetadataWorkerBudget::gate(MetadataResource resource)
{
    // Never destroyed, like the extraction pool: a worker thread still
    // running at exit returns its permit after static destructors have run.
    static FifoGate* const local = new FifoGate(permits(MetadataResource::Local));
    static FifoGate* const ocr = new FifoGate(permits(MetadataResource::Ocr));
    static FifoGate* const network = new FifoGate(permits(MetadataResource::Network));
    switch (resource) {
    case MetadataResource::Local: return *local;
    case MetadataResource::Ocr: return *ocr;
    case MetadataResource::Network: return *network;
    }
    return *local;
}

int MetadataWorkerBudget::permits(MetadataResource resource)
{
    switch (resource) {
    case MetadataResource::Local: return 2;
    case MetadataResource::Ocr: return 1;
    case MetadataResource::Network: return 3;
    }
    return 2;
}

void MetadataWorkerBudget::lowerThreadPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

double MetadataWorkerBudget::deadlineSeconds(MetadataResource resource)
{
    switch (resource) {
    case MetadataResource::Local: return 120;
    case MetadataResource::Ocr: return 180;
    case MetadataResource::Network: return 120;
    }
    return 120;
}

bool MetadataExtraction::isFinished() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

void MetadataExtraction::waitForFinished() const
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
}

MetadataOutput MetadataExtraction::result() const
{
    std::lock_guard lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    if (!output_)
        throw ExtractionCancelled();
    return *output_;
}

MetadataProcessor::Extracted MetadataExtraction::takeResult()
{
    std::lock_guard lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    if (!output_)
        throw ExtractionCancelled();
    MetadataProcessor::Extracted extracted{std::move(*output_), std::exchange(encoded_, {})};
    output_.reset();
    return extracted;
}

void MetadataExtraction::settle(std::optional<MetadataOutput> output, QByteArray encoded, std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    encoded_ = std::move(encoded);
    error_ = std::move(error);
    done_ = true;
    finished_.notify_all();
}

std::shared_ptr<MetadataExtraction> MetadataWorkerBudget::extract(std::shared_ptr<MetadataProcessor> processor, MetadataInput input,
                                                                  std::shared_ptr<ExtractionToken> token, Finished finished)
{
    const MetadataResource resource = processor->descriptor().resource;
    auto extraction = std::make_shared<MetadataExtraction>();
    FifoGate& selected = gate(resource);
    selected.acquire([extraction, processor, input = std::move(input), token, &selected, resource,
                      finished = std::move(finished)]() mutable {
        startExtraction(extractionPool(resource), [extraction, processor, input = std::move(input), token, &selected, resource,
                                finished = std::move(finished)] {
            MetadataWorkerBudget::lowerThreadPriority();
            std::optional<MetadataOutput> output;
            QByteArray encoded;
            std::exception_ptr error;
            {
                // The permit is back at the gate before the caller hears of the outcome.
                const PermitGuard permit{selected};
                try {
                    if (!token->tryBegin() || token->isCancelled())
                        throw ExtractionCancelled();
                    token->startDeadline(deadlineSeconds(resource));
                    const CancellationCheck isCancelled = [token] { return token->isCancelled() || ProcessPools::stopping(); };
                    MetadataProcessor::Extracted extracted = processor->extractEncoded(input, isCancelled);
                    output = std::move(extracted.output);
                    encoded = std::move(extracted.encoded);
                } catch (...) {
                    error = token->timedOut() ? std::make_exception_ptr(ExtractionTimedOut()) : std::current_exception();
                }
            }
            extraction->settle(std::move(output), std::move(encoded), error);
            if (finished)
                finished(extraction);
        });
    });
    return extraction;
}

} // namespace quorvel
