// Background analysis of a board of pictures (image properties, palettes and
// recognised text) through the real board store, with what the application
// does after every change the store announces: the metadata inspector
// reloads, the search index refreshes from the open store, the session
// registry reads the link previews, and the store saves on its own debounce.
// Beside it, in the same run, the floor: the same processors run bare over
// the same pictures (the same files of the same working copy) on the same
// gates and extraction threads, every gate kept full, with nothing stored.
// The floor runs once before and once after the analysis and their mean is
// compared, so a change of the machine's load during the run weighs on both
// sides alike.
//
// Reported: the analysis's wall time and CPU (the process's and its helpers'
// by getrusage) against the floor's (ratios); the processors' own CPU inside
// the analysis (measured on their threads) and what the application spent
// beside it per job; finished jobs over time; and the process's resident
// memory sampled through the analysis (the largest sample of the first and
// of the last fifth).
//
// QUORVEL_BENCH_PICTURES sets the board's size (2,000 by default).
#include "values/canvas_element.h"
#include "analysis_picture.h"
#include "bare_processors.h"
#include "inspector/metadata_inspector_model.h"
#include "metadata/metadata_input.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "metadata/metadata_source.h"
#include "platform/database.h"
#include "platform/process_pools.h"
#include "search/index/reference_index.h"
#include "store/board_notifications.h"
#include "store/board_store.h"
#include "workspace/board_info.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quorvel;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

int pictureCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUORVEL_BENCH_PICTURES", &ok);
    return ok && count > 0 ? count : 2000;
}

// Photos of blocks of colour with a printed line across them, each unique.
const QList<CanvasElement>& pictures()
{
    static const QList<CanvasElement> elements = [] {
        QList<CanvasElement> made;
        QRandomGenerator random(53);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(28);
        const int count = pictureCount();
        for (int i = 0; i < count; ++i) {
            made.append(analysisPicture(i, random, font, 50));
        }
        return made;
    }();
    return elements;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}


// CPU seconds each thread of the process has used, by thread id, with its name.
QMap<QString, std::pair<QString, double>> threadCpu()
{
    QMap<QString, std::pair<QString, double>> threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the name (which may hold spaces) start at its closing parenthesis.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        threads.insert(tid, {QString::fromUtf8(comm.readAll().trimmed()), (fields[11].toDouble() + fields[12].toDouble()) / tick});
    }
    return threads;
}

// What each kind of thread used between two readings, printed largest
// first; returned by thread name.
QMap<QString, double> printThreadCpu(const QMap<QString, std::pair<QString, double>>& before,
                                     const QMap<QString, std::pair<QString, double>>& after, double jobs)
{
    QMap<QString, double> byName;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        byName[it->first] += it->second - before.value(it.key(), {it->first, 0.0}).second;
    QList<std::pair<double, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const auto& [seconds, name] : sorted) {
        if (seconds > 0)
            fprintf(stderr, "  %-28s %7.2f s CPU, %6.3f ms a job\n", qPrintable(name), seconds, seconds / jobs * 1e3);
    }
    return byName;
}

struct Analysis {
    double seconds = 0;
    double cpuSeconds = 0;           // the process's and its helpers', through the analysis
    double processorCpuSeconds = 0;  // the processors' own, on their threads
    double samplerCpuSeconds = 0;    // the benchmark's own sampling, left out of cpuSeconds
    // The metadata threads' (extractions, text recognition, outcomes), less
    // the processors' own: what the application spends there on a job.
    double metadataThreadsAppCpuSeconds = 0;
    BareRun floorBefore;
    qint64 jobs = 0;
    qint64 failed = 0;
    qint64 firstResident = 0; // largest sample of the first fifth
    qint64 lastResident = 0;  // largest sample of the last fifth
    QList<MetadataSource> sources;
    QString assetDirectory;
    std::shared_ptr<BoardStore> store; // its working copy is discarded after the floor
};

