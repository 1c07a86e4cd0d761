#pragma once

#include <QString>

namespace quorvel {

// The texts that tell an AI application how to start the MCP server.
class QuorvelMCPIntegration {
public:
    // The one-line terminal command that registers the server with the
    // client named by its raw value ("claude", "codex"), starting `executable`;
    // empty for any other client text.
    static QString command(const QString& client, const QString& executable);
    // The path between single quotes, each quote inside written as '\''.
    static QString shellQuoted(const QString& path);
    // The launcher script that starts the application at `appExecutable`.
    static QString launcherText(const QString& appExecutable);
};

} // namespace quorvel
