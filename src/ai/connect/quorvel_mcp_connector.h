#pragma once

#include "ai/connect/quorvel_mcp_client.h"
#include "ai/connect/quorvel_process_runner.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quorvel {

// Finds Claude Code and Codex, tells a working copy from broken ones, asks
// each whether the server "quorvel" is registered with the current launcher,
// and registers or removes it through the assistant's own command line. It
// keeps no state between calls; the only file it writes is the launcher.
// Every operation that starts a program blocks until it ends: callers on
// the GUI thread run them on a worker.
class QuorvelMCPConnector {
public:
    // The process runner with a 20-second time-out, the current user's home
    // folder, this executable, PATH, and the package-manager folders.
    QuorvelMCPConnector();

    std::shared_ptr<const QuorvelCommandRunning> runner;
    QString home;
    std::optional<QString> appExecutable;
    QString pathEnvironment;
    QStringList systemDirectories;
    // Where the launcher lives: "bin/quorvel-mcp" in the application data folder.
    QString launcherPath;

    QuorvelMCPClientCheck check(QuorvelMCPClient client) const;
    // Throws QuorvelMCPConnectError or FileOperationError.
    void connect(QuorvelMCPClient client) const;
    // Throws QuorvelMCPConnectError.
    void disconnect(QuorvelMCPClient client) const;
    QuorvelMCPClientInstall install(QuorvelMCPClient client) const;

    QStringList searchDirectories() const;
    QStringList candidates(QuorvelMCPClient client) const;
    QStringList addArguments(QuorvelMCPClient client) const;
    QStringList removeArguments(QuorvelMCPClient client) const;
    QString displayPath(const QString& path) const;
    static std::optional<QString> firstLine(const QString& text);

    // Writes the launcher when its content differs and sets its mode to
    // 0755; returns its path. Throws QuorvelMCPConnectError::appUnavailable
    // without an executable, FileOperationError when the disk refuses.
    QString writeShim() const;
    // Rewrites the launcher only when one exists; never fails.
    void refreshShimIfPresent() const;
    // {"args": ["--mcp"], "command": <launcher path>}
    QJsonObject clientConfig() const;
    // Writes the launcher, then the generic "mcpServers" configuration.
    QString configJSON() const;
    // Writes the launcher, then the editor's install link.
    QUrl cursorInstallURL() const;

    enum class AccessState { ready, accessOff, appClosed, unknown };
    struct TestOutcome {
        int toolCount = 0;
        AccessState access = AccessState::unknown;
        bool operator==(const TestOutcome&) const = default;
    };
    // How long the connection test waits for each answer.
    struct TestWaits {
        double initialize = 15.0;
        double toolList = 10.0;
        double toolCall = 10.0;
    };
    TestWaits testWaits;
    // Starts the server as an AI application would (the launcher when it
    // exists, else this executable) with "--mcp", speaks the protocol with
    // it and reports the tools and whether a read tool reaches the app.
    // None when it never answers the tool listing. Blocks until done.
    std::optional<TestOutcome> testConnection() const;
    // Reads the server's answers: the tool list (id 2) and the tool call (id 3).
    static std::optional<TestOutcome> parseTest(const QStringList& lines);

    // The executable the launcher starts: $APPIMAGE when set, else this
    // process's own program.
    static std::optional<QString> currentExecutable();
    // The install and status modes of the command line; returns the exit status.
    static int runCommandLine(const QStringList& arguments);

private:
    QString workingBinary(QuorvelMCPClient client) const;
    QuorvelMCPClientStatus registration(QuorvelMCPClient client, const QString& binary, QString* answer = nullptr) const;
};

} // namespace quorvel
