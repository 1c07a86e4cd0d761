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
// at once against the application, beside one client alone, back to back
// and paced by a think time between reads as AI applications call; and one
// client's reads while another connection's collect waits on a site that
// accepts and never answers (inside a network namespace of the
// application's own), beside the same reads with nothing else running.
//
// Beside the wall times, the application's CPU time per read (user and
// system, from /proc), which a loaded machine does not inflate. Set
// QUORVEL_BENCH_EXECUTABLE to measure another build of the application.
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// The application measured: this build's, or another build given in
// QUORVEL_BENCH_EXECUTABLE (an earlier one, to compare with in the same
// conditions).
QString executable()
{
    const QString given = qEnvironmentVariable("QUORVEL_BENCH_EXECUTABLE");
    return given.isEmpty() ? QStringLiteral(QUORVEL_EXECUTABLE) : given;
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
            // The listener is the application's own child (the shell
            // becomes the application), holds none of this program's output
            // and ends when the application does: a listener left behind
            // would keep the output of whoever ran the benchmark open, and
            // the run would never be seen to end.
            const QString setUp = QStringLiteral(
                "ip link set lo up && ip addr add 203.0.113.10/32 dev lo && "
                "{ python3 -c 'import os,select,socket,sys\n"
                "app=os.getppid()\n"
                "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((\"203.0.113.10\", 8443)); s.listen(64)\n"
                "open(sys.argv[1], \"w\").write(str(os.getpid()))\n"
                "held=[]\n"
                "while os.getppid()==app:\n"
                "    if select.select([s],[],[],0.2)[0]: held.append(s.accept())' \"$1\" </dev/null >/dev/null 2>&1 & } && exec \"$0\"");
            app.start(QStringLiteral("unshare"), {QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"),
                                                  QStringLiteral("-c"), setUp, executable(), listenerPidFile()});
        } else {
            app.start(executable(), {});
        }
        app.waitForStarted();
        // A safety net against a hang, not a measurement.
        for (int i = 0; i < 600 && !QFile::exists(socket()) && app.state() == QProcess::Running; ++i)
            QThread::msleep(50);
        // The listener says it listens once it does: a fetch before then
        // would be refused at once instead of waiting.
        for (int i = 0; isolated && i < 600 && QFileInfo(listenerPidFile()).size() == 0 && app.state() == QProcess::Running; ++i)
            QThread::msleep(50);
        // The bridge listens before the window has attached its workspace;
        // until then it answers that AI access is off. A safety net against
        // a hang, bounded as a whole, not per try.
        for (const auto until = BenchClock::now() + std::chrono::seconds(60); BenchClock::now() < until;) {
            try {
                if (!call(cheapRead(), std::chrono::seconds(5)).isError)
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
    QString listenerPidFile() const { return folder.filePath(QStringLiteral("listener.pid")); }
    // Whether the stalled site's listener still runs after the application
    // stopped (it looks for its parent five times a second).
    bool listenerOutlivedTheApp()
    {
        stopProcess(app);
        QFile file(listenerPidFile());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
        for (int i = 0; i < 250 && pid > 0 && ::kill(pid, 0) == 0; ++i) // a safety net, not a measurement
            QThread::msleep(20);
        return pid > 0 && ::kill(pid, 0) == 0;
    }
    QString settings() const { return folder.filePath(QStringLiteral("Data/Settings.conf")); }

    QuorvelMCPResponse call(const QuorvelMCPRequest& asked, std::chrono::milliseconds timeout = std::chrono::seconds(35)) const
    {
        return QuorvelMCPLocalBridge::call(asked, socket(), timeout);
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
        host.start(executable(), {QStringLiteral("--mcp-test-host"), workspace, socket()});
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
        relay.start(executable(), {QStringLiteral("--mcp"), QStringLiteral("--bridge"), socket});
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

// The CPU time a process has used so far (user and system), in
// milliseconds: figures that a loaded machine does not inflate as it does
// wall times.
double processCPUms(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

double ownCPUms()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Context switches of this process so far, waits and preemptions together.
double ownSwitches()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw + usage.ru_nivcsw);
}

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
    const double appCPU = processCPUms(app.app.processId());
    const double ownCPU = ownCPUms();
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
    const double reads = double(std::max<size_t>(1, samples.size()));
    state.counters["app_cpu_ms_per_read"] = (processCPUms(app.app.processId()) - appCPU) / reads;
    state.counters["client_cpu_ms_per_read"] = (ownCPUms() - ownCPU) / reads;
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
    const double ownCPU = ownCPUms();
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(QuorvelMCPLocalBridge::call(cheapRead(), path, std::chrono::seconds(35)));
        samples.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
    }
    bridge.stop();
    medians["floor"] = median(samples);
    state.counters["p50_ms"] = medians["floor"];
    // Both sides of the exchange are this process here.
    state.counters["cpu_ms_per_exchange"] = (ownCPUms() - ownCPU) / double(std::max<size_t>(1, samples.size()));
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

// The machine's own floor for an exchange over a local socket: a server of
// a few lines with the bridge's framing (a 4-byte big-endian length, one
// request and one reply per connection) that answers a canned reply the
// moment the request is whole. It decodes nothing and checks nothing, so
// whatever the bridge costs beyond it is the bridge's. Either one thread
// waits on all connections with epoll, or each connection gets a thread of
// its own.
class SocketFloor {
public:
    enum class Kind { Epoll, ThreadPerConnection };

    SocketFloor(const QString& path, Kind kind)
        : reply_(frame(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false}.encoded()))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(std::min<qsizetype>(native.size(), sizeof address.sun_path - 1)));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (kind == Kind::Epoll ? SOCK_NONBLOCK : 0), 0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, QuorvelMCPLocalBridge::kBacklog);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        loop_ = kind == Kind::Epoll ? std::thread([this] { pollLoop(); }) : std::thread([this] { acceptLoop(); });
    }
    ~SocketFloor()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
        ::shutdown(listener_, SHUT_RDWR);
        loop_.join();
        std::unique_lock guard(lock_);
        idle_.wait(guard, [this] { return serving_ == 0; });
        ::close(listener_);
        ::close(stop_);
    }
    SocketFloor(const SocketFloor&) = delete;
    SocketFloor& operator=(const SocketFloor&) = delete;

