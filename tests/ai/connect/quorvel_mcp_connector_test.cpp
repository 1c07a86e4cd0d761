/*
 * Checks how the connector finds the clients' command-line programs, judges each copy and
 * registers the launcher with them. The search folders give the candidates, install() settles on a
 * copy that starts, check() asks that copy about its registration, and connect() and disconnect()
 * change it. Fake programs in a fixture's own folders keep their registration in a state file and
 * log their calls. A test can therefore plant an earlier registration, have an add refused, and
 * compare the exact commands in their order.
 */
#include "ai/connect/quorvel_mcp_connector.h"
#include "connect_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ConnectFixture;

TEST(ConnectorSearch, FoldersComeInTheirOrderWithoutEmptyPathEntries)
{
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    // This has one empty entry in the middle and one at the end. A shell reads such entries as the
    // current folder; the search drops them.
    connector.pathEnvironment = QStringLiteral("/a::/b:");
    connector.systemDirectories = {QStringLiteral("/usr/local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin")};
    // Version folders are ordered as text, descending: "v9" comes before "v20" because 9 is
    // greater than 2, and "v20" before "v18".
    for (const char* version : {"v18.19.0", "v20.11.0", "v9.0.0"})
        QDir().mkpath(fixture.home() + QStringLiteral("/.nvm/versions/node/") + QString::fromLatin1(version));
    const QString h = fixture.home();
    // Only the version folders exist here, and without a bin inside, so the list names folders
    // whether or not they are there. PATH comes first, then two folders in the home, the system
    // folders and the package managers' folders.
    const QStringList expected{QStringLiteral("/a"), QStringLiteral("/b"), h + "/.local/bin", h + "/.claude/local",
                               QStringLiteral("/usr/local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                               h + "/.npm-global/bin", h + "/.volta/bin", h + "/.asdf/shims", h + "/.local/share/mise/shims",
                               h + "/.local/share/pnpm", h + "/.bun/bin", h + "/.nvm/versions/node/v9.0.0/bin",
                               h + "/.nvm/versions/node/v20.11.0/bin", h + "/.nvm/versions/node/v18.19.0/bin"};
    EXPECT_EQ(connector.searchDirectories(), expected);
}

TEST(ConnectorSearch, CopiesReachedThroughALinkCountOnceAtTheFirstPlace)
{
    ConnectFixture fixture;
    const QString other = fixture.root.file(QStringLiteral("other"));
    QDir().mkpath(other);
    fixture.writeFakeClaude(other);
    // The same file can now be reached twice, through the link in bin and directly in the other
    // folder.
    QFile::link(other + QStringLiteral("/claude"), fixture.bin() + QStringLiteral("/claude"));
    ConnectFixture::writeScript(fixture.home() + QStringLiteral("/.local/bin/claude"), QStringLiteral("#!/bin/sh\n"));
    testing::writeFileBytes(fixture.home() + QStringLiteral("/.bun/bin/claude"), "not executable");
    QuorvelMCPConnector connector = fixture.connector();
    // The link's folder stands first on PATH, so the link is met before its target.
    connector.pathEnvironment = fixture.bin() + u':' + other;
    // The kept entry is the path as it was found, not the resolved target. The file under .bun is
    // left out because it lacks execute permission.
    EXPECT_EQ(connector.candidates(QuorvelMCPClient::claude),
              (QStringList{fixture.bin() + QStringLiteral("/claude"), fixture.home() + QStringLiteral("/.local/bin/claude")}));
}

TEST(ConnectorTexts, FirstLineAndDisplayPath)
{
    // Blank lines are skipped and the line found is trimmed. The Unicode line and paragraph
    // separators count as line breaks too, so the last text starts with an empty line and "second"
    // is cut off.
    const struct {
        QString text;
        std::optional<QString> line;
    } cases[] = {
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral(" \t\n\r\n"), std::nullopt},
        {QStringLiteral("\n  boom  \nsecond"), QStringLiteral("boom")},
        {QString::fromUtf8("\u2028\tfirst\u2029second"), QStringLiteral("first")},
    };
    for (const auto& item : cases)
        EXPECT_EQ(QuorvelMCPConnector::firstLine(item.text), item.line) << item.text.toStdString();
    ConnectFixture fixture;
    const QuorvelMCPConnector connector = fixture.connector();
    EXPECT_EQ(connector.displayPath(fixture.home() + QStringLiteral("/.local/bin/claude")), QStringLiteral("~/.local/bin/claude"));
    // With a home of /h this is /hx/claude: it begins with the same letters but lies outside, so
    // the comparison has to include the slash.
    EXPECT_EQ(connector.displayPath(fixture.home() + QStringLiteral("x/claude")), fixture.home() + QStringLiteral("x/claude"));
    EXPECT_EQ(connector.displayPath(QStringLiteral("/usr/local/bin/claude")), QStringLiteral("/usr/local/bin/claude"));
}

