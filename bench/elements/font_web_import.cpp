// A 64-file family import from the local HTTPS server (download, parse and
// merge) against `curl --parallel --parallel-max 4` fetching the same files.
#include "elements/font_fetch.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using quorvel::testing::TestHttpServer;

// The requests carry this name and not the server's own address, so it has to be the same in the
// font service hosts, in the curl addresses and in each resolvePin call that maps it to the local
// server.
const QString kWebImportHost = QStringLiteral("test.example");
constexpr int kWebImportFiles = 64;

struct WebImportSetup {
    TestHttpServer server;
    QTemporaryDir folder;
    QString catalogue;
    QStringList paths;

    // The handler holds its own copy of the font bytes, as it answers requests long after the
    // constructor's argument may be gone. Every path that does not end in .txt gets these same
    // bytes.
    explicit WebImportSetup(const QByteArray& font)
        : server(
              [font](const TestHttpServer::Request& request) {
                  if (request.path.endsWith(".txt"))
                      return TestHttpServer::text(200, "licence", "text/plain");
                  return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, font};
              },
              true)
    {
        server.admit();
        // 63 fonts, F0.ttf to F62.ttf, and the licence below make the 64 files.
        for (int i = 0; i < kWebImportFiles - 1; ++i)
            paths.append(QStringLiteral("ofl/fam/F%1.ttf").arg(i));
        paths.append(QStringLiteral("ofl/fam/OFL.txt"));
        QJsonObject families;
        families.insert(QStringLiteral("fam"), QJsonArray::fromStringList(paths));
        catalogue = folder.filePath(QStringLiteral("google-fonts.json"));
        QFile file(catalogue);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("revision"), QStringLiteral("main")},
                                                 {QStringLiteral("families"), families}})
                           .toJson());
        // The hosts and the network settings are set through static calls, so they hold for the
        // importer without being passed to it.
        quorvel::FontServiceHosts hosts;
        hosts.catalogueRawFiles = server.urlAt(kWebImportHost, QStringLiteral("/google/fonts/")).toString();
        hosts.catalogueFile = catalogue;
        quorvel::FontServiceHosts::setForTesting(hosts);
        quorvel::FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(kWebImportHost)});
    }
};

WebImportSetup& webImportSetup()
{
    // Built on first use, which must come after main has made the QCoreApplication, and never
    // deleted, so no destructor of it runs after that application has gone.
    static auto* shared = [] {
        QFile font(QStringLiteral("/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf"));
        font.open(QIODevice::ReadOnly);
        return new WebImportSetup(font.readAll());
    }();
    return *shared;
}

void BM_FamilyImport(benchmark::State& state)
{
    // Called for its side effects alone: it has to point the font service at the local server
    // before the first load.
    webImportSetup();
    const QUrl page(QStringLiteral("https://fonts.google.com/specimen/Fam"));
    for (auto _ : state) {
        const quorvel::FontElementData record = quorvel::FontImporter::load(page);
        benchmark::DoNotOptimize(record.faces.size());
    }
}

void BM_CurlParallelFour(benchmark::State& state)
{
    WebImportSetup& setup = webImportSetup();
    // With --fail an HTTP error gives a non-zero exit code, which the check in the loop relies on.
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--parallel"),
                          QStringLiteral("--parallel-max"), QStringLiteral("4"), QStringLiteral("--cacert"),
                          setup.server.caFile(), QStringLiteral("--resolve"), setup.server.resolvePin(kWebImportHost)};
    for (const QString& path : setup.paths) {
        // The main in the path is the revision written to the catalogue. Curl pairs each address
        // with one --output, so the option is repeated for every file.
        arguments << setup.server.urlAt(kWebImportHost, QStringLiteral("/google/fonts/main/") + path).toString()
                  << QStringLiteral("--output") << QStringLiteral("/dev/null");
    }
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        // -1 waits without a limit, where the default would give up after 30 seconds.
        curl.waitForFinished(-1);
        if (curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
}

// Real time, because waiting for downloads or for the curl process uses hardly any processor time
// in this thread.
BENCHMARK(BM_FamilyImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlParallelFour)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
