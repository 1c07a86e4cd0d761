// One collection of 10 pages with 12 images each (800 × 600 PNG) through
// the candidate extractor and the public-web fetcher, beside bare libcurl
// fetching the same 130 files over TLS with 10 threads and nothing else
// (the transfer floor). Runs in a network namespace of its own, since the
// fetcher reaches only public addresses; reports the peak RSS.
#include "ai/collect/candidate_extractor.h"
#include "ai/collect/remote_fetcher.h"
#include "platform/clock.h"
#include "support/test_http_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using quorvel::testing::TestHttpServer;

// A local HTTPS site of generated pages and pictures is served from memory and downloaded in two
// ways, each with one thread per page. Site fills its table of paths first and then starts the
// server that answers from it; site() shares that one instance between both benchmarks. The
// collecting run goes through the extractor and a fetcher whose resolver points at the local
// address, while the bare run asks libcurl for the page and its pictures in turn. main first
// starts the program again in a separate network namespace, where that address exists, and the
// benchmarks run in that second process.
constexpr int kPages = 10;
constexpr int kImagesPerPage = 12;
const QString kAddress = QStringLiteral("203.0.113.10");

// The same seed gives the same picture, so the served files do not change from run to run. Six
// columns of 134 make 804 and five rows of 120 make 600, so the blocks cover all of the 800 × 600
// image, which starts out uninitialised; the extra 4 pixels are clipped.
QByteArray imageBytes(quint32 seed)
{
    QImage image(800, 600, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QPainter painter(&image);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 6; ++column)
            painter.fillRect(column * 134, row * 120, 134, 120, QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    }
    // Painting has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Maps a request path to its body and content type. The server's handler captures this, so a Site
// must stay at one address while the server runs.
struct Site {
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> files;
    std::unique_ptr<TestHttpServer> server;

    Site()
    {
        for (int page = 0; page < kPages; ++page) {
            QByteArray html = "<html><head><title>Page " + QByteArray::number(page) + "</title></head><body>";
            for (int i = 0; i < kImagesPerPage; ++i) {
                const QByteArray path = "/img/" + QByteArray::number(page) + "-" + QByteArray::number(i) + ".png";
                // Seeds stay distinct because i is below 100: page 3, image 4 gives 305.
                files.insert(path, { imageBytes(quint32(page * 100 + i + 1)), "image/png" });
                html += "<img src=\"" + path + "\">";
            }
            files.insert("/page/" + QByteArray::number(page), { html + "</body></html>", "text/html" });
        }
        // Started after the table is complete; from here on the handler just reads it, and answers
        // an unknown path with 404.
        server = std::make_unique<TestHttpServer>(
            [this](const TestHttpServer::Request& request) {
                const auto found = files.constFind(request.path);
                return found == files.constEnd() ? TestHttpServer::text(404, "") : TestHttpServer::text(200, found->first, found->second);
            },
            true, kAddress, QStringList { QStringLiteral("site.test") });
    }
};

Site& site()
{
    // Built on the first call and never deleted, so the server lasts until the process ends. Both
    // benchmarks call site() before their timed loop, which keeps the picture encoding out of the
    // results.
    static Site* shared = new Site;
    return *shared;
}

void BM_CollectTenPages(benchmark::State& state)
{
    quorvel::RemoteFetcher::Options options;
    options.caBundle = site().server->caFile();
    // Any host name resolves to the local address, so site.test needs no DNS.
    options.resolver = [](const QString&) { return QStringList { kAddress }; };
    const quorvel::RemoteFetcher fetcher(options);
    int candidates = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int> found { 0 };
        // One deadline, 25 seconds ahead, is shared by the ten threads of this iteration.
        const double deadline = fetcher.clock().monotonicSeconds() + 25;
        for (int page = 0; page < kPages; ++page) {
            // The page number is captured by value because the loop changes it while threads run;
            // the rest is captured by reference, which holds because the threads are joined before
            // the iteration ends.
            threads.emplace_back([&, page] {
                const QUrl url = site().server->urlAt(QStringLiteral("site.test"), QStringLiteral("/page/%1").arg(page));
                found += int(quorvel::CandidateExtractor::collect(url, fetcher, kImagesPerPage, 320, deadline).size());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Read after the joins, so the sum is complete. The counter reports the last iteration,
        // not a total over them.
        candidates = found;
    }
    state.counters["candidates"] = candidates;
}

size_t collectBody(char* data, size_t size, size_t count, void* context)
{
    // libcurl may deliver a body in several pieces, so each is appended. Returning a number other
    // than size * count would make libcurl abort the transfer.
    static_cast<QByteArray*>(context)->append(data, qsizetype(size * count));
    return size * count;
}

QByteArray bareGet(const QByteArray& address, const QByteArray& ca)
{
    // A fresh handle per file means no connection is reused: the 13 files of a page cost 13 TLS
    // handshakes.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    QByteArray body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl.get());
    return body;
}

void BM_BareCurlSameFiles(benchmark::State& state)
{
    const QByteArray ca = site().server->caFile().toLocal8Bit();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int page = 0; page < kPages; ++page) {
            threads.emplace_back([&, page] {
                bareGet(site().server->url(QStringLiteral("/page/%1").arg(page)).toEncoded(), ca);
                for (int i = 0; i < kImagesPerPage; ++i)
                    benchmark::DoNotOptimize(bareGet(site().server->url(QStringLiteral("/img/%1-%2.png").arg(page).arg(i)).toEncoded(), ca).size());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
}

// The work happens in other threads, so wall time is measured; the main thread's CPU time would
// miss most of it.
BENCHMARK(BM_CollectTenPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareCurlSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The variable is set before the restart and inherited by the child, which then skips this
    // block; without it the program would restart itself endlessly.
    if (qEnvironmentVariable("QUORVEL_BENCH_ISOLATED_NETWORK") != u"1") {
        // Again, inside a network namespace holding only loopback and the
        // documentation address.
        qputenv("QUORVEL_BENCH_ISOLATED_NETWORK", "1");
        // The -r option maps the user to root inside the new namespace, which the ip commands
        // need. After sh -c and its script, the next argument becomes $0 and the others $@, so
        // exec runs this same program with its original arguments, spaces intact.
        QStringList arguments { QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("ip link set lo up && ip addr add %1/32 dev lo && exec \"$0\" \"$@\"").arg(kAddress),
                                QString::fromLocal8Bit(argv[0]) };
        for (int i = 1; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("unshare"), arguments);
        // Waits without a limit, since the default of 30 seconds could cut the benchmarks short.
        child.waitForFinished(-1);
        return child.exitCode();
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 204800 prints as 200 MiB. It is the peak of the whole
    // process, across the benchmarks that ran.
    std::printf("peak RSS: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
