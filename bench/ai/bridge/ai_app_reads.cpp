// A cheap AI read against the real application, beside its floors, in one
// run. The executable is started under the offscreen platform with a
// private data folder and a workspace of one project with four boards of ten
// notes each (made through its own bridge).
//
// Over the bare bridge: each read is one exchange with the application's
// bridge socket, as `quorvel --mcp` makes it (the bridge, the main thread,
// the workspace refresh, the grant and the read service). Its floor is one
// exchange over the same kind of bridge whose handler answers at once. A
// second pair does the same on a workspace whose boards are all empty. The
// counters say whether the reads rewrote the settings file.
//
// As an AI application sees it: the same read as a `tools/call` of MCP
// JSON-RPC written to the stdin of a real `quorvel --mcp` relay and read
// back from its stdout, once with the relay bridged to the running
// application and once bridged to `quorvel --mcp-test-host` serving the
// same workspace folder (the one bridge exchange of a headless host).
//
// Side by side: sixteen clients, each its own connection, reading 40 times
// at once against the application, beside one client alone; and one
// client's reads while another connection's collect waits on a site that
// accepts and never answers (inside a network namespace of the
// application's own), beside the same reads with nothing else running.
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
#include <unistd.h>

#include <thread>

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

// The same read from one client's own connection, as a relay sends all of
// its reads.
QuorvelMCPRequest cheapReadOf(const QString& connection)
{
    QuorvelMCPRequest read = cheapRead();
    read.connectionID = connection;
    return read;
}

// The address the isolated application sees as a public site; a listener
// there accepts connections and never answers.
const QString kStalledSite = QStringLiteral("https://203.0.113.10:8443/stalled.html");

