#include "ai/connect/quorvel_mcp_integration.h"

namespace quorvel {

QString QuorvelMCPIntegration::shellQuoted(const QString& path)
{
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString QuorvelMCPIntegration::command(const QString& client, const QString& executable)
{
    const QString quoted = shellQuoted(executable);
    if (client == QLatin1String("claude"))
        return QStringLiteral("claude mcp add --scope user --transport stdio quorvel -- ") + quoted + QStringLiteral(" --mcp");
    if (client == QLatin1String("codex"))
        return QStringLiteral("codex mcp add quorvel -- ") + quoted + QStringLiteral(" --mcp");
    return {};
}

QString QuorvelMCPIntegration::launcherText(const QString& appExecutable)
{
    return QStringLiteral("#!/bin/sh\n"
                          "# Written by Quorvel. It is refreshed every time Quorvel launches; do not edit.\n")
        + QStringLiteral("app=") + shellQuoted(appExecutable) + u'\n'
        + QStringLiteral("if [ ! -x \"$app\" ]; then\n"
                         "  echo \"Quorvel was not found at $app. Open Quorvel once to repair this connection.\" >&2\n"
                         "  exit 1\n"
                         "fi\n"
                         "exec \"$app\" \"$@\"\n");
}

} // namespace quorvel
