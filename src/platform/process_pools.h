#pragma once

#include <QString>
#include <QThread>

#include <functional>

class QThreadPool;

namespace quorvel {

// The process's own long-lived worker pools and threads, stopped together
// before the application object goes. A worker still decoding, fetching or
// posting while Qt tears down its objects and the C++ runtime runs static
// destructors frees memory under its feet; so every pool that lives as long
// as the process is made here, and the process stops them all on its way out:
// queued work that only serves the session is dropped, running work is told
// to end (ProcessPools::stopping() is its cancellation signal), and the
// pools are waited for.
//
// Stopping happens from the StopBeforeExit guard each main() keeps beside
// its application object, and again, as a safety net, from the application
// object's post routines and at exit. Each stop waits for whatever was
// started since the last one.
class ProcessPools {
public:
    // The heap arenas the process's threads share (main sets them before
    // any thread starts; see there why so few).
    static constexpr int kHeapArenas = 4;

    // What a stop does with work still waiting in a pool's queue.
    enum class Queued {
        Dropped,  // work of the session only (previews, decodes, fetches)
        Finished, // work others wait for or that writes the user's data
    };

    struct PoolOptions {
        QString name;
        int maxThreads = 1;
        QThread::Priority priority = QThread::InheritPriority;
        // Threads that never expire: work bound to its thread's life (a
        // helper process killed with the thread that started it).
        bool threadsStay = false;
        Queued queued = Queued::Dropped;
    };

    // A pool living until the process ends. Never destroyed: work started
    // after the last stop must still find it.
    static QThreadPool* createPool(const PoolOptions& options);
    // The pool for the process's own background work: decoding pictures,
    // file work, searches. Qt's raster engine splits every large fill of a
    // frame among the threads of its global pool and waits for them, so work
    // of ours there made frames wait for decodes. Its queued work is
    // finished at a stop, as Qt's global pool would finish it.
    static QThreadPool* background();
    // A thread running an event loop: asked to quit and joined at a stop.
    static void adoptThread(QThread* thread);
    // Called at every stop before the pools are waited for: tells running
    // work of an owner with its own cancellation to end.
    static void onStop(std::function<void()> cancelRunning);

    // True once the process has begun stopping its pools; long work polls it.
    static bool stopping();

    // Drops the queued work of the Dropped pools, tells running work to end,
    // then waits for every pool (and Qt's global pool) to go idle, up to
    // kStopLimitMs in all. Call it on the main thread; it may be called again.
    static void stop();

    static constexpr int kStopLimitMs = 30000;

    // Kept in main() right after the application object: its destructor
    // stops the pools before the application object is destroyed.
    class StopBeforeExit {
    public:
        StopBeforeExit();
        ~StopBeforeExit();
        StopBeforeExit(const StopBeforeExit&) = delete;
        StopBeforeExit& operator=(const StopBeforeExit&) = delete;
    };
};

} // namespace quorvel