// The application's listeners on the store's announcements, coalesced the
// way the search panel and the session registry coalesce them.
struct AppListeners {
    std::shared_ptr<BoardStore> store;
    BoardInfo board;
    // A file, as the application keeps it: an in-memory index would count
    // every page of the index as the process's own memory.
    ReferenceIndex index {scratch().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".index.sqlite"))};
    MetadataInspectorModel inspector;
    bool refreshing = false;
    bool refreshAgain = false;
    bool readingPreviews = false;
    QMetaObject::Connection connection;

    AppListeners(std::shared_ptr<BoardStore> opened, BoardInfo info)
        : store(std::move(opened))
        , board(std::move(info))
        , inspector([this](const QUuid&) { return store; })
    {
        index.setWorkspaceSource(std::function<ReferenceWorkspace()>([this] {
            ReferenceWorkspace workspace;
            workspace.boards = {board};
            workspace.openStores.insert(board.id, store);
            return workspace;
        }));
        connection = QObject::connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, &inspector,
                                      [this](const QUuid& id) { changed(id); });
    }

    ~AppListeners() { QObject::disconnect(connection); }

    void changed(const QUuid& id)
    {
        if (id != board.id)
            return;
        inspector.load(id);
        refresh();
        if (!readingPreviews) {
            readingPreviews = true;
            auto* watcher = new QFutureWatcher<int>(&inspector);
            QObject::connect(watcher, &QFutureWatcherBase::finished, &inspector, [this, watcher] {
                watcher->deleteLater();
                readingPreviews = false;
            });
            watcher->setFuture(store->run([](BoardStore& s) {
                return static_cast<int>(s.linkMetadataPreviews().size() + s.failedMetadataLinks().size());
            }));
        }
    }

    void refresh()
    {
        if (refreshing) {
            refreshAgain = true;
            return;
        }
        refreshing = true;
        auto* watcher = new QFutureWatcher<ReconcileReport>(&inspector);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &inspector, [this, watcher] {
            watcher->deleteLater();
            refreshing = false;
            if (std::exchange(refreshAgain, false))
                refresh();
        });
        watcher->setFuture(index.refreshAsync());
    }

    void settle()
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!refreshing && !readingPreviews)
                loop.quit();
        });
        poll.start(10);
        loop.exec();
    }
};


Analysis analyseThroughStore()
{
    const QString package = scratch().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".quorvel"));
    const QUuid boardID = QUuid::createUuid();
    BoardStore::createEmpty(package, boardID, QStringLiteral("Analysis"));
    std::shared_ptr<BoardStore> store = BoardStore::open(package);
    store->commit(pictures(), 1, QUuid());
    store->saveNow();

    Analysis analysis;
    analysis.assetDirectory = store->assetDirectory();
    {
        const QList<MetadataSource> sources = boardSources(*store);
        analysis.floorBefore = bareOnTheGates(sources, analysis.assetDirectory);
    }
    {
        AppListeners app(store, BoardInfo {boardID, QStringLiteral("Analysis"), package, std::nullopt, false});
        app.refresh();
        app.settle();

        std::vector<qint64> resident;
        const qint64 total = static_cast<qint64>(pictures().size()) * imageProcessors().size();
        const MeasuredImageProcessors measured;
        const auto threadsBefore = threadCpu();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        store->startMetadata();
        QEventLoop loop;
        QTimer sample;
        qint64 lastReported = -1;
        // The sampler's own reads count the board's jobs; their CPU is the
        // benchmark's, not the application's, and is taken out of the total.
        double samplerCpu = 0;
        QObject::connect(&sample, &QTimer::timeout, &loop, [&] {
            const double sampleStart = threadCpuSeconds();
            const auto sampled = qScopeGuard([&] { samplerCpu += threadCpuSeconds() - sampleStart; });
            resident.push_back(residentBytes());
            const auto [finished, failed] = store->database()->read([](Database& db) {
                return std::pair(db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state NOT IN "
                                                          "('queued','running','retryWaiting')")).toLongLong(),
                                 db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='failed'")).toLongLong());
            });
            analysis.jobs = finished;
            analysis.failed = failed;
            if (finished / 1000 != lastReported / 1000) {
                fprintf(stderr, "  %6.1f s: %lld of %lld jobs, %lld MB resident\n", elapsed.elapsed() / 1000.0,
                        static_cast<long long>(finished), static_cast<long long>(total),
                        static_cast<long long>(resident.back() >> 20));
                lastReported = finished;
            }
            if (finished >= total)
                loop.quit();
        });
        sample.start(100);
        loop.exec();
        analysis.seconds = elapsed.nsecsElapsed() / 1e9;
        analysis.samplerCpuSeconds = samplerCpu;
        analysis.cpuSeconds = processCpuSeconds() - cpuBefore - samplerCpu;
        analysis.processorCpuSeconds = measured.cpuSeconds();
        fprintf(stderr, "CPU by thread through the analysis (threads that ended are not counted):\n");
        const QMap<QString, double> byThread =
            printThreadCpu(threadsBefore, threadCpu(), static_cast<double>(std::max<qint64>(1, analysis.jobs)));
        fprintf(stderr, "  (the benchmark's sampling on the main thread, not counted: %.2f s)\n", samplerCpu);
        // Thread names are cut to 15 bytes: "Quorvel metadat" names every
        // metadata pool but text recognition's.
        for (auto it = byThread.cbegin(); it != byThread.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("Quorvel metadat")) || it.key().startsWith(QLatin1String("Quorvel text re")))
                analysis.metadataThreadsAppCpuSeconds += it.value();
        }
        analysis.metadataThreadsAppCpuSeconds -= analysis.processorCpuSeconds;
        const size_t fifth = std::max<size_t>(1, resident.size() / 5);
        analysis.firstResident = *std::max_element(resident.begin(), resident.begin() + static_cast<qsizetype>(fifth));
        analysis.lastResident = *std::max_element(resident.end() - static_cast<qsizetype>(fifth), resident.end());
        store->stopMetadata();
        app.settle();
    }
    analysis.sources = store->database()->read([](Database& db) {
        QList<MetadataSource> sources;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT payload FROM metadata_sources ORDER BY id")))
            sources.append(MetadataSource::decode(row.blob(QStringLiteral("payload"))));
        return sources;
    });
    store->saveNow();
    analysis.store = store;
    return analysis;
}