TEST(ConnectorLocate, CandidatesFailWithTheirFirstLineOrExitCode)
{
    // A zero exit is not enough: the first script ends well, but its version text is not the
    // client's. Error output is read as well, and the exit code is the reason only when nothing
    // was printed.
    const struct {
        const char* body;
        QString reason;
    } cases[] = {
        {"echo 'some other tool 1.0'\nexit 0", QStringLiteral("some other tool 1.0")},
        {"echo boom >&2\nexit 1", QStringLiteral("boom")},
        {"exit 3", QStringLiteral("exit code 3")},
    };
    for (const auto& item : cases) {
        ConnectFixture fixture;
        ConnectFixture::writeScript(fixture.bin() + QStringLiteral("/claude"),
                                    QStringLiteral("#!/bin/sh\n") + QString::fromLatin1(item.body) + u'\n');
        const QuorvelMCPConnector connector = fixture.connector();
        EXPECT_EQ(connector.install(QuorvelMCPClient::claude),
                  QuorvelMCPClientInstall::broken(fixture.bin() + QStringLiteral("/claude"), item.reason));
        const QuorvelMCPClientCheck checked = connector.check(QuorvelMCPClient::claude);
        EXPECT_EQ(checked.status, QuorvelMCPClientStatus::broken(fixture.bin() + QStringLiteral("/claude"), item.reason));
        // The warning is about a broken copy beside a working one; here there is no working one.
        EXPECT_FALSE(checked.warning);
        EXPECT_EQ(fixture.log(QStringLiteral("claude")), QStringList{}) << "a broken copy is not queried";
    }
}

TEST(ConnectorCheck, ABrokenCopyAheadOfTheWorkingOneGivesTheWarning)
{
    ConnectFixture fixture;
    ConnectFixture::writeScript(fixture.bin() + QStringLiteral("/claude"), QStringLiteral("#!/bin/sh\necho boom\nexit 1\n"));
    const QString working = fixture.writeFakeClaude(fixture.home() + QStringLiteral("/.local/bin"));
    const QuorvelMCPConnector connector = fixture.connector();
    // The result carries the working copy and the broken ones passed over on the way to it.
    EXPECT_EQ(connector.install(QuorvelMCPClient::claude),
              QuorvelMCPClientInstall::working(working, {fixture.bin() + QStringLiteral("/claude")}));
    const QuorvelMCPClientCheck checked = connector.check(QuorvelMCPClient::claude);
    // The status comes from the working copy, which has no registration yet; the broken one ahead
    // of it does not decide it.
    EXPECT_EQ(checked.status, QuorvelMCPClientStatus::notConnected());
    EXPECT_EQ(checked.shadowedCopy, fixture.bin() + QStringLiteral("/claude"));
    // The working copy lies in the home and is shortened to ~, while the bin folder is outside it
    // and is shown in full.
    EXPECT_EQ(checked.warning, QStringLiteral("Using ~/.local/bin/claude. The copy at ") + fixture.bin()
                                   + QStringLiteral("/claude won't start; remove it so your terminal uses the working one."));
}