private:
    static QByteArray frame(const QByteArray& body)
    {
        const auto length = quint32(body.size());
        QByteArray framed;
        framed.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
        return framed + body;
    }

    void send(int fd) const { [[maybe_unused]] const ssize_t sent = ::send(fd, reply_.constData(), size_t(reply_.size()), MSG_NOSIGNAL); }

    void pollLoop()
    {
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener_;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, listener_, &event);
        event.data.fd = stop_;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, stop_, &event);
        std::map<int, QByteArray> received;
        epoll_event ready[64];
        for (;;) {
            const int count = ::epoll_wait(poller, ready, 64, -1);
            for (int i = 0; i < count; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == stop_) {
                    for (const auto& [open, bytes] : received)
                        ::close(open);
                    ::close(poller);
                    return;
                }
                if (fd == listener_) {
                    for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                        event.data.fd = connection;
                        ::epoll_ctl(poller, EPOLL_CTL_ADD, connection, &event);
                        received[connection];
                    }
                    continue;
                }
                QByteArray& bytes = received[fd];
                char buffer[4096];
                ssize_t got = 0;
                while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    bytes.append(buffer, got);
                const bool whole = bytes.size() >= 4 && bytes.size() >= 4 + qsizetype(frameLength(bytes));
                if (whole)
                    send(fd);
                if (whole || got == 0) {
                    ::close(fd); // closing also takes it out of the epoll set
                    received.erase(fd);
                }
            }
        }
    }

    static quint32 frameLength(const QByteArray& bytes)
    {
        const auto* prefix = reinterpret_cast<const unsigned char*>(bytes.constData());
        return (quint32(prefix[0]) << 24) | (quint32(prefix[1]) << 16) | (quint32(prefix[2]) << 8) | prefix[3];
    }

    void acceptLoop()
    {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return; // shut down
            {
                std::lock_guard guard(lock_);
                ++serving_;
            }
            std::thread([this, connection] {
                try {
                    QuorvelMCPLocalBridge::readFrame(connection, QuorvelMCPLocalBridge::kRequestBudget);
                    send(connection);
                } catch (const std::exception&) {
                }
                ::close(connection);
                std::lock_guard guard(lock_);
                if (--serving_ == 0)
                    idle_.notify_all();
            }).detach();
        }
    }

    const QByteArray reply_;
    int listener_ = -1;
    int stop_ = -1;
    std::thread loop_;
    std::mutex lock_;
    std::condition_variable idle_;
    int serving_ = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(double(values.size()) * fraction))];
}

