// The guarded web layer against bare libcurl on the same local HTTPS server.
#include "platform/http_client.h"
#include "support/test_http_server.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

namespace {

using quorvel::testing::TestHttpServer;

// Made at the first call, which comes from a benchmark's setup and so after main() has created the
// application object. Both benchmarks share it, and it is never deleted, so no destructor runs at
// exit.
TestHttpServer& server()
{
    static auto* shared = [] {
        auto* made = new TestHttpServer(
            [](const TestHttpServer::Request& request) {
                // The path names the body's size: "/102400" gives 102,400 bytes of 'x'. A path
                // that is not a number gives an empty body, as toInt() then returns 0.
                return TestHttpServer::text(200, QByteArray(request.path.mid(1).toInt(), 'x'), "text/plain");
            },
            true);
        made->admit();
        return made;
    }();
    return *shared;
}

// libcurl takes any return value other than the number of bytes it passed as a write error and
// ends the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* context)
{
    static_cast<QByteArray*>(context)->append(data, qsizetype(size * count));
    return size * count;
}

void BM_GuardedLayer(benchmark::State& state)
{
    quorvel::HttpRequest request;
    request.url = server().url(QStringLiteral("/%1").arg(state.range(0)));
    // 4 MiB, above the largest body asked for (2 MiB).
    request.limit = 4 << 20;
    request.caBundle = server().caFile();
    for (auto _ : state) {
        const quorvel::HttpResponse response = quorvel::HttpClient::get(request);
        benchmark::DoNotOptimize(response.body.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareCurl(benchmark::State& state)
{
    const QByteArray address = server().url(QStringLiteral("/%1").arg(state.range(0))).toEncoded();
    const QByteArray ca = server().caFile().toLocal8Bit();
    for (auto _ : state) {
        // A new handle for each iteration starts with no open connection, so every transfer pays
        // for its own connection and TLS handshake.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        // The floor collects into a buffer already the body's size, as the
        // guarded layer does once it has read Content-Length: growing a
        // buffer chunk by chunk is not what is being compared.
        QByteArray body;
        body.reserve(qsizetype(state.range(0)));
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
        // curl_easy_setopt does not check this pointer's type; it must be the QByteArray that
        // collectBody casts it back to.
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(curl.get());
        benchmark::DoNotOptimize(body.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_GuardedLayer)->Arg(100 * 1024)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurl)->Arg(100 * 1024)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Written out instead of BENCHMARK_MAIN so that the application object exists before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