TEST(ConnectorCheck, TheRegistrationQueryGivesTheStatus)
{
    // A failed query means "not connected" only with the message that the server is unknown. Any
    // other failure is "unknown" with its first line, trimmed, or an empty reason if nothing was
    // printed. A successful query is judged by whether the command it names is the launcher.
    const struct {
        const char* getBody;
        QuorvelMCPClientStatus status;
    } cases[] = {
        {"echo 'No MCP Server found with name: quorvel' >&2; exit 1", QuorvelMCPClientStatus::notConnected()},
        {"echo; echo '  config unreadable  '; exit 2", QuorvelMCPClientStatus::unknown(QStringLiteral("config unreadable"))},
        {"exit 2", QuorvelMCPClientStatus::unknown(QString())},
        {"echo \"  Command: $LAUNCHER\"; exit 0", QuorvelMCPClientStatus::connected()},
        {"echo '  Command: /old/place/quorvel-mcp'; exit 0", QuorvelMCPClientStatus::needsUpdate()},
    };
    for (const auto& item : cases) {
        ConnectFixture fixture;
        // The version query is answered before the case's own body runs, otherwise the copy would
        // count as broken and never be asked. LAUNCHER lets the table refer to a path that is
        // known only once the fixture exists.
        ConnectFixture::writeScript(fixture.bin() + QStringLiteral("/codex"),
                                    QStringLiteral("#!/bin/sh\nLAUNCHER='%1'\nif [ \"$1\" = --version ]; then echo 'codex-cli 1'; exit 0; fi\n%2\n")
                                        .arg(fixture.launcher(), QString::fromLatin1(item.getBody)));
        EXPECT_EQ(fixture.connector().check(QuorvelMCPClient::codex).status, item.status) << item.getBody;
    }
    ConnectFixture empty;
    // With no copy found, the shadowed copy and the warning stay empty too.
    EXPECT_EQ(empty.connector().check(QuorvelMCPClient::codex), (QuorvelMCPClientCheck{QuorvelMCPClientStatus::notInstalled(), {}, {}}));
}

TEST(ConnectorConnect, ClaudeCodeIsRegisteredWithTheLauncher)
{
    ConnectFixture fixture;
    fixture.writeFakeClaude(fixture.bin());
    const QuorvelMCPConnector connector = fixture.connector();
    EXPECT_EQ(connector.check(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::notConnected());
    // The check above has already logged its own calls; without this they would stand in front of
    // those of connect().
    QFile::remove(fixture.logOf(QStringLiteral("claude")));
    connector.connect(QuorvelMCPClient::claude);
    // The version call finds the working copy, and the earlier registration is read before it is
    // removed, so that it can be put back if the add fails. What follows the two dashes is the
    // command to register, not options of the client.
    EXPECT_EQ(fixture.log(QStringLiteral("claude")),
              (QStringList{QStringLiteral("--version"), QStringLiteral("mcp get quorvel"),
                           QStringLiteral("mcp remove --scope user quorvel"),
                           QStringLiteral("mcp add --scope user --transport stdio quorvel -- ") + fixture.launcher() + QStringLiteral(" --mcp")}));
    // The registration names the launcher, so connecting has to write it as well.
    EXPECT_TRUE(QFileInfo(fixture.launcher()).isExecutable());
    EXPECT_EQ(connector.check(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::connected());

    // An edited registration names another path until connected again.
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("claude")), "  Command: /old/quorvel-mcp\n  Args: --mcp\n");
    EXPECT_EQ(connector.check(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::needsUpdate());
    connector.connect(QuorvelMCPClient::claude);
    EXPECT_EQ(connector.check(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::connected());

    connector.disconnect(QuorvelMCPClient::claude);
    EXPECT_EQ(connector.check(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::notConnected());
    // This is the second disconnect in a row, so the registration is already gone.
    EXPECT_NO_THROW(connector.disconnect(QuorvelMCPClient::claude)) << "nothing to remove is no failure";
    EXPECT_TRUE(QFileInfo::exists(fixture.launcher())) << "disconnecting leaves the launcher";
}

TEST(ConnectorConnect, AFailedAddPutsTheEarlierRegistrationBack)
{
    ConnectFixture fixture;
    fixture.writeFakeClaude(fixture.bin());
    const QuorvelMCPConnector connector = fixture.connector();
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("claude")), "  Command: /old/quorvel-mcp\n  Args: --mcp\n");
    // This file makes the fake refuse the launcher's add and supplies the error text. The add that
    // restores the old command still goes through.
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("claude")) + QStringLiteral(".refuse"), "  settings are locked \n");
    try {
        connector.connect(QuorvelMCPClient::claude);
        // Without this the test would pass silently if nothing were thrown.
        ADD_FAILURE() << "connect should fail";
    } catch (const QuorvelMCPConnectError& error) {
        EXPECT_EQ(error.kind(), QuorvelMCPConnectError::Kind::failed);
        // The client's text is trimmed and the second sentence joined to it with one space.
        EXPECT_EQ(error.description(), QStringLiteral("settings are locked The earlier connection was kept."));
    }
    EXPECT_EQ(QString::fromUtf8(testing::readFileBytes(fixture.stateOf(QStringLiteral("claude")))),
              QStringLiteral("  Command: /old/quorvel-mcp\n  Args: --mcp\n"));
    // The restoring command is rebuilt from the Command and Args lines read before the removal, so
    // it names the old path and not the launcher.
    EXPECT_EQ(fixture.log(QStringLiteral("claude")).last(),
              QStringLiteral("mcp add --scope user --transport stdio quorvel -- /old/quorvel-mcp --mcp"));
}