// The pause an AI application takes between two reads of its own (reading
// the last reply, deciding the next call): 2 to 5 ms, uniformly jittered.
struct ThinkTime {
    std::chrono::microseconds least{2000};
    std::chrono::microseconds most{5000};
};

// `clients` connections reading `reads` times each, all at once, each
// back to back or with a think time between its reads; every read's time,
// and how many failed.
std::pair<std::vector<double>, int> readTogether(const QString& socket, int clients, int reads,
                                                 std::optional<ThinkTime> think = std::nullopt)
{
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const QString connection = QStringLiteral("client-%1-%2").arg(clients).arg(c);
            // Each client its own fixed sequence of pauses.
            std::mt19937 random(static_cast<unsigned>(c + 1));
            for (int i = 0; i < reads; ++i) {
                if (think && i > 0) {
                    std::uniform_int_distribution<long long> pause(think->least.count(), think->most.count());
                    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                }
                const auto start = BenchClock::now();
                bool ok = false;
                try {
                    ok = !QuorvelMCPLocalBridge::call(cheapReadOf(connection), socket, std::chrono::seconds(10)).isError;
                } catch (const std::exception&) {
                    // No reply at all: the rest would wait as long, so the
                    // run reports the failure instead of sitting it out.
                    failed += reads - i;
                    return;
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

std::pair<std::vector<double>, int> readTogether(const RunningApp& app, int clients, int reads)
{
    return readTogether(app.socket(), clients, reads);
}

// One server's figures for one client reading alone and sixteen at once.
struct Crowd {
    std::vector<double> alone;
    std::vector<double> sixteen;
    // Both sides of every exchange: this process's CPU (the clients, and
    // the server when it runs here) and the application's.
    double aloneCPU = 0;
    double sixteenCPU = 0;
    // This process's context switches while sixteen clients read.
    double sixteenSwitches = 0;
    int failed = 0;

    // One client's 40 reads, then sixteen clients' 40 reads each, after a
    // few to warm the threads of both sides; back to back, or paced by a
    // think time. `server` is the process serving the socket when it is not
    // this one.
    void run(const QString& socket, qint64 server = 0, std::optional<ThinkTime> think = std::nullopt)
    {
        const auto cpu = [server] { return ownCPUms() + (server > 0 ? processCPUms(server) : 0); };
        readTogether(socket, 4, 10);
        const double start = cpu();
        auto [one, oneFailed] = readTogether(socket, 1, 40, think);
        const double between = cpu();
        const double switches = ownSwitches();
        auto [many, manyFailed] = readTogether(socket, 16, 40, think);
        sixteenSwitches += ownSwitches() - switches;
        aloneCPU += between - start;
        sixteenCPU += cpu() - between;
        alone.insert(alone.end(), one.begin(), one.end());
        sixteen.insert(sixteen.end(), many.begin(), many.end());
        failed += oneFailed + manyFailed;
    }

    double p50() const { return percentile(sixteen, 0.5); }

    void report(benchmark::State& state, const std::string& name, double cores) const
    {
        const auto per = [](double cpu, const std::vector<double>& reads) { return cpu / double(std::max<size_t>(1, reads.size())); };
        state.counters[name + "_alone_p50_ms"] = percentile(alone, 0.5);
        state.counters[name + "_sixteen_p50_ms"] = percentile(sixteen, 0.5);
        state.counters[name + "_sixteen_p90_ms"] = percentile(sixteen, 0.9);
        state.counters[name + "_sixteen_over_alone_p50"] = percentile(sixteen, 0.5) / std::max(1e-6, percentile(alone, 0.5));
        state.counters[name + "_sixteen_over_alone_p90"] = percentile(sixteen, 0.9) / std::max(1e-6, percentile(alone, 0.9));
        state.counters[name + "_alone_cpu_ms"] = per(aloneCPU, alone);
        state.counters[name + "_sixteen_cpu_ms"] = per(sixteenCPU, sixteen);
        state.counters[name + "_sixteen_switches"] = per(sixteenSwitches, sixteen);
        // What the cores allow at best: sixteen exchanges in flight share
        // them, so each waits for the CPU time of the others before it. A
        // p50 near this bound is held by the machine, not by a queue or a
        // lock.
        state.counters[name + "_sixteen_cpu_bound_ms"] = per(sixteenCPU, sixteen) * 16.0 / cores;
    }
};

// The same sixteen clients against the application, against a bare bridge
// whose handler answers at once, and against the socket floors, round by
// round so that all see the same machine. Beside them, the application and
// the bare bridge paced as AI applications call: each client thinks 2 to
// 5 ms (uniformly jittered) between its reads, sixteen at once beside one
// alone paced the same.
void BM_AppReadsOfSixteenClients(benchmark::State& state)
{
    RunningApp app(true);
    QTemporaryDir folder;
    const QString bridgePath = folder.filePath(QStringLiteral("bridge.sock"));
    QuorvelMCPLocalBridge bridge(bridgePath);
    bridge.start([](const QuorvelMCPRequest&) {
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
    });
    const QString epollPath = folder.filePath(QStringLiteral("epoll.sock"));
    const QString threadsPath = folder.filePath(QStringLiteral("threads.sock"));
    SocketFloor epoll(epollPath, SocketFloor::Kind::Epoll);
    SocketFloor threads(threadsPath, SocketFloor::Kind::ThreadPerConnection);
    Crowd atEpoll;
    Crowd atThreads;
    Crowd atBridge;
    Crowd atApp;
    Crowd atBridgePaced;
    Crowd atAppPaced;
    const int rounds = 5;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            atEpoll.run(epollPath);
            atThreads.run(threadsPath);
            atBridge.run(bridgePath);
            atApp.run(app.socket(), app.app.processId());
            atBridgePaced.run(bridgePath, 0, ThinkTime{});
            atAppPaced.run(app.socket(), app.app.processId(), ThinkTime{});
        }
    }
    bridge.stop();
    // The cores this run may use (fewer when pinned with taskset).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const double cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? double(std::max(1, CPU_COUNT(&allowed)))
                                                                               : double(std::max(1u, std::thread::hardware_concurrency()));
    state.counters["cores"] = cores;
    atEpoll.report(state, "epoll_floor", cores);
    atThreads.report(state, "thread_floor", cores);
    atBridge.report(state, "bridge", cores);
    atApp.report(state, "app", cores);
    atBridgePaced.report(state, "bridge_paced", cores);
    atAppPaced.report(state, "app_paced", cores);
    state.counters["app_paced_sixteen_over_bridge_paced_p50"] = atAppPaced.p50() / std::max(1e-6, atBridgePaced.p50());
    const double floor = std::max(1e-6, std::min(atEpoll.p50(), atThreads.p50()));
    state.counters["bridge_sixteen_over_floor_p50"] = atBridge.p50() / floor;
    state.counters["app_sixteen_over_floor_p50"] = atApp.p50() / floor;
    state.counters["app_sixteen_over_bridge_p50"] = atApp.p50() / std::max(1e-6, atBridge.p50());
    state.counters["failed"] = atEpoll.failed + atThreads.failed + atBridge.failed + atApp.failed + atBridgePaced.failed + atAppPaced.failed;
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
    state.counters["listener_left_running"] = app.listenerOutlivedTheApp() ? 1 : 0;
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

BENCHMARK(BM_AppCheapRead)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppCheapReadEmptyBoards)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeExchangeFloor)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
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
