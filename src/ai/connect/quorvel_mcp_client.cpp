/*
 * Keeps the fixed facts about the two supported assistants and words the statuses and failures a
 * user reads. Names, commands and version markers come from clientInfo, which both the raw-value
 * search and the error factories read. Each factory puts its finished sentence into the exception,
 * so a catcher can print it unchanged.
 */
#include "ai/connect/quorvel_mcp_client.h"

namespace quorvel {

// Both records are built on first use and live until the program ends, so the returned reference
// stays valid. Any value other than claude gets the codex record: a further enumerator needs its
// own branch here.
const QuorvelMCPClientInfo& clientInfo(QuorvelMCPClient client)
{
    // Codex's "mcp add" overwrites the entry of that name; Claude Code's
    // refuses a name that exists.
    static const QuorvelMCPClientInfo claude{QStringLiteral("claude"), QStringLiteral("Claude Code"),
                                             QStringLiteral("claude"), QStringLiteral("claude code"),
                                             QStringLiteral("npm install -g @anthropic-ai/claude-code"), false};
    static const QuorvelMCPClientInfo codex{QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("codex"),
                                            QStringLiteral("codex"), QStringLiteral("npm install -g @openai/codex"), true};
    return client == QuorvelMCPClient::claude ? claude : codex;
}

QList<QuorvelMCPClient> allClients()
{
    return {QuorvelMCPClient::claude, QuorvelMCPClient::codex};
}

std::optional<QuorvelMCPClient> clientFromRawValue(const QString& rawValue)
{
    // The comparison is exact and case-sensitive: "codex" finds a client, while "Codex" gives
    // nullopt.
    for (QuorvelMCPClient client : allClients()) {
        if (clientInfo(client).rawValue == rawValue)
            return client;
    }
    return std::nullopt;
}

QString QuorvelMCPClientStatus::statusText() const
{
    switch (kind) {
    case Kind::broken:
        return QStringLiteral("installed at ") + path + QStringLiteral(" but won't start: ") + text;
    case Kind::unknown:
        return QStringLiteral("unknown: ") + text;
    case Kind::notInstalled:
        return QStringLiteral("not installed");
    case Kind::notConnected:
        return QStringLiteral("not connected");
    case Kind::connected:
        return QStringLiteral("connected");
    case Kind::needsUpdate:
        return QStringLiteral("connected with an old path (run --mcp-install)");
    }
    // Reached only if kind holds a value outside its enumerators.
    return {};
}

// toStdString stores the text as UTF-8, which is why description() decodes what() with fromUtf8.
QuorvelMCPConnectError::QuorvelMCPConnectError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString())
    , kind_(kind)
{
}

QuorvelMCPConnectError QuorvelMCPConnectError::notInstalled(QuorvelMCPClient client)
{
    return {Kind::notInstalled, clientInfo(client).displayName + QStringLiteral(" isn't installed. Install it, then connect.")};
}

QuorvelMCPConnectError QuorvelMCPConnectError::broken(QuorvelMCPClient client, const QString& path, const QString& reason)
{
    const QuorvelMCPClientInfo& info = clientInfo(client);
    return {Kind::broken, info.displayName + QStringLiteral(" at ") + path + QStringLiteral(" won't start (") + reason
                              + QStringLiteral("). Reinstall it with: ") + info.reinstallCommand};
}

QuorvelMCPConnectError QuorvelMCPConnectError::failed(const QString& text)
{
    // A command can fail without printing a word; the fixed sentence keeps the message from being
    // blank.
    return {Kind::failed, text.isEmpty() ? QStringLiteral("The connection command failed.") : text};
}

QuorvelMCPConnectError QuorvelMCPConnectError::appUnavailable()
{
    return {Kind::appUnavailable, QStringLiteral("Quorvel couldn't find its own executable.")};
}

} // namespace quorvel
