#pragma once

#include <QString>

#include <optional>

namespace quorvel {

class QuorvelMCPConnector;

// The desktop assistant (Claude Desktop): where its launcher entry is,
// whether this app's extension is installed in it, and handing it the
// shipped extension bundle. Its fields are fixed at creation; the status is
// read from disk on every call.
class QuorvelClaudeDesktop {
public:
    enum class Status { notInstalled, bundleMissing, notConnected, connected };

    // Looks for the assistant's desktop entry in the XDG application folders
    // and for "Quorvel.mcpb" among this build's resources.
    QuorvelClaudeDesktop();

    QString home;
    // The assistant's desktop entry; none when it is not installed.
    std::optional<QString> appURL;
    // The shipped extension bundle; none when this build has none.
    std::optional<QString> bundleURL;

    Status status() const;
    // Whether an extension folder holds a manifest named exactly "quorvel":
    // in $QUORVEL_QA_CLAUDE_EXTENSIONS when set, else the assistant's own
    // extensions folder.
    bool isExtensionInstalled() const;
    // Writes the launcher and hands the bundle to the assistant. Throws
    // QuorvelMCPConnectError or the launcher's file error.
    void install(const QuorvelMCPConnector& connector) const;

    static QString extensionsFolder(const QString& home);
};

} // namespace quorvel
