// The connector's work against the bare process starts it is made of: a
// refresh of two found assistants (two checks, four login-shell starts)
// beside the same four login-shell starts done with posix_spawn and
// waitpid; and a connection test against the real "--mcp" server beside a
// bare start of that server answering the same three requests.
#include "../../support/beside_floor.h"
#include "ai/connect/quorvel_mcp_connector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

void writeScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

// A stand-in assistant: answers "--version" and "mcp get".
void writeAssistant(const QString& path, const QByteArray& version)
{
    writeScript(path, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version
                          + "'; exit 0; fi\necho 'No MCP server found with name: quorvel' >&2; exit 1\n");
}

// One login-shell start as the runner makes it, without its deadline,
// process group or pipe reading.
void bareStart(const std::string& shell, const std::string& program, const std::string& argument)
{
    std::string flag = "-lc";
    std::string command = "exec \"$@\"";
    std::string name = "sh";
    std::vector<char*> argv{const_cast<char*>(shell.c_str()), flag.data(), command.data(), name.data(),
                            const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_RefreshTwoAssistants(benchmark::State& state)
{
    QTemporaryDir root;
    // Both sides start the same login shell over an empty home, so the
    // machine's own start-up files weigh the same on each (and little).
    qputenv("HOME", root.path().toUtf8());
    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    writeAssistant(bin + QStringLiteral("/claude"), "2.0.14 (Claude Code)");
    writeAssistant(bin + QStringLiteral("/codex"), "codex-cli 0.46.0");
    quorvel::QuorvelMCPConnector connector;
    connector.home = root.filePath(QStringLiteral("home"));
    connector.pathEnvironment = bin;
    connector.systemDirectories = {};
    connector.launcherPath = root.filePath(QStringLiteral("launcher"));
    const std::string shell = quorvel::QuorvelProcessRunner::loginShell().toStdString();
    // The runner puts the program's folder first on PATH; so does the floor.
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    const std::string claude = (bin + QStringLiteral("/claude")).toStdString();
    const std::string codex = (bin + QStringLiteral("/codex")).toStdString();
    quorvel::bench::besideFloor(
        state,
        [&] {
            benchmark::DoNotOptimize(connector.check(quorvel::QuorvelMCPClient::claude));
            benchmark::DoNotOptimize(connector.check(quorvel::QuorvelMCPClient::codex));
        },
        [&] {
            bareStart(shell, claude, "--version");
            bareStart(shell, claude, "mcp");
            bareStart(shell, codex, "--version");
            bareStart(shell, codex, "mcp");
        });
}
BENCHMARK(BM_RefreshTwoAssistants)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_ConnectionTest(benchmark::State& state)
{
    QTemporaryDir root;
    qputenv("QUORVEL_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    quorvel::QuorvelMCPConnector connector;
    connector.appExecutable = QStringLiteral(QUORVEL_EXECUTABLE);
    connector.launcherPath = root.filePath(QStringLiteral("data/bin/quorvel-mcp"));
    const QByteArray requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quorvel_resolve_reference_context","arguments":{}}})"
        "\n";
    quorvel::bench::besideFloor(
        state, [&] { benchmark::DoNotOptimize(connector.testConnection()); },
        [&] {
            // The same server answering the same requests, sent at once.
            QProcess server;
            server.start(QStringLiteral(QUORVEL_EXECUTABLE), {QStringLiteral("--mcp")});
            server.waitForStarted();
            server.write(requests);
            QByteArray answers;
            while (answers.count('\n') < 3 && server.waitForReadyRead(10000))
                answers += server.readAllStandardOutput();
            // Ended as the test ends its server.
            server.terminate();
            server.waitForFinished(10000);
            benchmark::DoNotOptimize(answers);
        });
}
BENCHMARK(BM_ConnectionTest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
