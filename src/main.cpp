// The one Quorvel executable. The mode is chosen from the command line: the
// tool modes run without a window, anything else starts the application.
#include "playback/video_player_loader.h"
#include "ui/app/canvas_layout_lab.h"
#include "ui/app/light_scheme.h"
#include "ui/app/app_version.h"
#include "ui/app/quorvel_canvas_app.h"
#include "ui/app/quorvel_mcp_nudge.h"
#include "ai/bridge/quorvel_entry.h"
#include "ai/connect/quorvel_mcp_bundle.h"
#include "ai/connect/quorvel_mcp_connector.h"
#include "ai/tools/quorvel_write_tools.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/tools/quorvel_waiting_room_filing.h"
#include "ai/collect/remote_fetcher.h"
#include "ai/read/quorvel_reference_service.h"
#include "media/youtube_embed_origin.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_processor_mode.h"
#include "platform/http_guard.h"
#include "platform/process_pools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

#include <malloc.h>

namespace {

// The end-to-end run serves its pages from a loopback port; this one
// variable lets web fetches reach exactly that address and port. It is
// announced loudly in the log, and only loopback addresses are taken.
void admitTestEndpoint()
{
    const QString value = qEnvironmentVariable("QUORVEL_TEST_ADMIT_LOOPBACK");
    if (value.isEmpty())
        return;
    const qsizetype colon = value.lastIndexOf(u':');
    bool ok = false;
    const uint port = value.mid(colon + 1).toUInt(&ok);
    const QString address = value.left(colon);
    if (colon <= 0 || !ok || port == 0 || port > 65535 || !address.startsWith(QLatin1String("127."))) {
        std::fprintf(stderr, "Quorvel: QUORVEL_TEST_ADMIT_LOOPBACK must be 127.x.x.x:port; ignored.\n");
        return;
    }
    quorvel::HttpGuard::admitForTesting(address, quint16(port));
}

} // namespace

int main(int argc, char** argv)
{
    // Analysis runs on pools of worker threads, and glibc gives each thread
    // an arena of its own whose freed pages it keeps: a board under analysis
    // grew past a gigabyte while its live heap stayed near 300 MB. A few
    // arenas keep the process near its heap; with two, the analysis's
    // threads queued for their locks (a fifth of the index's preparation
    // threads' time), while four cost about 5% more memory and a tenth less
    // of the application's CPU a job. Set before any thread starts.
    mallopt(M_ARENA_MAX, quorvel::ProcessPools::kHeapArenas);
    // The helper that runs file-parsing extractors for the application.
    if (quorvel::MetadataProcessorMode::requested(argc, argv))
        return quorvel::MetadataProcessorMode::run(argc, argv);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Headless modes, first match wins; a flag counts only as a whole argument.
    if (arguments.contains(QStringLiteral("--mcp")))
        return quorvel::QuorvelEntry::runMCPServer(argc, argv, arguments);
    if (arguments.contains(QStringLiteral("--mcp-install")) || arguments.contains(QStringLiteral("--mcp-status")))
        return quorvel::QuorvelMCPConnector::runCommandLine(arguments);
    if (arguments.contains(QStringLiteral("--mcpb-stage")))
        return quorvel::QuorvelMCPBundle::runCommandLine(arguments);
    if (const qsizetype host = quorvel::QuorvelEntry::testHostIndex(arguments); host >= 0)
        return quorvel::QuorvelEntry::runTestHost(argc, argv, arguments[host + 1], arguments[host + 2],
                                                  quorvel::QuorvelReferenceService::factory(),
                                                  quorvel::QuorvelWriteTools::testHostFactory());

    // Videos play through Qt's FFmpeg backend, the same libavcodec that
    // imports them (Qt 6.4 would pick GStreamer, which plays nothing without
    // plugins Debian does not install); the user's own choice stands.
    quorvel::VideoPlayerLoader::chooseBackend();
    QApplication app(argc, argv);
    // Worker pools stop before the application object and the static
    // objects they use go.
    const quorvel::ProcessPools::StopBeforeExit stopPools;
    try {
        quorvel::YouTubeEmbedOrigin::adoptFromEnvironment();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "Quorvel: QUORVEL_TEST_EMBED_ORIGIN refused: %s\n", error.what());
        return 2;
    }
    quorvel::QuorvelMCPAppCoordinator::setReadServiceFactory(quorvel::QuorvelReferenceService::factory());
    quorvel::RemoteFetcher::setVersionLabel(quorvel::AppVersion::label());
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    quorvel::useLightScheme();
    if (arguments.contains(QStringLiteral("--layout-lab"))) {
        // The lab is its own process with no workspace.
        quorvel::CanvasLayoutLab lab(quorvel::CanvasLayoutLabSettings::fromEnvironment());
        lab.show();
        return QApplication::exec();
    }
    quorvel::IsolatedMetadataProcessor::configure(QCoreApplication::applicationFilePath(),
                                                  {QString::fromLatin1(quorvel::MetadataProcessorMode::kArgument)});
    admitTestEndpoint();
    // The user's Accept of filing suggestions files through the same engine
    // as the AI's apply mode.
    quorvel::QuorvelMCPAppCoordinator::shared().setFilingOperation(quorvel::QuorvelWaitingRoomFiling::acceptOperation());
    // The bridge on the default socket keeps the launcher current and then
    // offers, once, to connect the coding assistants.
    quorvel::QuorvelMCPAppCoordinator::setBeforeDefaultBridgeStart([] {
        quorvel::QuorvelMCPConnector().refreshShimIfPresent();
        quorvel::QuorvelMCPNudge::showIfNeeded();
    });
    quorvel::QuorvelCanvasApp application;
    return application.run(arguments);
}
