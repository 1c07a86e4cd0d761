// A link card's whole preview (page, parse, image and icon through the guard)
// against bare libcurl fetching the same three files one after another.
#include "media/link_preview_service.h"
#include "support/test_http_server.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

namespace {

using quorvel::testing::TestHttpServer;

// Times a whole link preview fetched through the service against three plain curl GETs of the same
// page, image and icon, one after another. Both benchmarks talk to one local test server, which
// previewServer builds on its first call and keeps for the rest of the process. main creates the
// Qt application first, then lets the benchmark library read its flags from argv before the
// registered benchmarks run.
TestHttpServer& previewServer()
{
    static auto* shared = [] {
        // Static, so each PNG is made once and the handler can use both without capturing them.
        static const QByteArray image = quorvel::testing::pngBytes(1200, 630);
        static const QByteArray icon = quorvel::testing::pngBytes(32, 32);
        auto* made = new TestHttpServer([](const TestHttpServer::Request& request) {
            if (request.path == "/image.png")
                return TestHttpServer::text(200, image, "image/png");
            if (request.path == "/icon.png")
                return TestHttpServer::text(200, icon, "image/png");
            // Any path other than the two images gets the page, so /page.html needs no case of its
            // own.
            QByteArray page = "<html><head><title>Bench</title><meta property=og:image content=/image.png>"
                              "<link rel=icon href=/icon.png></head><body>";
            // The padding follows the head, so the title, image and icon tags come in the first
            // few hundred bytes of a page of about 60 KB.
            page += QByteArray(60000, 'x') + "</body></html>";
            return TestHttpServer::text(200, page);
        });
        made->admit();
        return made;
    }();
    return *shared;
}

size_t keepBody(char* data, size_t size, size_t count, void* context)
{
    static_cast<QByteArray*>(context)->append(data, qsizetype(size * count));
    // curl aborts the transfer if the callback returns anything but the number of bytes it was
    // given.
    return size * count;
}

void BM_PreviewThroughService(benchmark::State& state)
{
    const QUrl page = previewServer().url(QStringLiteral("/page.html"));
    for (auto _ : state)
        benchmark::DoNotOptimize(quorvel::LinkPreviewService::fetchUncached(page).imageData);
}

void BM_ThreeBareCurlGets(benchmark::State& state)
{
    const QStringList paths = { QStringLiteral("/page.html"), QStringLiteral("/image.png"), QStringLiteral("/icon.png") };
    for (auto _ : state) {
        for (const QString& path : paths) {
            // A new handle for each file means no connection is reused between the three GETs.
            std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
            const QByteArray address = previewServer().url(path).toEncoded();
            QByteArray body;
            curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keepBody);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
            curl_easy_perform(curl.get());
            benchmark::DoNotOptimize(body.size());
        }
    }
}

BENCHMARK(BM_PreviewThroughService)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeBareCurlGets)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
