// The embedded player's page load, cold (module, engine and first page) and
// warm (a new player with a fresh private profile each time), beside the
// floor: a bare web view on the engine's default profile loading the same
// local page. Memory: the resident size of this process and its engine
// processes before a player, while it is live, and after its tear-down.
#include "ui/video/embedded_web_view_loader.h"
#include "ui/video/youtube_web_player.h"
#include "media/youtube_embed_origin.h"
#include "media/youtube_player_coordinator.h"
#include "support/test_http_server.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

void webPlayerBenchEnvironment()
{
    static const bool done = [] {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Served over TLS like the real embed, from the test server's own
        // certificate authority.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-software-rasterizer --ignore-certificate-errors");
        qputenv("QT_QUICK_BACKEND", "software");
        EmbeddedWebViewLoader::setDirectory(QStringLiteral(QUORVEL_WEB_PLAYER_DIR));
        return true;
    }();
    (void)done;
}

TestHttpServer& webPlayerBenchServer()
{
    static TestHttpServer server([](const TestHttpServer::Request&) {
        return TestHttpServer::text(200, "<html><body><h1>embed</h1><p>A stand-in page.</p></body></html>");
    }, true);
    return server;
}

bool webPlayerBenchWait(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Resident kilobytes of this process and every process below it.
double webPlayerBenchResidentKB()
{
    QHash<QString, QString> parents;
    QHash<QString, double> resident;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parents.insert(pid, QString::fromLatin1(line.mid(5).trimmed()));
            else if (line.startsWith("VmRSS:"))
                resident.insert(pid, line.mid(6).trimmed().split(' ').front().toDouble());
        }
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    double total = 0;
    for (auto it = resident.cbegin(); it != resident.cend(); ++it) {
        QString pid = it.key();
        for (int depth = 0; depth < 8 && !pid.isEmpty(); ++depth) {
            if (pid == self) {
                total += it.value();
                break;
            }
            pid = parents.value(pid);
        }
    }
    return total;
}

struct WebPlayerBenchHost {
    QWidget window;
    YouTubePlayerCoordinator slot;
    QUuid owner = QUuid::createUuid();
    WebPlayerBenchHost()
    {
        window.resize(480, 320);
        window.show();
        YouTubeEmbedOrigin::setForTesting(webPlayerBenchServer().url().adjusted(QUrl::RemovePath));
    }
};

// One player from its creation to its page's finish; false on a failure.
bool webPlayerBenchLoadOnce(WebPlayerBenchHost& host)
{
    int loaded = 0;
    int failed = 0;
    host.slot.activate(host.owner);
    YouTubeWebPlayer player(YouTubeVideo { QStringLiteral("benchbench1"), 0 }, host.owner, host.slot,
        EmbeddedWebViewLoader::factory(), Clock::system(), &host.window,
        { [&] { ++loaded; }, [&] { ++failed; } });
    player.widget()->setGeometry(0, 0, 400, 300);
    player.widget()->show();
    const bool ok = webPlayerBenchWait([&] { return loaded + failed > 0; }) && failed == 0;
    host.slot.release(host.owner);
    return ok;
}

void BM_WebPlayerColdLoad(benchmark::State& state)
{
    webPlayerBenchEnvironment();
    WebPlayerBenchHost host;
    for (auto _ : state) {
        if (!webPlayerBenchLoadOnce(host))
            state.SkipWithError("the player failed");
    }
}
// Once, first in the run: it pays for the module and the engine's start.
BENCHMARK(BM_WebPlayerColdLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebPlayerWarmLoad(benchmark::State& state)
{
    webPlayerBenchEnvironment();
    WebPlayerBenchHost host;
    for (auto _ : state) {
        if (!webPlayerBenchLoadOnce(host))
            state.SkipWithError("the player failed");
    }
}
BENCHMARK(BM_WebPlayerWarmLoad)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the engine's own view on its default profile, no policy, no
// interceptor, no private profile per load.
void BM_BareWebViewLoad(benchmark::State& state)
{
    webPlayerBenchEnvironment();
    WebPlayerBenchHost host;
    const QUrl url = webPlayerBenchServer().url(QStringLiteral("/embed/benchbench1"));
    for (auto _ : state) {
        bool done = false;
        QWebEngineView view(&host.window);
        QObject::connect(&view, &QWebEngineView::loadFinished, [&] { done = true; });
        view.setGeometry(0, 0, 400, 300);
        view.show();
        view.load(url);
        if (!webPlayerBenchWait([&] { return done; }))
            state.SkipWithError("the page did not load");
    }
}
BENCHMARK(BM_BareWebViewLoad)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebPlayerMemory(benchmark::State& state)
{
    webPlayerBenchEnvironment();
    WebPlayerBenchHost host;
    for (auto _ : state) {
        const double before = webPlayerBenchResidentKB();
        int loaded = 0;
        host.slot.activate(host.owner);
        auto player = std::make_unique<YouTubeWebPlayer>(YouTubeVideo { QStringLiteral("benchbench1"), 0 },
            host.owner, host.slot, EmbeddedWebViewLoader::factory(), Clock::system(), &host.window,
            YouTubeWebPlayer::Actions { [&] { ++loaded; }, [] {} });
        player->widget()->setGeometry(0, 0, 400, 300);
        player->widget()->show();
        if (!webPlayerBenchWait([&] { return loaded > 0; }))
            state.SkipWithError("the player failed");
        const double live = webPlayerBenchResidentKB();
        host.slot.release(host.owner);
        player.reset();
        // Give the engine the time to end the page's renderer.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const double after = webPlayerBenchResidentKB();
        state.counters["before_MB"] = before / 1024;
        state.counters["live_MB"] = live / 1024;
        state.counters["after_teardown_MB"] = after / 1024;
        state.counters["per_player_MB"] = (live - before) / 1024;
    }
}
BENCHMARK(BM_WebPlayerMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
