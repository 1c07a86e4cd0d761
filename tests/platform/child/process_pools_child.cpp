// Starts endless work on process pools, then ends the way its first argument
// says, and reports on standard output what the work saw:
//   "guard"  - main keeps ProcessPools::StopBeforeExit beside its application
//   "post"   - only the application object's end stops the pools
//   "atexit" - there is no application object at all
// The second argument is the port of a listener that never answers: one pool
// task fetches from it with limits far beyond any test's patience. Once the
// fetch is under way the child waits for a line on standard input, then ends.
#include "platform/http_client.h"
#include "platform/http_guard.h"
#include "platform/process_pools.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

using namespace quorvel;

namespace {

void say(const std::string& line)
{
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::atomic<int> runningTasks { 0 };

// Destroyed with the other static objects: by then no pool work may run.
struct StaticWitness {
    ~StaticWitness() { say(runningTasks.load() == 0 ? "statics: pools idle" : "statics: work still running"); }
};

struct RunningTask {
    RunningTask() { ++runningTasks; }
    ~RunningTask() { --runningTasks; }
};

void waitForStop()
{
    while (!ProcessPools::stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void startWork(quint16 port, std::latch& started)
{
    QThreadPool* dropped = ProcessPools::createPool({.name = QStringLiteral("child dropped"), .maxThreads = 1});
    QThreadPool* finished = ProcessPools::createPool(
        {.name = QStringLiteral("child finished"), .maxThreads = 1, .queued = ProcessPools::Queued::Finished});
    QThreadPool* fetches = ProcessPools::createPool({.name = QStringLiteral("child fetches"), .maxThreads = 1});

    dropped->start([&started] {
        const RunningTask running;
        started.count_down();
        waitForStop();
        say("slow task stopped");
    });
    dropped->start([] { say("dropped task ran"); });
    finished->start([&started] {
        const RunningTask running;
        started.count_down();
        waitForStop();
    });
    finished->start([] {
        const RunningTask running;
        say("queued task of the finishing pool ran");
    });
    fetches->start([port, &started] {
        const RunningTask running;
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(port));
        request.limit = 1024;
        request.idleLimit = std::chrono::hours(1);
        request.totalLimit = std::chrono::hours(1);
        started.count_down();
        try {
            HttpClient::get(request);
            say("fetch: answered");
        } catch (const HttpError& error) {
            say(error.kind() == HttpError::Kind::Cancelled ? "fetch: cancelled" : std::string("fetch: failed ") + error.what());
        }
    });
}

void waitForQuitLine()
{
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0 && !std::memchr(buffer, '\n', sizeof buffer)) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    static StaticWitness witness;
    const std::string mode = argv[1];
    const auto port = quint16(std::stoi(argv[2]));
    HttpGuard::admitForTesting(QStringLiteral("127.0.0.1"), port);
    // Three tasks count down, and the latch outlives them all.
    static std::latch started(3);

    std::optional<QCoreApplication> app;
    if (mode != "atexit")
        app.emplace(argc, argv);
    std::optional<ProcessPools::StopBeforeExit> stopPools;
    if (mode == "guard")
        stopPools.emplace();

    startWork(port, started);
    started.wait();
    say("work started");
    waitForQuitLine();
    return 0;
}
