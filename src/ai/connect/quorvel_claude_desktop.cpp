/*
 * Finds the desktop assistant and the extension bundle on disk, reports how far the connection has
 * come, and starts the installation. The constructor looks up the desktop entry and the bundle
 * once, while status() reads the extensions folder again on each call. Installing goes through two
 * steps: the connector writes its launcher, then the bundle is passed to the assistant's desktop
 * entry.
 */
#include "ai/connect/quorvel_claude_desktop.h"

#include "ai/connect/quorvel_mcp_connector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace quorvel {

namespace {

// The names the assistant's Linux packages give their desktop entry.
const char* const kDesktopEntries[] = {"claude-desktop.desktop", "Claude.desktop", "claude.desktop"};

// The order of names outranks the order of folders: a system-wide "claude-desktop.desktop" is
// returned before a "Claude.desktop" in the user's own folder.
std::optional<QString> findDesktopEntry()
{
    for (const char* name : kDesktopEntries) {
        const QString found = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return std::nullopt;
}

std::optional<QString> findBundle()
{
    // applicationDirPath() needs an application object, so a QuorvelClaudeDesktop created before
    // it has no bundle for its whole life.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString folder = QCoreApplication::applicationDirPath();
    // A bundle next to the executable wins over an installed one. For a program in /usr/bin the
    // second candidate becomes /usr/share/quorvel/Quorvel.mcpb once the ".." is resolved.
    for (const QString& candidate : {folder + QStringLiteral("/Quorvel.mcpb"), folder + QStringLiteral("/../share/quorvel/Quorvel.mcpb")}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return std::nullopt;
}

} // namespace

QuorvelClaudeDesktop::QuorvelClaudeDesktop()
    : home(QDir::homePath())
    , appURL(findDesktopEntry())
    , bundleURL(findBundle())
{
}

QString QuorvelClaudeDesktop::extensionsFolder(const QString& home)
{
    const QString override = QString::fromLocal8Bit(qgetenv("QUORVEL_QA_CLAUDE_EXTENSIONS"));
    if (!override.isEmpty())
        return override;
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty())
        config = home + QStringLiteral("/.config");
    return config + QStringLiteral("/Claude/Claude Extensions");
}

bool QuorvelClaudeDesktop::isExtensionInstalled() const
{
    const QDir folder(extensionsFolder(home));
    if (!folder.exists())
        return false;
    // Folder names don't matter, only the manifest inside. A plain file among the entries has no
    // manifest.json below it, so the open fails and it is skipped.
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile manifest(folder.filePath(entry) + QStringLiteral("/manifest.json"));
        if (!manifest.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 1 MiB. A longer manifest is cut off, no longer parses and counts as no
        // match.
        const QJsonDocument document = QJsonDocument::fromJson(manifest.read(1 << 20));
        if (document.isObject() && document.object().value(QStringLiteral("name")).toString() == QLatin1String("quorvel"))
            return true;
    }
    return false;
}

QuorvelClaudeDesktop::Status QuorvelClaudeDesktop::status() const
{
    if (!appURL)
        return Status::notInstalled;
    if (!bundleURL)
        return Status::bundleMissing;
    return isExtensionInstalled() ? Status::connected : Status::notConnected;
}

void QuorvelClaudeDesktop::install(const QuorvelMCPConnector& connector) const
{
    if (!appURL)
        throw QuorvelMCPConnectError::failed(QStringLiteral("Claude isn't installed. Use Copy config instead."));
    if (!bundleURL)
        throw QuorvelMCPConnectError::failed(
            QStringLiteral("This build of Quorvel doesn't include the Claude extension. Use Copy config instead."));
    // The launcher must exist before the assistant starts the extension, whose server script only
    // hands over to it.
    connector.writeShim();
    if (!QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), *appURL, *bundleURL}))
        throw QuorvelMCPConnectError::failed(QStringLiteral("Claude couldn't be opened."));
}

} // namespace quorvel
