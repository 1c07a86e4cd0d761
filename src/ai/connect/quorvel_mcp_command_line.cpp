// The install and status modes of the command line.
#include "ai/connect/quorvel_mcp_connector.h"

#include "ai/connect/command_line_output.h"

#include <QByteArray>

#include <cerrno>
#include <exception>

#include <unistd.h>

namespace quorvel {

namespace {

// Handles one client completely before the next, because a check runs programs and can take a
// while. A warning goes on a second line, indented by two spaces.
int runStatus(const QuorvelMCPConnector& connector)
{
    for (QuorvelMCPClient client : allClients()) {
        const QuorvelMCPClientCheck checked = connector.check(client);
        QString text = clientInfo(client).displayName + QStringLiteral(": ") + checked.status.statusText() + u'\n';
        if (checked.warning)
            text += QStringLiteral("  ") + *checked.warning + u'\n';
        writeCommandLineMessage(STDOUT_FILENO, text);
    }
    // The result is 0 whatever was found: a broken or missing assistant shows in the text, not in
    // the exit status.
    return 0;
}

} // namespace

// Without "--mcp-install" in the arguments the status mode runs. Installing returns 0 when each
// chosen client connected, 1 when at least one failed and 2 when the value is missing or unknown.
int QuorvelMCPConnector::runCommandLine(const QStringList& arguments)
{
    const QuorvelMCPConnector connector;
    const qsizetype at = arguments.indexOf(QStringLiteral("--mcp-install"));
    if (at < 0)
        return runStatus(connector);
    // The bounds test covers a flag given as the last argument; it then ends in the usage text.
    const QString value = at + 1 < arguments.size() ? arguments[at + 1] : QString();
    QList<QuorvelMCPClient> chosen;
    if (value == QLatin1String("both"))
        chosen = allClients();
    else if (const std::optional<QuorvelMCPClient> client = clientFromRawValue(value))
        chosen = {*client};
    if (chosen.isEmpty()) {
        writeCommandLineMessage(STDERR_FILENO, QStringLiteral("Usage: --mcp-install claude|codex|both\n"));
        return 2;
    }
    bool allConnected = true;
    // One failure does not stop the loop: with "both" and no Claude Code installed, Codex is still
    // connected and the exit status is 1.
    for (QuorvelMCPClient client : chosen) {
        QString outcome = QStringLiteral("connected");
        try {
            connector.connect(client);
        } catch (const std::exception& error) {
            outcome = QString::fromUtf8(error.what());
            allConnected = false;
        }
        writeCommandLineMessage(STDOUT_FILENO, clientInfo(client).displayName + QStringLiteral(": ") + outcome + u'\n');
    }
    if (!allConnected)
        return 1;
    writeCommandLineMessage(STDOUT_FILENO, QStringLiteral("Connected AI tools can read and edit your boards and create new ones. You can undo "
                                           "any AI change, and nothing you made is deleted without your approval. Restart "
                                           "your AI session to load Quorvel.\n"));
    return 0;
}

} // namespace quorvel
