/*
 * Lets tests exercise the AI connection either in process, through connector(), or as a child
 * process, through runApp(), over the same temporary folders. The fake claude and codex are shell
 * scripts that append their arguments to a log and keep their registration in a state file, both
 * directly under root. Tests read the log to see what was run, and can write the state file to
 * pretend that an entry already exists. The fakes are not there from the start: a test writes the
 * ones it needs, and an assistant without a script counts as not installed.
 */
#pragma once

#include "ai/connect/quorvel_mcp_connector.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

namespace quorvel::testing {

// A temporary home with XDG folders, a folder of fake assistants that the
// tests put on PATH, and a connector that looks only there. The login shell
// is /bin/sh over the temporary home, so the machine's own start-up files
// (which may take seconds) stay out of the tests.
class ConnectFixture {
public:
    ConnectFixture()
        : homeVariable_("HOME", root.file(QStringLiteral("home")))
    {
        QDir().mkpath(home());
        QDir().mkpath(bin());
        QDir().mkpath(dataHome());
    }

    QString home() const { return root.file(QStringLiteral("home")); }
    QString bin() const { return root.file(QStringLiteral("bin")); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    // Has to match the place the executable derives from XDG_DATA_HOME, because tests read the
    // launcher here after an install and put their own here for the bundle's script to find.
    QString launcher() const { return dataHome() + QStringLiteral("/Quorvel/bin/quorvel-mcp"); }
    QString logOf(const QString& name) const { return root.file(name + QStringLiteral(".log")); }
    QString stateOf(const QString& name) const { return root.file(name + QStringLiteral(".state")); }

    QuorvelMCPConnector connector(double timeout = 20.0) const
    {
        QuorvelMCPConnector made;
        made.runner = runner(timeout);
        made.home = home();
        made.appExecutable = root.file(QStringLiteral("app/quorvel"));
        // Only the fakes' folder, unlike runApp(), which adds the system folders by default.
        made.pathEnvironment = bin();
        // Left empty so that an assistant installed on the machine isn't picked up.
        made.systemDirectories = {};
        made.launcherPath = launcher();
        return made;
    }

    static std::shared_ptr<QuorvelProcessRunner> runner(double timeout = 20.0, double grace = 2.0)
    {
        auto made = std::make_shared<QuorvelProcessRunner>(timeout, grace);
        made->shell = QStringLiteral("/bin/sh");
        return made;
    }

    // Creates the parent folder first, so a script can go to a place the constructor didn't make,
    // such as ~/.local/bin. Mode 0755 is what lets it be started as a program.
    static void writeScript(const QString& path, const QString& text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFileBytes(path, text.toUtf8());
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    // The lines the fake of that name logged, one per start.
    QStringList log(const QString& name) const
    {
        // A start without arguments logs an empty line, which is dropped here along with the piece
        // after the last newline.
        return QString::fromUtf8(readFileBytes(logOf(name))).split(u'\n', Qt::SkipEmptyParts);
    }

    // A stand-in for Claude Code that answers as the real one does:
    // "--version", and "mcp get|add|remove" over a state file.
    QString writeFakeClaude(const QString& folder) const
    {
        const QString path = folder + QStringLiteral("/claude");
        // "add" fails while a state file exists, so a caller must "remove" first. It skips to "--"
        // and stores the rest: "-- /x/quorvel-mcp --mcp" becomes "Command: /x/quorvel-mcp" and
        // "Args: --mcp", which "get" prints back. A file named like the state file plus ".refuse"
        // makes one "add" fail with its text and is then deleted. arg() fills only %1 and %2; the
        // %s marks reach printf untouched.
        writeScript(path, QStringLiteral(R"SH(#!/bin/sh
echo "$*" >> '%1'
state='%2'
case "$1" in
--version) echo "2.0.14 (Claude Code)"; exit 0 ;;
mcp) ;;
*) exit 1 ;;
esac
case "$2" in
get)
  if [ -f "$state" ]; then
    echo "quorvel:"
    echo "  Scope: User config (available in all your projects)"
    echo "  Type: stdio"
    cat "$state"
    echo "  Environment:"
    exit 0
  fi
  echo "No MCP server found with name: quorvel" >&2; exit 1 ;;
add)
  if [ -f "$state" ]; then echo "MCP server quorvel already exists in user config" >&2; exit 1; fi
  if [ -f "$state.refuse" ]; then cat "$state.refuse" >&2; rm -f "$state.refuse"; exit 1; fi
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shift; done
  shift
  command="$1"; shift
  printf '  Command: %s\n  Args: %s\n' "$command" "$*" > "$state"
  echo "Added stdio MCP server quorvel with command: $command $* to user config"; exit 0 ;;
remove)
  if [ -f "$state" ]; then rm -f "$state"; echo "Removed MCP server quorvel from user config"; exit 0; fi
  echo "No MCP server found with name: quorvel" >&2; exit 1 ;;
esac
exit 1
)SH")
                                     .arg(logOf(QStringLiteral("claude")), stateOf(QStringLiteral("claude"))));
        return path;
    }

    // A stand-in for Codex, whose "mcp add" replaces an entry of that name.
    QString writeFakeCodex(const QString& folder) const
    {
        const QString path = folder + QStringLiteral("/codex");
        // Differs from the fake Claude in more than "add": "remove" succeeds even with no entry,
        // the stored keys are lower case, and a ".refuse" file stays, so each "add" fails until
        // the test deletes it.
        writeScript(path, QStringLiteral(R"SH(#!/bin/sh
echo "$*" >> '%1'
state='%2'
case "$1" in
--version) echo "codex-cli 0.46.0"; exit 0 ;;
mcp) ;;
*) exit 1 ;;
esac
case "$2" in
get)
  if [ -f "$state" ]; then echo "quorvel"; echo "  enabled: true"; echo "  transport: stdio"; cat "$state"; exit 0; fi
  echo "Error: No MCP server named 'quorvel' found." >&2; exit 1 ;;
add)
  if [ -f "$state.refuse" ]; then cat "$state.refuse" >&2; exit 1; fi
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do shift; done
  shift
  command="$1"; shift
  printf '  command: %s\n  args: %s\n' "$command" "$*" > "$state"
  echo "Added global MCP server 'quorvel'."; exit 0 ;;
remove)
  rm -f "$state"; echo "Removed global MCP server 'quorvel'."; exit 0 ;;
esac
exit 1
)SH")
                                     .arg(logOf(QStringLiteral("codex")), stateOf(QStringLiteral("codex"))));
        return path;
    }

    // The real executable with this home, data folder and PATH.
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    Run runApp(const QStringList& arguments, const QString& path = {}) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        // The child starts from the caller's environment, so these two are taken out to keep a
        // value set on the machine from reaching it.
        environment.remove(QStringLiteral("QUORVEL_DATA_HOME"));
        environment.remove(QStringLiteral("APPIMAGE"));
        // bin() comes first so the fakes win; the system folders follow because the scripts call
        // cat and rm. A path passed in replaces the whole list.
        environment.insert(QStringLiteral("PATH"), path.isEmpty() ? bin() + QStringLiteral(":/usr/bin:/bin") : path);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUORVEL_EXECUTABLE), arguments);
        process.waitForFinished(120000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Must stay declared before homeVariable_: members are built in declaration order, and that
    // one's initializer calls root.file().
    TempFolder root;

private:
    ScopedEnvironment homeVariable_;
};

} // namespace quorvel::testing
