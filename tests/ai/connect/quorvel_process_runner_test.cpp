/*
 * Runs small scripts through the process runner and checks the status and the merged output it
 * returns. The status is the program's exit code, the number of the signal that ended it, or -1 if
 * it could not be started. A deadline followed by a grace period bounds each run, even when a
 * child keeps the output open. The last test covers the arguments given to the login shell through
 * which programs are started.
 */
#include "ai/connect/quorvel_process_runner.h"
#include "connect_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace quorvel {
namespace {

using testing::ConnectFixture;

TEST(ProcessRunner, RunsTheProgramWithItsArgumentsAndMergedOutput)
{
    testing::TempFolder folder;
    const QString program = folder.file(QStringLiteral("tool"));
    // Each argument is printed with a bar after it, so the empty third one still shows, as two
    // bars in a row. The read fails at once on empty input, which keeps "got-input" out of the
    // output.
    ConnectFixture::writeScript(program, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\"\necho err >&2\nread line && echo got-input\nexit 4\n"));
    ConnectFixture fixture;
    const QuorvelCommandResult result = ConnectFixture::runner()->run(program, {QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("")});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.output, QStringLiteral("a b|$HOME||err\n")) << "arguments pass unchanged; standard input is empty";
}

TEST(ProcessRunner, AProgramThatCannotStartGivesMinusOne)
{
    QuorvelProcessRunner runner(20.0);
    // The program itself exists; it is the missing shell that makes the start fail, and the
    // system's error text becomes the output.
    runner.shell = QStringLiteral("/nonexistent/shell");
    const QuorvelCommandResult result = runner.run(QStringLiteral("/bin/true"), {});
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.output.contains(QLatin1String("No such file"))) << result.output.toStdString();
}

TEST(ProcessRunner, TheDeadlineBoundsTheWait)
{
    ConnectFixture fixture;
    testing::TempFolder folder;
    const QString pidFile = folder.file(QStringLiteral("grandchild.pid"));
    const struct {
        const char* name;
        QString body;
        int status;
        QString output;
    } cases[] = {
        // Ignores SIGTERM: only SIGKILL after the grace ends it.
        {"ignores-term", QStringLiteral("trap '' TERM\necho started\nwhile :; do sleep 1; done\n"), SIGKILL, QStringLiteral("started\n")},
        // Ends, leaving a child that holds the output open.
        {"child-holds-output", QStringLiteral("sleep 60 &\necho $! > '%1'\necho done\nexit 0\n").arg(pidFile), 0, QStringLiteral("done\n")},
        // Hangs, with a child that holds the output open and ignores SIGTERM.
        {"both", QStringLiteral("(trap '' TERM; sleep 60) &\necho $! > '%1'\nsleep 60\n").arg(pidFile), SIGTERM, QString()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A number left by the previous case must not be taken for this case's child.
        QFile::remove(pidFile);
        const QString program = folder.file(QString::fromLatin1(item.name));
        ConnectFixture::writeScript(program, QStringLiteral("#!/bin/sh\n") + item.body);
        // Long enough for a loaded machine to start the shell and the script.
        const auto runner = ConnectFixture::runner(3.0, 0.5);
        QElapsedTimer timer;
        timer.start();
        const QuorvelCommandResult result = runner->run(program, {});
        // A safety net far below the programs' own minute, not a speed check.
        EXPECT_LT(timer.elapsed(), 30000);
        // A program ended by a signal reports that signal's number, while one that exits by itself
        // keeps its own code even though its child still holds the output.
        EXPECT_EQ(result.status, item.status);
        EXPECT_EQ(result.output, item.output);
        // Only the case that hangs with a child gets here: the first one writes no pid file and
        // the second exits with 0.
        if (item.status != 0 && QFile::exists(pidFile)) {
            const pid_t grandchild = testing::readFileBytes(pidFile).trimmed().toInt();
            // Signal 0 only asks whether the process exists. The child may linger for a moment
            // until it is reaped, hence the polling.
            ASSERT_TRUE(testing::processEventsUntil([&] { return ::kill(grandchild, 0) != 0; }));
        }
        // The script ended by itself, so the test ends the child it left rather than let it sleep
        // out its minute.
        if (item.status == 0)
            ::kill(testing::readFileBytes(pidFile).trimmed().toInt(), SIGKILL);
    }
}

TEST(ProcessRunner, LoginShellArgumentsHandOverTheArgumentsUnchanged)
{
    // With -c the shell takes the first word after the script as $0. The name "bash" fills that
    // place, so "$@" begins with the program and loses nothing.
    EXPECT_EQ(QuorvelProcessRunner::shellArguments(QStringLiteral("/bin/bash"), QStringLiteral("/x/claude"), {QStringLiteral("--version")}),
              (QStringList{QStringLiteral("-lc"), QStringLiteral("exec \"$@\""), QStringLiteral("bash"), QStringLiteral("/x/claude"),
                           QStringLiteral("--version")}));
    // Here the words after the script all go into $argv, so no name is put in front, and fish does
    // not split them again at spaces.
    EXPECT_EQ(QuorvelProcessRunner::shellArguments(QStringLiteral("/usr/bin/fish"), QStringLiteral("/x/claude"), {}),
              (QStringList{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("exec $argv"), QStringLiteral("/x/claude")}));
}

} // namespace
} // namespace quorvel
