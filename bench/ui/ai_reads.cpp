// A cheap AI read through the running application (its bridge socket, the
// main thread, the coordinator's rescan of the workspace and the read
// service, with a window open over the workspace) beside its physical floor:
// one exchange over the same kind of bridge whose handler answers at once.
// The counters say how many of the reads rewrote the settings file or
// redrew the window.
#include "../support/application_end.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/read/quorvel_reference_service.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "ui/app/board_area.h"
#include "ui/app/workspace_window.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include "../support/bench_await.h"

#include <QApplication>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace quorvel;

namespace {

using BenchClock = std::chrono::steady_clock;

// Each read leaves a cursor context behind; a connection of its own per
// read keeps the per-connection budget out of the measurement.
QuorvelMCPRequest cheapRead()
{
    static std::atomic<int> serial = 0;
    return QuorvelMCPRequest{QStringLiteral("quorvel_resolve_reference_context"),
                             JsonObject{{QStringLiteral("scope_type"), QStringLiteral("workspace")}},
                             QStringLiteral("bench-%1").arg(serial++), QStringLiteral("Bench"), std::nullopt};
}

// A workspace of one project with four boards, a window over it and the
// coordinator serving its bridge, as in the application.
struct RunningApp {
    RunningApp()
        : defaults(folder.filePath(QStringLiteral("Settings.conf")))
        , sessions(defaults)
    {
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("Data"))));
        WorkspaceServices services;
        services.defaults = &defaults;
        services.moveToTrash = [](const QString&) { return false; };
        QDir().mkpath(folder.filePath(QStringLiteral("Library")));
        store = WorkspaceStore::openFolder(folder.filePath(QStringLiteral("Library")), services);
        const ProjectInfo project = bench::benchAwait(store->createProject(QStringLiteral("Project")));
        for (int i = 0; i < 4; ++i)
            bench::benchAwait(store->createBoard(QStringLiteral("Board %1").arg(i), project.id));
        store->refresh();

        WorkspaceWindowServices windowServices;
        windowServices.openDocument = [](const BoardInfo&) { return QPromise<std::shared_ptr<CanvasDocument>>().future(); };
        windowServices.saveIfOpen = [](const QUuid&) { return QtFuture::makeReadyFuture(); };
        windowServices.sessions = &sessions;
        windowServices.defaults = &defaults;
        windowServices.boardArea = defaultBoardAreaFactory();
        windowServices.openWindow = [](const QUuid&) {};
        windowServices.confirm = [](const QString&, const QString&, const QString&) { return false; };
        window = std::make_unique<WorkspaceWindow>(*store, QUuid::createUuid(), windowServices);
        window->show();
        window->restoreSession();
        QObject::connect(window.get(), &WorkspaceWindow::stateChanged, [this] { ++renders; });

        center = std::make_unique<AIChangeCenter>(Clock::system(), &defaults);
        center->configure(aiWorkspaceKey(store->workspaceURL()), QStringLiteral("Library"), folder.filePath(QStringLiteral("Journal")));
        QuorvelMCPAppCoordinator::setReadServiceFactory(QuorvelReferenceService::factory());
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = folder.filePath(QStringLiteral("app.sock"));
        options.defaults = &defaults;
        options.center = center.get();
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(store.get());
        coordinator->setLevel(AIAccessLevel::ReadOnly);
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
    }

    ~RunningApp()
    {
        coordinator.reset();
        QuorvelMCPAppCoordinator::setReadServiceFactory({});
        window.reset();
    }

    // One read from a client thread; the main thread runs its event loop
    // meanwhile, as the application's does.
    QuorvelMCPResponse read()
    {
        const QString path = coordinator->bridgePath();
        std::future<QuorvelMCPResponse> reply = std::async(std::launch::async, [path] {
            QuorvelMCPResponse response = QuorvelMCPLocalBridge::call(cheapRead(), path, std::chrono::seconds(35));
            // Wakes the main thread's wait for events.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            return response;
        });
        while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return reply.get();
    }

    QTemporaryDir folder;
    UserDefaults defaults;
    WorkspaceSessionStore sessions;
    std::unique_ptr<WorkspaceStore> store;
    std::unique_ptr<WorkspaceWindow> window;
    std::unique_ptr<AIChangeCenter> center;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    int renders = 0;
};

RunningApp& runningApp()
{
    static RunningApp* app = [] {
        auto* made = new RunningApp;
        releaseBeforeApplicationEnds([made] { delete made; });
        return made;
    }();
    return *app;
}

timespec modified(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double appMedian = 0;
double floorMedian = 0;

void BM_AppCheapRead(benchmark::State& state)
{
    RunningApp& app = runningApp();
    for (int i = 0; i < 5; ++i) // the index opens and the first grant is read
        app.read();
    const QString settings = app.defaults.filePath();
    const timespec before = modified(settings);
    const int rendersBefore = app.renders;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        const QuorvelMCPResponse reply = app.read();
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
        if (reply.isError) {
            static std::string why;
            why = "the read failed: " + QString::fromUtf8(reply.encoded()).left(300).toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    const timespec after = modified(settings);
    appMedian = median(samples);
    state.counters["p50_ms"] = appMedian;
    state.counters["settings_rewritten"] = (after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec) ? 1 : 0;
    state.counters["window_renders"] = app.renders - rendersBefore;
}

void BM_BridgeExchangeFloor(benchmark::State& state)
{
    QTemporaryDir folder;
    QuorvelMCPLocalBridge bridge(folder.filePath(QStringLiteral("echo.sock")));
    bridge.start([](const QuorvelMCPRequest&) {
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
    });
    const QString path = folder.filePath(QStringLiteral("echo.sock"));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(QuorvelMCPLocalBridge::call(cheapRead(), path, std::chrono::seconds(35)));
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
    }
    bridge.stop();
    floorMedian = median(samples);
    state.counters["p50_ms"] = floorMedian;
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.counters["app_over_exchange"] = appMedian / std::max(1e-6, floorMedian);
}

} // namespace

BENCHMARK(BM_AppCheapRead)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeExchangeFloor)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ratio)->Iterations(1);
