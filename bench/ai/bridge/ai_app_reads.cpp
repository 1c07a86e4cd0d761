// A cheap AI read against the real application, beside its physical floor,
// in one run. The executable is started under the offscreen platform with a
// private data folder and a workspace of one project with four boards of ten
// notes each (made through its own bridge); each read is one exchange with
// its bridge socket, as `quorvel --mcp` makes it (the bridge, the main
// thread, the workspace refresh, the grant and the read service). The floor
// is one exchange over the same kind of bridge whose handler answers at
// once. A second pair does the same on a workspace whose boards are all
// empty. The counters say whether the reads rewrote the settings file.
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace quorvel;
using BenchClock = std::chrono::steady_clock;

QuorvelMCPRequest request(const QString& name, JsonObject arguments)
{
    static std::atomic<int> serial = 0;
    // A connection of its own per read keeps the per-connection budget of
    // read contexts out of the measurement.
    return QuorvelMCPRequest{name, std::move(arguments), QStringLiteral("bench-%1").arg(serial++), QStringLiteral("Bench"), std::nullopt};
}

QuorvelMCPRequest cheapRead()
{
    return request(QStringLiteral("quorvel_resolve_reference_context"), JsonObject{{QStringLiteral("scope_type"), QStringLiteral("workspace")}});
}

// The application with its own data folder and workspace.
class RunningApp {
public:
    explicit RunningApp(bool withNotes)
    {
        QDir().mkpath(folder.filePath(QStringLiteral("Library")));
        QDir().mkpath(folder.filePath(QStringLiteral("Home")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), folder.filePath(QStringLiteral("Data")));
        environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("Home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("Home/.config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("Home/.cache")));
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), folder.filePath(QStringLiteral("Library")));
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_BRIDGE"), socket());
        environment.insert(QStringLiteral("QUORVEL_SKIP_ONBOARDING"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUORVEL_EXECUTABLE), {});
        app.waitForStarted();
        // A safety net against a hang, not a measurement.
        for (int i = 0; i < 600 && !QFile::exists(socket()) && app.state() == QProcess::Running; ++i)
            QThread::msleep(50);
        // The bridge listens before the window has attached its workspace;
        // until then it answers that AI access is off.
        for (int i = 0; i < 600; ++i) {
            try {
                call(cheapRead());
                break;
            } catch (const std::exception&) {
                QThread::msleep(50);
            }
        }
        for (int b = 0; b < 4; ++b) {
            const QString title = QStringLiteral("Board %1").arg(b);
            call(request(QStringLiteral("quorvel_create_board"), JsonObject{{QStringLiteral("title"), title},
                                                                             {QStringLiteral("project_name"), QStringLiteral("Studio")},
                                                                             {QStringLiteral("create_project"), true},
                                                                             {QStringLiteral("request_key"), QStringLiteral("c%1").arg(b)}}));
            if (!withNotes)
                continue;
            JsonArray items;
            for (int n = 0; n < 10; ++n)
                items.emplace_back(JsonObject{{QStringLiteral("note_text"), QStringLiteral("warm paper note %1 of %2").arg(n).arg(title)},
                                              {QStringLiteral("section"), QStringLiteral("Notes")}});
            call(request(QStringLiteral("quorvel_add_references"), JsonObject{{QStringLiteral("board_id"), title},
                                                                               {QStringLiteral("items"), items},
                                                                               {QStringLiteral("request_key"), QStringLiteral("a%1").arg(b)}}));
        }
        for (int i = 0; i < 5; ++i) // the index opens and the grant is read
            call(cheapRead());
    }

    ~RunningApp()
    {
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    }

    QString socket() const { return folder.filePath(QStringLiteral("app.sock")); }
    QString settings() const { return folder.filePath(QStringLiteral("Data/Settings.conf")); }

    QuorvelMCPResponse call(const QuorvelMCPRequest& asked) const
    {
        return QuorvelMCPLocalBridge::call(asked, socket(), std::chrono::seconds(35));
    }

    QTemporaryDir folder;
    QProcess app;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::map<std::string, double> medians;

struct Stamp {
    ino_t inode = 0;
    timespec modified {};
    bool operator==(const Stamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

Stamp stamp(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return Stamp{info.st_ino, info.st_mtim};
}

void appReads(benchmark::State& state, bool withNotes, const std::string& name)
{
    RunningApp app(withNotes);
    const Stamp before = stamp(app.settings());
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        const QuorvelMCPResponse reply = app.call(cheapRead());
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
        if (reply.isError) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    medians[name] = median(samples);
    state.counters["p50_ms"] = medians[name];
    state.counters["settings_rewritten"] = stamp(app.settings()) == before ? 0 : 1;
}

void BM_AppCheapRead(benchmark::State& state)
{
    appReads(state, true, "app");
}

void BM_AppCheapReadEmptyBoards(benchmark::State& state)
{
    appReads(state, false, "app_empty");
}

void BM_BridgeExchangeFloor(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("echo.sock"));
    QuorvelMCPLocalBridge bridge(path);
    bridge.start([](const QuorvelMCPRequest&) {
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
    });
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(QuorvelMCPLocalBridge::call(cheapRead(), path, std::chrono::seconds(35)));
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
    }
    bridge.stop();
    medians["floor"] = median(samples);
    state.counters["p50_ms"] = medians["floor"];
}

void BM_Ratios(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const double floor = std::max(1e-6, medians["floor"]);
    state.counters["app_over_exchange"] = medians["app"] / floor;
    state.counters["app_empty_over_exchange"] = medians["app_empty"] / floor;
}

} // namespace

BENCHMARK(BM_AppCheapRead)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppCheapReadEmptyBoards)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeExchangeFloor)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ratios)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
