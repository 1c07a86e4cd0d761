// The analysis of a board's pictures run bare: the same image processors the
// application runs (properties, palette, recognised text), one job at a time
// on one thread of the extraction pool's lowered priority, over the same
// files of a board's working copy, with no store, listeners or helpers. The
// floor the analysis benchmarks compare against.
#pragma once

#include "metadata/metadata_input.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "metadata/metadata_source.h"
#include "store/board_store.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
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

// Seconds the bare extractions of every source took; with `perProcessor`,
// also each processor's share, in the order of imageProcessors().
inline double bareProcessors(const QList<MetadataSource>& sources, const QString& assetDirectory,
                             QList<double>* perProcessor = nullptr)
{
    QList<std::shared_ptr<MetadataProcessor>> processors;
    for (const QString& id : imageProcessors()) {
        for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
            if (descriptor.id == id)
                processors.append(MetadataProcessors::processor(descriptor));
        }
    }
    QList<double> shares(processors.size(), 0.0);
    double seconds = 0;
    std::thread worker([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
        QElapsedTimer elapsed;
        elapsed.start();
        for (const MetadataSource& source : sources) {
            for (qsizetype i = 0; i < processors.size(); ++i) {
                const std::shared_ptr<MetadataProcessor>& processor = processors[i];
                QElapsedTimer one;
                one.start();
                MetadataInput input;
                input.source = source;
                input.assetDirectory = assetDirectory;
                try {
                    benchmark::DoNotOptimize(processor->extract(input, [] { return false; }));
                } catch (const std::exception&) {
                }
                shares[i] += one.nsecsElapsed() / 1e9;
            }
        }
        seconds = elapsed.nsecsElapsed() / 1e9;
    });
    worker.join();
    if (perProcessor)
        *perProcessor = shares;
    return seconds;
}

} // namespace quorvel
