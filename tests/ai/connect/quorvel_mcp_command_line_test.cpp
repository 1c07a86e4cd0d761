/*
 * Runs the real executable with --mcp-status and --mcp-install and compares its output word for
 * word. Which copies the app finds depends on the scripts a test puts on PATH or in ~/.local/bin,
 * and what it reports as connected depends on the fakes' state files. An install exits with 0 on
 * success, 1 when an assistant couldn't be connected and 2 for wrong arguments.
 */
#include "connect_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ConnectFixture;

// Follows the status line after a successful install. The mixed result of "both" below ends
// without it.
const QString kParagraph = QStringLiteral(
    "Connected AI tools can read and edit your boards and create new ones. You can undo any AI change, and nothing you "
    "made is deleted without your approval. Restart your AI session to load Quorvel.\n");

TEST(CommandLineStatus, NothingInstalled)
{
    ConnectFixture fixture;
    const ConnectFixture::Run run = fixture.runApp({QStringLiteral("--mcp-status")});
    // Finding nothing is still a valid report, so the status is 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, QStringLiteral("Claude Code: not installed\nCodex: not installed\n"));
    EXPECT_EQ(run.err, QString());
}

TEST(CommandLineInstall, WrongValuesPrintTheUsage)
{
    ConnectFixture fixture;
    // A working fake is in place so that the missing log at the end means it was not started, not
    // that it could not be found.
    fixture.writeFakeClaude(fixture.bin());
    // No value, a value in the wrong letter case, and an unknown name. In the last, --mcp-status
    // comes first, yet only the usage is printed.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--mcp-install")}, QStringList{QStringLiteral("--mcp-install"), QStringLiteral("Both")},
                                         QStringList{QStringLiteral("--mcp-status"), QStringLiteral("--mcp-install"), QStringLiteral("cursor")}}) {
        const ConnectFixture::Run run = fixture.runApp(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, QStringLiteral("Usage: --mcp-install claude|codex|both\n"));
    }
    EXPECT_FALSE(QFile::exists(fixture.logOf(QStringLiteral("claude")))) << "nothing is run";
}

TEST(CommandLineInstall, ConnectsClaudeCodeAndReportsItsStatus)
{
    ConnectFixture fixture;
    fixture.writeFakeClaude(fixture.bin());
    const ConnectFixture::Run installed = fixture.runApp({QStringLiteral("--mcp-install"), QStringLiteral("claude")});
    EXPECT_EQ(installed.status, 0) << installed.err.toStdString();
    EXPECT_EQ(installed.out, QStringLiteral("Claude Code: connected\n") + kParagraph);
    const QStringList log = fixture.log(QStringLiteral("claude"));
    // These must appear in this order, but other calls may lie between them, since each search
    // starts at the previous hit. "remove" has to precede "add", because the fake refuses to add a
    // name it already has.
    const QStringList expected{QStringLiteral("--version"), QStringLiteral("mcp remove --scope user quorvel"),
                               QStringLiteral("mcp add --scope user --transport stdio quorvel -- ") + fixture.launcher() + QStringLiteral(" --mcp")};
    qsizetype at = 0;
    for (const QString& line : expected) {
        at = log.indexOf(line, at);
        EXPECT_GE(at, 0) << line.toStdString() << " in order in " << log.join(u'|').toStdString();
    }
    // The launcher script must hold the path of the executable that did the install.
    EXPECT_TRUE(testing::readFileBytes(fixture.launcher()).contains("app='" QUORVEL_EXECUTABLE "'\n"));

    EXPECT_EQ(fixture.runApp({QStringLiteral("--mcp-status")}).out, QStringLiteral("Claude Code: connected\nCodex: not installed\n"));
    // Keeps the arguments and changes only the command, so the entry counts as connected but not
    // through the current launcher.
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("claude")), "  Command: /old/quorvel-mcp\n  Args: --mcp\n");
    EXPECT_EQ(fixture.runApp({QStringLiteral("--mcp-status")}).out,
              QStringLiteral("Claude Code: connected with an old path (run --mcp-install)\nCodex: not installed\n"));

    // Starts from the old entry just written: Claude Code is connected again, but Codex is absent,
    // and one failure is enough for status 1.
    const ConnectFixture::Run both = fixture.runApp({QStringLiteral("--mcp-install"), QStringLiteral("both")});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out, QStringLiteral("Claude Code: connected\nCodex: Codex isn't installed. Install it, then connect.\n"));
}

TEST(CommandLineStatus, BrokenCopiesAreNamed)
{
    ConnectFixture fixture;
    // One copy complains on the error stream and the other is silent, so the first is reported
    // with its text and the second with its exit code.
    ConnectFixture::writeScript(fixture.bin() + QStringLiteral("/claude"), QStringLiteral("#!/bin/sh\necho boom >&2\nexit 1\n"));
    // This folder is not on the PATH given to the app, so finding codex here shows that it looks
    // in ~/.local/bin as well. Paths under home are printed with "~"; bin() lies outside it and is
    // printed in full.
    ConnectFixture::writeScript(fixture.home() + QStringLiteral("/.local/bin/codex"), QStringLiteral("#!/bin/sh\nexit 3\n"));
    EXPECT_EQ(fixture.runApp({QStringLiteral("--mcp-status")}).out,
              QStringLiteral("Claude Code: installed at %1/claude but won't start: boom\nCodex: installed at ~/.local/bin/codex but won't start: exit code 3\n")
                  .arg(fixture.bin()));

    // Now a broken claude on PATH and a working one in ~/.local/bin: the app uses the working one
    // and names the other. It says "not connected" because no state file exists.
    fixture.writeFakeClaude(fixture.home() + QStringLiteral("/.local/bin"));
    EXPECT_EQ(fixture.runApp({QStringLiteral("--mcp-status")}).out,
              QStringLiteral("Claude Code: not connected\n  Using ~/.local/bin/claude. The copy at %1/claude won't start; remove it so "
                             "your terminal uses the working one.\nCodex: installed at ~/.local/bin/codex but won't start: exit code 3\n")
                  .arg(fixture.bin()));
    const ConnectFixture::Run broken = fixture.runApp({QStringLiteral("--mcp-install"), QStringLiteral("codex")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, QStringLiteral("Codex: Codex at ~/.local/bin/codex won't start (exit code 3). Reinstall it with: npm install -g @openai/codex\n"));
}

} // namespace
} // namespace quorvel
