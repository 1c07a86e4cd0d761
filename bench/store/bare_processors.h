// The analysis of a board's pictures run bare: the same image processors the
// application runs (properties, palette, recognised text) over the same files
// of a board's working copy, with no store, listeners or bookkeeping. The
// floor the analysis benchmarks compare against: on the application's own
// gates and extraction threads, every gate kept full (bareOnTheGates).
#pragma once

#include "metadata/metadata_input.h"
#include "metadata/metadata_worker_budget.h"
#include "platform/clock.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "metadata/metadata_source.h"
#include "store/board_store.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvel {

inline const QStringList& imageProcessors()
{
    static const QStringList ids = {QStringLiteral("image.properties"), QStringLiteral("image.palette"), QStringLiteral("image.ocr")};
    return ids;
}

// The sources the analysis binds, in the board's order.
inline QList<MetadataSource> boardSources(BoardStore& store)
{
    QList<StoredElement> stored = store.storedElements().values();
    std::sort(stored.begin(), stored.end(), [](const StoredElement& a, const StoredElement& b) { return a.zIndex < b.zIndex; });
    QList<MetadataSource> sources;
    for (const StoredElement& element : std::as_const(stored))
        sources.append(MetadataRepository::source(element));
    return sources;
}

// CPU seconds the process (`who` RUSAGE_SELF) or its ended helpers
// (RUSAGE_CHILDREN) have used so far.
inline double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double processCpuSeconds()
{
    return cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
}

inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A processor that counts the CPU its extractions use on their own threads:
// registered over a built-in, it shows what the processors cost inside a
// run beside what the run costs in all.
class MeasuredProcessor : public MetadataProcessor {
public:
    explicit MeasuredProcessor(std::shared_ptr<MetadataProcessor> inner)
        : inner_(std::move(inner))
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return inner_->descriptor(); }
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override
    {
        const double start = threadCpuSeconds();
        struct Count {
            std::atomic<qint64>& nanoseconds;
            double start;
            ~Count() { nanoseconds += static_cast<qint64>((threadCpuSeconds() - start) * 1e9); }
        } count{nanoseconds_, start};
        return inner_->extract(input, isCancelled);
    }
    double cpuSeconds() const { return static_cast<double>(nanoseconds_.load()) / 1e9; }

private:
    std::shared_ptr<MetadataProcessor> inner_;
    std::atomic<qint64> nanoseconds_ = 0;
};

inline std::shared_ptr<MetadataProcessor> builtinProcessor(const QString& id)
{
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == id)
            return MetadataProcessors::processor(descriptor);
    }
    return nullptr;
}

// The image processors wrapped to count their CPU, registered over the
// built-ins while this lives.
class MeasuredImageProcessors {
public:
    MeasuredImageProcessors()
    {
        for (const QString& id : imageProcessors()) {
            processors_.push_back(std::make_shared<MeasuredProcessor>(builtinProcessor(id)));
            MetadataProcessors::registerProcessor(processors_.back());
        }
    }
    ~MeasuredImageProcessors()
    {
        for (const QString& id : imageProcessors())
            MetadataProcessors::unregisterProcessor(id);
    }
    MeasuredImageProcessors(const MeasuredImageProcessors&) = delete;
    MeasuredImageProcessors& operator=(const MeasuredImageProcessors&) = delete;

    double cpuSeconds() const
    {
        double total = 0;
        for (const auto& processor : processors_)
            total += processor->cpuSeconds();
        return total;
    }

private:
    std::vector<std::shared_ptr<MeasuredProcessor>> processors_;
};

struct BareRun {
    double seconds = 0;           // wall
    double cpuSeconds = 0;        // the process's and its helpers'
    double processorCpuSeconds = 0; // the processors' own, on their threads
    QList<std::pair<QString, double>> processorShares; // each processor's own CPU seconds
};

// The bare extractions of every source on the application's own gates and
// extraction threads: every job handed to the budget at once, so each gate
// runs as many as it admits, in the order the worker claims them (the
// properties first). Nothing is stored.
inline BareRun bareOnTheGates(const QList<MetadataSource>& sources, const QString& assetDirectory)
{
    std::vector<std::shared_ptr<MeasuredProcessor>> processors;
    for (const QString& id : imageProcessors())
        processors.push_back(std::make_shared<MeasuredProcessor>(builtinProcessor(id)));
    std::sort(processors.begin(), processors.end(), [](const auto& a, const auto& b) {
        return a->descriptor().id.endsWith(QLatin1String(".properties")) > b->descriptor().id.endsWith(QLatin1String(".properties"));
    });
    const auto clock = std::make_shared<SystemClock>();
    std::mutex mutex;
    std::condition_variable ended;
    qint64 left = static_cast<qint64>(sources.size() * static_cast<qsizetype>(processors.size()));
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::shared_ptr<MetadataExtraction>> extractions;
    extractions.reserve(static_cast<size_t>(left));
    for (const auto& processor : processors) {
        for (const MetadataSource& source : sources) {
            MetadataInput input;
            input.source = source;
            input.assetDirectory = assetDirectory;
            extractions.push_back(MetadataWorkerBudget::extract(processor, std::move(input), std::make_shared<ExtractionToken>(clock),
                                                                [&](const std::shared_ptr<MetadataExtraction>&) {
                                                                    const std::lock_guard lock(mutex);
                                                                    if (--left == 0)
                                                                        ended.notify_all();
                                                                }));
        }
    }
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return left == 0; });
    }
    BareRun run;
    run.seconds = elapsed.nsecsElapsed() / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpuBefore;
    for (const auto& processor : processors) {
        run.processorCpuSeconds += processor->cpuSeconds();
        run.processorShares.append({processor->descriptor().id, processor->cpuSeconds()});
    }
    return run;
}

} // namespace quorvel