QProcessEnvironment privateEnvironment(const QTemporaryDir& folder)
{
    QDir().mkpath(folder.filePath(QStringLiteral("Home")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), folder.filePath(QStringLiteral("Data")));
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("Home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("Home/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("Home/.cache")));
    return environment;
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The application with its own data folder, serving a workspace folder of
// its own: a new one it fills through its bridge, or one given.
class RunningApp {
public:
    // `isolated`: in a network namespace of its own holding only the
    // loopback device, with the stalled site's address on it and a
    // listener there that never answers.
    explicit RunningApp(bool withNotes, const QString& workspace = {}, bool isolated = false)
        : library(workspace.isEmpty() ? folder.filePath(QStringLiteral("Library")) : workspace)
    {
        QDir().mkpath(library);
        QProcessEnvironment environment = privateEnvironment(folder);
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), library);
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_BRIDGE"), socket());
        environment.insert(QStringLiteral("QUORVEL_SKIP_ONBOARDING"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (isolated) {
            const QString setUp = QStringLiteral(
                "ip link set lo up && ip addr add 203.0.113.10/32 dev lo && "
                "(python3 -c 'import socket,time\n"
                "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((\"203.0.113.10\", 8443)); s.listen(64)\n"
                "held=[]\n"
                "while True: held.append(s.accept())' &) && exec \"$0\"");
            app.start(QStringLiteral("unshare"), {QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"),
                                                  QStringLiteral("-c"), setUp, QStringLiteral(QUORVEL_EXECUTABLE)});
        } else {
            app.start(QStringLiteral(QUORVEL_EXECUTABLE), {});
        }
        app.waitForStarted();
        // A safety net against a hang, not a measurement.
        for (int i = 0; i < 600 && !QFile::exists(socket()) && app.state() == QProcess::Running; ++i)
            QThread::msleep(50);
        // The bridge listens before the window has attached its workspace;
        // until then it answers that AI access is off.
        for (int i = 0; i < 600; ++i) {
            try {
                if (!call(cheapRead()).isError)
                    break;
            } catch (const std::exception&) {
            }
            QThread::msleep(50);
        }
        for (int b = 0; b < 4 && workspace.isEmpty(); ++b) {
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

    ~RunningApp() { stopProcess(app); }

    QString socket() const { return folder.filePath(QStringLiteral("app.sock")); }
    QString settings() const { return folder.filePath(QStringLiteral("Data/Settings.conf")); }

    QuorvelMCPResponse call(const QuorvelMCPRequest& asked) const
    {
        return QuorvelMCPLocalBridge::call(asked, socket(), std::chrono::seconds(35));
    }

    QTemporaryDir folder;
    QString library;
    QProcess app;
};

// `quorvel --mcp-test-host` serving a workspace folder on a socket of its
// own.
class RunningTestHost {
public:
    explicit RunningTestHost(const QString& workspace)
    {
        host.setProcessEnvironment(privateEnvironment(folder));
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(QUORVEL_EXECUTABLE), {QStringLiteral("--mcp-test-host"), workspace, socket()});
        host.waitForStarted();
        // A safety net against a hang, not a measurement.
        for (int i = 0; i < 600 && !QFile::exists(socket()) && host.state() == QProcess::Running; ++i)
            QThread::msleep(50);
    }
    ~RunningTestHost() { stopProcess(host); }

    QString socket() const { return folder.filePath(QStringLiteral("host.sock")); }

    QTemporaryDir folder;
    QProcess host;
};

// A real `quorvel --mcp` relay bridged to a socket, driven over its stdin
// and stdout with MCP JSON-RPC, one message per line, as an AI application
// drives it.
class MCPRelay {
public:
    // A relay is one connection, whose temporary read contexts (one per
    // read) are capped; a relay is replaced before it reaches the cap.
    static constexpr int kReadsPerRelay = 100;

    explicit MCPRelay(const QString& socket)
    {
        relay.setProcessEnvironment(privateEnvironment(folder));
        relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay.start(QStringLiteral(QUORVEL_EXECUTABLE), {QStringLiteral("--mcp"), QStringLiteral("--bridge"), socket});
        relay.waitForStarted();
        exchange(QByteArrayLiteral(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                                   R"("capabilities":{},"clientInfo":{"name":"Bench","version":"1"}}})"));
        relay.write(QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"));
    }
    ~MCPRelay()
    {
        relay.closeWriteChannel();
        if (!relay.waitForFinished(10000))
            stopProcess(relay);
    }

    int reads() const { return serial; }

    // One cheap read; its reply line.
    QByteArray cheapRead()
    {
        const QByteArray id = QByteArray::number(++serial);
        return exchange(QByteArrayLiteral(R"({"jsonrpc":"2.0","id":)") + id
                        + QByteArrayLiteral(R"(,"method":"tools/call","params":{"name":"quorvel_resolve_reference_context",)"
                                            R"("arguments":{"scope_type":"workspace"}}})"));
    }

    // Writes one message and reads lines until the one that answers it.
    QByteArray exchange(const QByteArray& message)
    {
        relay.write(message + '\n');
        relay.waitForBytesWritten(-1);
        for (;;) {
            while (!relay.canReadLine()) {
                if (relay.state() != QProcess::Running || !relay.waitForReadyRead(60000))
                    return {};
            }
            const QByteArray line = relay.readLine();
            if (line.contains(R"("id":)"))
                return line;
        }
    }

    QTemporaryDir folder;
    QProcess relay;
    int serial = 0;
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

// The same read through a real relay, bridged to the running application
// and to the headless test host serving the application's own workspace
// folder, alternating read by read so that both see the same machine.
void BM_RelayCheapRead(benchmark::State& state)
{
    // Two copies of one workspace, made by the application and copied once
    // it has stopped, so that neither process opens the other's files.
    QTemporaryDir copies;
    const QString appCopy = copies.filePath(QStringLiteral("App"));
    const QString hostCopy = copies.filePath(QStringLiteral("Host"));
    {
        RunningApp maker(true);
        stopProcess(maker.app);
        for (const QString& copy : {appCopy, hostCopy}) {
            if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), maker.library, copy}) != 0) {
                state.SkipWithError("the workspace could not be copied");
                return;
            }
        }
    }
    RunningApp app(true, appCopy);
    RunningTestHost host(hostCopy);
    if (!QFile::exists(host.socket())) {
        state.SkipWithError("the test host did not start");
        return;
    }
    auto toApp = std::make_unique<MCPRelay>(app.socket());
    auto toHost = std::make_unique<MCPRelay>(host.socket());
    const Stamp before = stamp(app.settings());
    for (int i = 0; i < 10; ++i) { // both sides open their indexes
        toApp->cheapRead();
        toHost->cheapRead();
    }
    std::vector<double> appSamples;
    std::vector<double> hostSamples;
    const auto timed = [](MCPRelay& relay, std::vector<double>& samples) {
        const auto start = BenchClock::now();
        const QByteArray reply = relay.cheapRead();
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
        return reply.contains(R"(\"status\":\"ok\")") && !reply.contains(R"("isError":true)");
    };
    for (auto _ : state) {
        if (toApp->reads() >= MCPRelay::kReadsPerRelay) {
            state.PauseTiming();
            toApp = std::make_unique<MCPRelay>(app.socket());
            toHost = std::make_unique<MCPRelay>(host.socket());
            state.ResumeTiming();
        }
        if (!timed(*toApp, appSamples) || !timed(*toHost, hostSamples)) {
            state.SkipWithError("a read through the relay failed");
            break;
        }
    }
    medians["relay_app"] = median(appSamples);
    medians["relay_host"] = median(hostSamples);
    state.counters["app_p50_ms"] = medians["relay_app"];
    state.counters["host_p50_ms"] = medians["relay_host"];
    state.counters["settings_rewritten"] = stamp(app.settings()) == before ? 0 : 1;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(double(values.size()) * fraction))];
}

