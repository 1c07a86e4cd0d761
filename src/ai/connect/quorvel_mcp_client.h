#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <variant>

namespace quorvel {

// The command-line coding assistants the app registers its MCP server with,
// always listed in this order.
enum class QuorvelMCPClient { claude, codex };

struct QuorvelMCPClientInfo {
    QString rawValue;
    QString displayName;
    QString programName;
    // Lower-case text its "--version" answer contains.
    QString versionMarker;
    // The vendor's documented package-manager command that installs it.
    QString reinstallCommand;
    // Whether its "mcp add" replaces a server of the same name.
    bool addReplaces = false;
};

const QuorvelMCPClientInfo& clientInfo(QuorvelMCPClient client);
QList<QuorvelMCPClient> allClients();
std::optional<QuorvelMCPClient> clientFromRawValue(const QString& rawValue);

// Where an assistant's program was found.
struct QuorvelMCPClientInstall {
    enum class Kind { working, broken, missing };
    Kind kind = Kind::missing;
    // working: the copy that runs; broken: the first failing copy.
    QString path;
    // working: the failing copies before it, in search order.
    QStringList brokenCopies;
    // broken: why the first copy failed.
    QString reason;

    static QuorvelMCPClientInstall working(const QString& path, const QStringList& brokenCopies)
    {
        return {Kind::working, path, brokenCopies, {}};
    }
    static QuorvelMCPClientInstall broken(const QString& path, const QString& reason)
    {
        return {Kind::broken, path, {}, reason};
    }
    static QuorvelMCPClientInstall missing() { return {}; }
    bool operator==(const QuorvelMCPClientInstall&) const = default;
};

// How one assistant stands, as shown to the user.
struct QuorvelMCPClientStatus {
    enum class Kind { broken, unknown, notInstalled, notConnected, connected, needsUpdate };
    Kind kind = Kind::notInstalled;
    // broken: the display path; unknown: the first line of the answer.
    QString path;
    QString text;

    static QuorvelMCPClientStatus broken(const QString& path, const QString& reason) { return {Kind::broken, path, reason}; }
    static QuorvelMCPClientStatus unknown(const QString& text) { return {Kind::unknown, {}, text}; }
    static QuorvelMCPClientStatus notInstalled() { return {Kind::notInstalled, {}, {}}; }
    static QuorvelMCPClientStatus notConnected() { return {Kind::notConnected, {}, {}}; }
    static QuorvelMCPClientStatus connected() { return {Kind::connected, {}, {}}; }
    static QuorvelMCPClientStatus needsUpdate() { return {Kind::needsUpdate, {}, {}}; }
    bool operator==(const QuorvelMCPClientStatus&) const = default;

    // The status line of the command-line status mode, after "<name>: ".
    QString statusText() const;
};

struct QuorvelMCPClientCheck {
    QuorvelMCPClientStatus status;
    // Broken copies ahead of the working one on the search path.
    std::optional<QString> warning;
    std::optional<QString> shadowedCopy;
    bool operator==(const QuorvelMCPClientCheck&) const = default;
};

// Why an assistant could not be connected, with its one user-facing text.
class QuorvelMCPConnectError : public std::runtime_error {
public:
    enum class Kind { notInstalled, broken, failed, appUnavailable };

    static QuorvelMCPConnectError notInstalled(QuorvelMCPClient client);
    static QuorvelMCPConnectError broken(QuorvelMCPClient client, const QString& path, const QString& reason);
    static QuorvelMCPConnectError failed(const QString& text);
    static QuorvelMCPConnectError appUnavailable();

    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    QuorvelMCPConnectError(Kind kind, const QString& description);
    Kind kind_;
};

} // namespace quorvel