void BM_BoardAnalysisBesideBareProcessors(benchmark::State& state)
{
    pictures();
    for (auto _ : state) {
        const Analysis analysis = analyseThroughStore();
        // The floor reads the same files, from the same working copy.
        const BareRun floorAfter = bareOnTheGates(analysis.sources, analysis.assetDirectory);
        const double floor = (analysis.floorBefore.seconds + floorAfter.seconds) / 2;
        const double floorCpu = (analysis.floorBefore.cpuSeconds + floorAfter.cpuSeconds) / 2;
        analysis.store->discardWorkingCopy();
        const double jobs = std::max<double>(1, static_cast<double>(analysis.jobs));
        state.SetIterationTime(analysis.seconds);
        state.counters["pictures"] = static_cast<double>(pictures().size());
        state.counters["jobs"] = static_cast<double>(analysis.jobs);
        state.counters["failed"] = static_cast<double>(analysis.failed);
        state.counters["store_s"] = analysis.seconds;
        state.counters["floor_s"] = floor;
        state.counters["floor_before_s"] = analysis.floorBefore.seconds;
        state.counters["floor_after_s"] = floorAfter.seconds;
        state.counters["ratio"] = floor > 0 ? analysis.seconds / floor : 0;
        state.counters["cpu_s"] = analysis.cpuSeconds;
        state.counters["floor_cpu_s"] = floorCpu;
        state.counters["cpu_ratio"] = floorCpu > 0 ? analysis.cpuSeconds / floorCpu : 0;
        state.counters["processors_cpu_s"] = analysis.processorCpuSeconds;
        state.counters["sampler_cpu_s"] = analysis.samplerCpuSeconds;
        state.counters["processors_cpu_ms_per_job"] = analysis.processorCpuSeconds / jobs * 1e3;
        state.counters["app_cpu_ms_per_job"] = (analysis.cpuSeconds - analysis.processorCpuSeconds) / jobs * 1e3;
        state.counters["metadata_threads_app_cpu_ms_per_job"] = analysis.metadataThreadsAppCpuSeconds / jobs * 1e3;
        // The bare run's own share beside its processors: the gates and threads.
        state.counters["floor_app_cpu_ms_per_job"] =
            (floorCpu - (analysis.floorBefore.processorCpuSeconds + floorAfter.processorCpuSeconds) / 2) / jobs * 1e3;
        state.counters["floor_processors_cpu_s"] = (analysis.floorBefore.processorCpuSeconds + floorAfter.processorCpuSeconds) / 2;
        state.counters["rss_first_MB"] = static_cast<double>(analysis.firstResident >> 20);
        state.counters["rss_last_MB"] = static_cast<double>(analysis.lastResident >> 20);
        state.counters["rss_last_vs_first"] =
            analysis.firstResident > 0 ? static_cast<double>(analysis.lastResident) / static_cast<double>(analysis.firstResident) : 0;
    }
}
BENCHMARK(BM_BoardAnalysisBesideBareProcessors)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The heap configured as the application configures it (see main.cpp):
    // with an arena per analysis thread, freed pages stay resident and the
    // memory figures would measure glibc instead of what the store holds.
    mallopt(M_ARENA_MAX, ProcessPools::kHeapArenas);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("Quorvel"))));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