TEST(ConnectorConnect, CodexIsAddedInOneStepAndAFailureLeavesItsRegistration)
{
    ConnectFixture fixture;
    fixture.writeFakeCodex(fixture.bin());
    const QuorvelMCPConnector connector = fixture.connector();
    // The labels are in lower case here and capitalised in the other tests; both are understood.
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("codex")), "  command: /old/quorvel-mcp\n  args: --mcp\n");
    EXPECT_EQ(connector.check(QuorvelMCPClient::codex).status, QuorvelMCPClientStatus::needsUpdate());
    // A refusal of nothing but white space leaves no line to quote, so the general message is
    // expected below.
    testing::writeFileBytes(fixture.stateOf(QStringLiteral("codex")) + QStringLiteral(".refuse"), " \n\t");
    try {
        connector.connect(QuorvelMCPClient::codex);
        ADD_FAILURE() << "connect should fail";
    } catch (const QuorvelMCPConnectError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The connection command failed."));
    }
    // Nothing was removed before the failed add, so the old registration is still there and still
    // names another path.
    EXPECT_EQ(connector.check(QuorvelMCPClient::codex).status, QuorvelMCPClientStatus::needsUpdate());
    QFile::remove(fixture.stateOf(QStringLiteral("codex")) + QStringLiteral(".refuse"));
    // Leaves only the calls of the second connect in the log.
    QFile::remove(fixture.logOf(QStringLiteral("codex")));
    connector.connect(QuorvelMCPClient::codex);
    // Unlike the other client, this one is neither queried nor told to remove anything: its add
    // replaces the old entry in one step.
    EXPECT_EQ(fixture.log(QStringLiteral("codex")),
              (QStringList{QStringLiteral("--version"), QStringLiteral("mcp add quorvel -- ") + fixture.launcher() + QStringLiteral(" --mcp")}));
    EXPECT_EQ(connector.check(QuorvelMCPClient::codex).status, QuorvelMCPClientStatus::connected());
}

TEST(ConnectorConnect, ErrorsNameTheClientAndTheFix)
{
    // The cases share one fixture and run in order. The first needs the codex program to be
    // absent, and the third installs it and clears the executable for good, so they cannot be
    // rearranged freely.
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    const struct {
        std::function<void()> action;
        QString text;
    } cases[] = {
        {[&] { connector.connect(QuorvelMCPClient::codex); }, QStringLiteral("Codex isn't installed. Install it, then connect.")},
        {[&] {
             // The broken copy's path appears shortened in the message, with its first output line
             // as the reason in brackets.
             ConnectFixture::writeScript(fixture.home() + QStringLiteral("/.local/bin/claude"), QStringLiteral("#!/bin/sh\necho boom\nexit 1\n"));
             connector.connect(QuorvelMCPClient::claude);
         },
         QStringLiteral("Claude Code at ~/.local/bin/claude won't start (boom). Reinstall it with: npm install -g @anthropic-ai/claude-code")},
        {[&] {
             fixture.writeFakeCodex(fixture.bin());
             connector.appExecutable.reset();
             connector.connect(QuorvelMCPClient::codex);
         },
         QStringLiteral("Quorvel couldn't find its own executable.")},
    };
    for (const auto& item : cases) {
        try {
            item.action();
            ADD_FAILURE() << "expected " << item.text.toStdString();
        } catch (const QuorvelMCPConnectError& error) {
            EXPECT_EQ(error.description(), item.text);
        }
    }
    // The client is looked for first, which takes the version call, and the executable is needed
    // next. The missing executable therefore stops the connect before any registration is touched.
    EXPECT_EQ(fixture.log(QStringLiteral("codex")), QStringList{QStringLiteral("--version")}) << "no command after a missing executable";
}

} // namespace
} // namespace quorvel
