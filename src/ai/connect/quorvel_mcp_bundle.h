#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// The desktop assistant's extension folder: its manifest, its icon and the
// small server script that hands off to the launcher the app keeps current.
class QuorvelMCPBundle {
public:
    // The manifest; with "icon" only when the folder gets one.
    static QJsonObject manifest(const QString& version, bool withIcon = true);
    // The hand-off script of "server/quorvel-mcp".
    static QString serverScript();
    // Writes the folder; an existing icon is replaced. Throws
    // FileOperationError (earlier files stay).
    static void stage(const QString& folder, const QString& version, const std::optional<QString>& iconPNG);
    // "--mcpb-stage <directory> <version> [icon.png]"; returns the exit status.
    static int runCommandLine(const QStringList& arguments);
};

} // namespace quorvel
