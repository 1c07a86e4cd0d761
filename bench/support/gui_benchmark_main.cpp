// Entry point of the benchmarks that draw or measure text: they need the font
// and image machinery of a GUI application, not a screen. Benchmarks of
// widgets are built with QUORVEL_BENCH_WIDGETS and get a widget application.
#include "application_end.h"
#include "platform/process_pools.h"

#include <benchmark/benchmark.h>

#include <vector>

#ifdef QUORVEL_BENCH_WIDGETS
#include <QApplication>
using BenchmarkApplication = QApplication;
#else
#include <QGuiApplication>
using BenchmarkApplication = QGuiApplication;
#endif

#ifdef QUORVEL_BENCH_PROCESSOR_MODE
#include "metadata/metadata_processor_mode.h"
#endif

namespace {

std::vector<std::function<void()>>& benchmarkReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

} // namespace

void quorvel::releaseBeforeApplicationEnds(std::function<void()> release)
{
    benchmarkReleases().push_back(std::move(release));
}

int main(int argc, char** argv)
{
#ifdef QUORVEL_BENCH_PROCESSOR_MODE
    // Benchmarks of the processor helper start this binary as the helper.
    if (quorvel::MetadataProcessorMode::requested(argc, argv))
        return quorvel::MetadataProcessorMode::run(argc, argv);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QUORVEL_BENCH_SHARES_GL_CONTEXTS
    // This benchmark links Qt WebEngine itself, which asks for shared
    // contexts before the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    BenchmarkApplication app(argc, argv);
    // The process's worker pools stop before the application object goes.
    const quorvel::ProcessPools::StopBeforeExit stopPools;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Last kept, first released: views go before the workspaces they show.
    for (auto release = benchmarkReleases().rbegin(); release != benchmarkReleases().rend(); ++release)
        (*release)();
    benchmarkReleases().clear();
    return 0;
}
