/*
 * Builds the folder of the assistant's extension bundle: a manifest, a small server script and, if
 * given, an icon. The command line checks its arguments and calls stage(), which asks manifest()
 * and serverScript() for the contents and writes them out. Failures travel up as exceptions and
 * become a message and an exit code only in runCommandLine(). The script holds no server itself,
 * so a staged bundle depends on the launcher in the user's data folder.
 */
#include "ai/connect/quorvel_mcp_bundle.h"

#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/connect/command_line_output.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The error number is inferred from whether the path exists: ENOENT when nothing is there, EACCES
// for every other failure to open.
QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const int error = QFileInfo::exists(path) ? EACCES : ENOENT;
        throw FileOperationError(error, path);
    }
    return file.readAll();
}

} // namespace

QJsonObject QuorvelMCPBundle::manifest(const QString& version, bool withIcon)
{
    QJsonArray tools;
    // The tool list comes from the same definitions the bridge declares, read tools before write
    // tools, so a tool added there shows up in the manifest without a change here.
    for (const auto* list : {&QuorvelMCPTools::readDefinitions(), &QuorvelMCPTools::writeDefinitions()}) {
        for (const QuorvelMCPToolDefinition& tool : *list)
            tools.append(QJsonObject{{QStringLiteral("name"), tool.name}, {QStringLiteral("description"), tool.description}});
    }
    QJsonObject result{
        {QStringLiteral("manifest_version"), QStringLiteral("0.3")},
        {QStringLiteral("name"), QStringLiteral("quorvel")},
        {QStringLiteral("display_name"), QStringLiteral("Quorvel")},
        {QStringLiteral("version"), version},
        {QStringLiteral("description"),
         QStringLiteral("Use your saved Quorvel references (boards, notes, images, palettes and fonts) when designing and "
                        "building.")},
        {QStringLiteral("long_description"),
         QStringLiteral("Quorvel lets Claude use and organize the references you save in Quorvel. It returns groups of "
                        "references you placed together, with headings, sampled palettes, fonts and thumbnails, and "
                        "prepares attributed briefs for building. It can also build moodboards from web references, label "
                        "and annotate them, and sort your Waiting Room. Every change can be undone in Quorvel, and nothing "
                        "you made is deleted without your approval. Quorvel must be open.")},
        {QStringLiteral("author"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Quorvel")}}},
        {QStringLiteral("server"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("binary")},
                     {QStringLiteral("entry_point"), QStringLiteral("server/quorvel-mcp")},
                     {QStringLiteral("mcp_config"),
                      QJsonObject{{QStringLiteral("command"), QStringLiteral("${__dirname}/server/quorvel-mcp")},
                                  {QStringLiteral("args"), QJsonArray{QStringLiteral("--mcp")}},
                                  {QStringLiteral("env"), QJsonObject{}}}}}},
        {QStringLiteral("tools"), tools},
        {QStringLiteral("tools_generated"), false},
        {QStringLiteral("prompts_generated"), true},
        {QStringLiteral("keywords"), QJsonArray{QStringLiteral("design"), QStringLiteral("references"),
                                                QStringLiteral("moodboard"), QStringLiteral("inspiration")}},
        {QStringLiteral("compatibility"),
         QJsonObject{{QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}},
    };
    // The key is present only when an icon is staged too, so that the manifest doesn't name a file
    // the bundle lacks.
    if (withIcon)
        result.insert(QStringLiteral("icon"), QStringLiteral("icon.png"));
    return result;
}

QString QuorvelMCPBundle::serverScript()
{
    // With ":-" an empty XDG_DATA_HOME counts as unset and falls back to $HOME/.local/share. The
    // hint goes to stderr because an MCP server's stdout carries protocol messages. Through exec
    // the launcher takes over the shell's process, with its streams and exit status, and "$@"
    // passes on arguments such as the manifest's --mcp unchanged.
    return QStringLiteral(
        "#!/bin/sh\n"
        "# Quorvel MCP bundle server. Hands off to the launcher the Quorvel app keeps up to date.\n"
        "launcher=\"${XDG_DATA_HOME:-$HOME/.local/share}/Quorvel/bin/quorvel-mcp\"\n"
        "if [ ! -x \"$launcher\" ]; then\n"
        "  echo \"Quorvel isn't set up on this computer yet. Open Quorvel, choose AI > Connect AI Tools, then restart "
        "Claude.\" >&2\n"
        "  exit 1\n"
        "fi\n"
        "exec \"$launcher\" \"$@\"\n");
}

// Files are written one after another, each atomically, but the folder as a whole is not: a
// failure halfway leaves the earlier files in place. Existing files with other names are not
// removed.
void QuorvelMCPBundle::stage(const QString& folder, const QString& version, const std::optional<QString>& iconPNG)
{
    const QDir dir(folder);
    const QString server = dir.filePath(QStringLiteral("server"));
    // Creating "server" also creates the folder and its parents, and succeeds when they already
    // exist. ENOTDIR is reported when the target itself is something other than a directory.
    if (!QDir().mkpath(server))
        throw FileOperationError(QFileInfo(folder).exists() && !QFileInfo(folder).isDir() ? ENOTDIR : EACCES, server);
    const QByteArray json = QJsonDocument(manifest(version, iconPNG.has_value())).toJson(QJsonDocument::Indented);
    writeFileAtomically(dir.filePath(QStringLiteral("manifest.json")), json);
    const QString script = dir.filePath(QStringLiteral("server/quorvel-mcp"));
    writeFileAtomically(script, serverScript().toUtf8(), {0755, {}});
    // chmod is not subject to the umask, so the script ends up executable for everyone even if the
    // umask narrowed the mode at creation.
    if (::chmod(QFile::encodeName(script).constData(), 0755) != 0)
        throw FileOperationError(errno, script);
    if (iconPNG)
        writeFileAtomically(dir.filePath(QStringLiteral("icon.png")), readWhole(*iconPNG));
}

int QuorvelMCPBundle::runCommandLine(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--mcpb-stage"));
    // Both directory and version must follow the flag. With "app --mcpb-stage out 1.2" the flag is
    // at 1 and 3 < 4 passes, leaving no icon since 4 < 4 is false; without the version, 3 >= 3
    // prints the usage.
    if (at < 0 || at + 2 >= arguments.size()) {
        writeCommandLineMessage(STDERR_FILENO, QStringLiteral("Usage: --mcpb-stage <directory> <version> [icon.png]\n"));
        return 2;
    }
    const QString folder = QFileInfo(arguments[at + 1]).absoluteFilePath();
    const std::optional<QString> icon = at + 3 < arguments.size() ? std::optional<QString>(arguments[at + 3]) : std::nullopt;
    try {
        stage(folder, arguments[at + 2], icon);
    } catch (const std::exception& error) {
        writeCommandLineMessage(STDERR_FILENO, QStringLiteral("Couldn't stage the MCP bundle: ") + QString::fromUtf8(error.what()) + u'\n');
        // Exit status 1 means staging failed, while 2 is kept for wrong arguments, so a build
        // script can tell them apart.
        return 1;
    }
    return 0;
}

} // namespace quorvel
