#include "platform/process_pools.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quorvel {

namespace {

struct ProcessPoolsEntry {
    QThreadPool* pool;
    ProcessPools::Queued queued;
};

// Never destroyed: an exit handler or a late worker may still reach it.
struct ProcessPoolsRegistry {
    std::mutex mutex;
    std::vector<ProcessPoolsEntry> pools;
    std::vector<QThread*> threads;
    std::vector<std::function<void()>> cancellers;
    std::atomic<bool> stopping { false };
    std::once_flag safetyNets;
};

ProcessPoolsRegistry& processPoolsRegistry()
{
    static ProcessPoolsRegistry* const registry = new ProcessPoolsRegistry;
    return *registry;
}

void processPoolsStopAtExit()
{
    ProcessPools::stop();
}

// The stop that no main() asked for: at the application object's end and,
// for processes without one, at exit.
void processPoolsArmSafetyNets()
{
    std::call_once(processPoolsRegistry().safetyNets, [] {
        qAddPostRoutine(processPoolsStopAtExit);
        std::atexit(processPoolsStopAtExit);
    });
}

int processPoolsTimeLeft(const QElapsedTimer& elapsed)
{
    return int(std::max<qint64>(0, ProcessPools::kStopLimitMs - elapsed.elapsed()));
}

// Waits for `pool` unless the calling thread is one of its own (it would
// wait for itself). False when the pool is still busy.
bool processPoolsWait(QThreadPool* pool, const QElapsedTimer& elapsed)
{
    if (pool->contains(QThread::currentThread()))
        return true;
    return pool->waitForDone(processPoolsTimeLeft(elapsed));
}

} // namespace

QThreadPool* ProcessPools::createPool(const PoolOptions& options)
{
    auto* pool = new QThreadPool;
    pool->setObjectName(options.name);
    pool->setMaxThreadCount(options.maxThreads);
    pool->setThreadPriority(options.priority);
    if (options.threadsStay)
        pool->setExpiryTimeout(-1);
    ProcessPoolsRegistry& registry = processPoolsRegistry();
    {
        const std::lock_guard lock(registry.mutex);
        registry.pools.push_back({pool, options.queued});
    }
    processPoolsArmSafetyNets();
    return pool;
}

QThreadPool* ProcessPools::background()
{
    static QThreadPool* const pool = createPool({ QStringLiteral("Background"),
        std::max(1, QThread::idealThreadCount()), QThread::InheritPriority, false, Queued::Finished });
    return pool;
}

void ProcessPools::adoptThread(QThread* thread)
{
    ProcessPoolsRegistry& registry = processPoolsRegistry();
    {
        const std::lock_guard lock(registry.mutex);
        registry.threads.push_back(thread);
    }
    processPoolsArmSafetyNets();
}

void ProcessPools::onStop(std::function<void()> cancelRunning)
{
    ProcessPoolsRegistry& registry = processPoolsRegistry();
    {
        const std::lock_guard lock(registry.mutex);
        registry.cancellers.push_back(std::move(cancelRunning));
    }
    processPoolsArmSafetyNets();
}

bool ProcessPools::stopping()
{
    return processPoolsRegistry().stopping.load(std::memory_order_relaxed);
}

void ProcessPools::stop()
{
    ProcessPoolsRegistry& registry = processPoolsRegistry();
    registry.stopping.store(true);
    QElapsedTimer elapsed;
    elapsed.start();
    // Work of one pool may queue work on another (a finished extraction
    // posts to its board's store): go round until a whole round finds every
    // pool idle.
    for (;;) {
        std::vector<ProcessPoolsEntry> pools;
        std::vector<QThread*> threads;
        std::vector<std::function<void()>> cancellers;
        {
            const std::lock_guard lock(registry.mutex);
            pools = registry.pools;
            threads = registry.threads;
            cancellers = registry.cancellers;
        }
        for (const ProcessPoolsEntry& entry : pools) {
            if (entry.queued == Queued::Dropped)
                entry.pool->clear();
        }
        for (const std::function<void()>& cancel : cancellers)
            cancel();
        bool idle = true;
        for (const ProcessPoolsEntry& entry : pools) {
            if (!processPoolsWait(entry.pool, elapsed)) {
                qCWarning(lcCanvas) << "Quitting while the pool" << entry.pool->objectName() << "is still busy";
                idle = false;
            }
        }
        // Qt waits for its global pool only after the application object's
        // subclasses have gone; work there may post to them.
        if (QCoreApplication::instance()) {
            if (QThreadPool* global = QThreadPool::globalInstance(); global && !processPoolsWait(global, elapsed))
                idle = false;
        }
        for (QThread* thread : threads) {
            if (thread == QThread::currentThread())
                continue;
            thread->quit();
            if (!thread->wait(QDeadlineTimer(processPoolsTimeLeft(elapsed)))) {
                qCWarning(lcCanvas) << "Quitting while the thread" << thread->objectName() << "is still busy";
                idle = false;
            }
        }
        if (!idle || processPoolsTimeLeft(elapsed) == 0)
            return;
        const bool busy = std::any_of(pools.begin(), pools.end(), [](const ProcessPoolsEntry& entry) {
            return entry.pool->activeThreadCount() > 0 && !entry.pool->contains(QThread::currentThread());
        });
        if (!busy)
            return;
    }
}

ProcessPools::StopBeforeExit::StopBeforeExit()
{
    processPoolsArmSafetyNets();
}

ProcessPools::StopBeforeExit::~StopBeforeExit()
{
    ProcessPools::stop();
}

} // namespace quorvel