// `clients` connections reading `reads` times each, all at once; every
// read's time, and how many failed.
std::pair<std::vector<double>, int> readTogether(const RunningApp& app, int clients, int reads)
{
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const QString connection = QStringLiteral("client-%1-%2").arg(clients).arg(c);
            for (int i = 0; i < reads; ++i) {
                const auto start = BenchClock::now();
                bool ok = false;
                try {
                    ok = !app.call(cheapReadOf(connection)).isError;
                } catch (const std::exception&) {
                }
                times[size_t(c)].push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
                failed += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<double> all;
    for (const auto& one : times)
        all.insert(all.end(), one.begin(), one.end());
    return {all, failed.load()};
}

void BM_AppReadsOfSixteenClients(benchmark::State& state)
{
    RunningApp app(true);
    std::vector<double> alone;
    std::vector<double> crowd;
    int failed = 0;
    for (auto _ : state) {
        readTogether(app, 4, 10); // warm threads of both sides
        auto [one, oneFailed] = readTogether(app, 1, 40);
        auto [many, manyFailed] = readTogether(app, 16, 40);
        alone.insert(alone.end(), one.begin(), one.end());
        crowd.insert(crowd.end(), many.begin(), many.end());
        failed += oneFailed + manyFailed;
    }
    state.counters["alone_p50_ms"] = percentile(alone, 0.5);
    state.counters["alone_p90_ms"] = percentile(alone, 0.9);
    state.counters["sixteen_p50_ms"] = percentile(crowd, 0.5);
    state.counters["sixteen_p90_ms"] = percentile(crowd, 0.9);
    state.counters["sixteen_over_alone_p50"] = percentile(crowd, 0.5) / std::max(1e-6, percentile(alone, 0.5));
    state.counters["sixteen_over_alone_p90"] = percentile(crowd, 0.9) / std::max(1e-6, percentile(alone, 0.9));
    state.counters["failed"] = failed;
}

void BM_AppReadWhileAFetchStalls(benchmark::State& state)
{
    RunningApp app(true, {}, true);
    if (app.app.state() != QProcess::Running) {
        state.SkipWithError("the isolated application did not start");
        return;
    }
    const QString reader = QStringLiteral("reader");
    std::vector<double> idle;
    std::vector<double> stalled;
    bool pendingThroughout = true;
    int failed = 0;
    for (auto _ : state) {
        readTogether(app, 1, 20);
        auto [quiet, quietFailed] = readTogether(app, 1, 200);
        std::atomic<bool> collectDone = false;
        std::thread collect([&] {
            try {
                app.call(request(QStringLiteral("quorvel_collect_from_url"), JsonObject{{QStringLiteral("urls"), JsonArray{kStalledSite}}}));
            } catch (const std::exception&) {
            }
            collectDone = true;
        });
        QThread::msleep(200); // the collect is under way and its fetch waits
        auto [busy, busyFailed] = readTogether(app, 1, 200);
        pendingThroughout = pendingThroughout && !collectDone.load();
        idle.insert(idle.end(), quiet.begin(), quiet.end());
        stalled.insert(stalled.end(), busy.begin(), busy.end());
        failed += quietFailed + busyFailed;
        collect.join(); // the collect's own deadline ends it
    }
    state.counters["idle_p50_ms"] = percentile(idle, 0.5);
    state.counters["stalled_p50_ms"] = percentile(stalled, 0.5);
    state.counters["stalled_p90_ms"] = percentile(stalled, 0.9);
    state.counters["stalled_over_idle_p50"] = percentile(stalled, 0.5) / std::max(1e-6, percentile(idle, 0.5));
    state.counters["collect_pending_throughout"] = pendingThroughout ? 1 : 0;
    state.counters["failed"] = failed;
}

void BM_Ratios(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const double floor = std::max(1e-6, medians["floor"]);
    state.counters["app_over_exchange"] = medians["app"] / floor;
    state.counters["app_empty_over_exchange"] = medians["app_empty"] / floor;
    state.counters["relay_app_over_relay_host"] = medians["relay_app"] / std::max(1e-6, medians["relay_host"]);
}

} // namespace

BENCHMARK(BM_AppCheapRead)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppCheapReadEmptyBoards)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeExchangeFloor)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayCheapRead)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppReadsOfSixteenClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppReadWhileAFetchStalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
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
