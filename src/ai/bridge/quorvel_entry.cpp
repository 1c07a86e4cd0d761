#include "ai/bridge/quorvel_entry.h"

#include "ai/bridge/quorvel_mcp_server.h"
#include "platform/process_pools.h"
#include "ai/bridge/quorvel_mcp_test_host.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {

int signalPipe[2] = {-1, -1};

QtMessageHandler previousHandler = nullptr;

// Standard error of the test host carries its own failure line alone; the
// GUI application's note that no runtime directory is set is not news there.
void quietRuntimeDirectoryNote(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

} // namespace

qsizetype QuorvelEntry::testHostIndex(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--mcp-test-host"));
    return at >= 0 && at + 2 < arguments.size() ? at : -1;
}

int QuorvelEntry::runMCPServer(int argc, char** argv, const QStringList& arguments)
{
    // Standard output belongs to the protocol alone: the writer keeps its
    // own copy and anything else printed lands on standard error.
    const int protocolOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "Quorvel MCP stopped: standard output cannot be kept for the protocol.\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const ProcessPools::StopBeforeExit stopPools;
    const QString socket = QuorvelMCPServer::socketPath(arguments);
    QuorvelMCPServer server(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                            [socket](const QuorvelMCPRequest& request) { return QuorvelMCPServer::call(request, socket); });
    server.run(STDIN_FILENO, protocolOut);
    ::close(protocolOut);
    return 0;
}

int QuorvelEntry::runTestHost(int argc, char** argv, const QString& folder, const QString& socket,
                              QuorvelReferenceServiceSeam::Factory readService, const QuorvelMCPTestHost::BoardToolsFactory& boardTools)
{
    // Rendering a board draws text, which needs the font database of a GUI
    // application; the host has no window, so it draws off screen unless
    // told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(quietRuntimeDirectoryNote);
    QGuiApplication app(argc, argv);
    const ProcessPools::StopBeforeExit stopPools;
    // The stop signals are caught before the socket exists: whoever sees the
    // socket may stop the host at once, and that stop must still be clean.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "QA host failed: %s\n", std::strerror(errno));
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::unique_ptr<QuorvelMCPTestHost> host;
    try {
        host = std::make_unique<QuorvelMCPTestHost>(folder, socket, QuorvelMCPLocalBridge::Timing{}, std::move(readService), boardTools);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QA host failed: %s\n", error.what());
        return 1;
    }
    QCoreApplication::exec();
    host->stop();
    return 0;
}

} // namespace quorvel
