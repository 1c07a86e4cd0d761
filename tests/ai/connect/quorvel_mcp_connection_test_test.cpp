/*
 * Runs the connector's connection test against shell scripts that play the server, and once
 * against the real executable. A script answers requests by id: 1 is initialize, 2 the tool list,
 * 3 a tool call. The outcome holds the number of tools and an access state read from the third
 * answer; without a usable first or second answer there is no outcome at all. Each script also
 * appends its arguments to a file beside itself, which shows the program that was started, how
 * often and with what.
 */
#include "ai/connect/quorvel_mcp_connector.h"
#include "connect_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ConnectFixture;
using Access = QuorvelMCPConnector::AccessState;
using Outcome = QuorvelMCPConnector::TestOutcome;

// A server that answers each request by its id with the given line (none:
// no answer).
QString fakeServer(const QString& one, const QString& two, const QString& three, const QString& before = {})
{
    // An empty answer becomes the shell's no-op, so the script reads the request and stays silent.
    // Any other answer is put between single quotes and so must not contain one.
    auto answer = [](const QString& line) { return line.isEmpty() ? QStringLiteral(":") : QStringLiteral("printf '%s\\n' '") + line + u'\''; };
    // The comma in each pattern keeps id 1 from matching 10, and requires another member after the
    // id in the request. All four texts go in with one arg() call, so a percent sign in an answer
    // is not taken for a placeholder.
    return QStringLiteral("#!/bin/sh\necho \"$*\" >> \"$0.args\"\n%4\n"
                          "while IFS= read -r line; do\n"
                          "  case \"$line\" in\n"
                          "  *'\"id\":1,'*) %1 ;;\n"
                          "  *'\"id\":2,'*) %2 ;;\n"
                          "  *'\"id\":3,'*) %3 ;;\n"
                          "  esac\n"
                          "done\n")
        .arg(answer(one), answer(two), answer(three), before);
}

const QString kInit = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})");
const QString kTwoTools = QStringLiteral(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"a"},{"name":"b"}]}})");

QString toolResult(const QString& payload, bool isError)
{
    QString escaped = payload;
    // The payload is JSON carried as text inside JSON: {"status":"ok"} turns into
    // {\"status\":\"ok\"}. Only quotes are escaped, so a payload must hold no backslash or line
    // break.
    escaped.replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"%1"}],"isError":%2}})")
        .arg(escaped, isError ? QStringLiteral("true") : QStringLiteral("false"));
}

TEST(ConnectionTest, TheAnswersGiveTheOutcome)
{
    const struct {
        const char* name;
        QString server;
        std::optional<Outcome> outcome;
    } cases[] = {
        {"ready after a banner", fakeServer(kInit, kTwoTools, toolResult(R"({"status":"ok","boards":[]})", false), QStringLiteral("echo 'Quorvel MCP starting'")),
         Outcome{2, Access::ready}},
        {"access off", fakeServer(kInit, kTwoTools, toolResult(R"({"status":"ACCESS_DENIED","message":"AI access is Off."})", true)),
         Outcome{2, Access::accessOff}},
        {"app closed", fakeServer(kInit, kTwoTools, toolResult(R"({"status":"APP_UNAVAILABLE","message":"Open Quorvel."})", true)),
         Outcome{2, Access::appClosed}},
        // A board's title is the user's text, not a status.
        {"a board titled like a status",
         fakeServer(kInit, kTwoTools, toolResult(R"({"status":"ok","boards":[{"title":"ACCESS_DENIED APP_UNAVAILABLE"}]})", false)),
         Outcome{2, Access::ready}},
        {"another error", fakeServer(kInit, kTwoTools, toolResult(R"({"status":"INVALID_ARGUMENT"})", true)), Outcome{2, Access::unknown}},
        {"protocol error", fakeServer(kInit, kTwoTools, QStringLiteral(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"ACCESS_DENIED"}})")),
         Outcome{2, Access::unknown}},
        {"no tool call answer", fakeServer(kInit, QStringLiteral(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"), {}), Outcome{0, Access::unknown}},
        {"no tool list", fakeServer(kInit, QStringLiteral(R"({"jsonrpc":"2.0","id":2,"result":{}})"), {}), std::nullopt},
        {"no initialize answer", fakeServer({}, kTwoTools, {}), std::nullopt},
        {"an answer split over writes",
         fakeServer(QStringLiteral("x"), kTwoTools, toolResult(R"({"status":"ok"})", false))
             .replace(QStringLiteral("printf '%s\\n' 'x'"), QStringLiteral("printf '{\"jsonrpc\":\"2.0\",'; sleep 0.1; printf '\"id\":1,\"result\":{}}\\n'")),
         Outcome{2, Access::ready}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ConnectFixture fixture;
        QuorvelMCPConnector connector = fixture.connector();
        // One script pauses 0.1 s in the middle of its first answer, so the waits must stay above
        // that.
        connector.testWaits = {2.0, 2.0, 0.3};
        ConnectFixture::writeScript(fixture.launcher(), item.server);
        EXPECT_EQ(connector.testConnection(), item.outcome);
        // The scripts append, so a second start would leave two lines here.
        EXPECT_EQ(testing::readFileBytes(fixture.launcher() + QStringLiteral(".args")), QByteArray("--mcp\n"));
    }
}

TEST(ConnectionTest, WithoutALauncherTheAppItselfIsStarted)
{
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    const QString app = *connector.appExecutable;
    ConnectFixture::writeScript(app, fakeServer(kInit, kTwoTools, toolResult(R"({"status":"ok"})", false)));
    // The extra parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ(connector.testConnection(), (Outcome{2, Access::ready}));
    EXPECT_EQ(testing::readFileBytes(app + QStringLiteral(".args")), QByteArray("--mcp\n"));
    EXPECT_FALSE(QFileInfo::exists(fixture.launcher())) << "the test writes no launcher";
    connector.appExecutable.reset();
    // With neither a launcher nor an executable there is nothing to start, which gives no outcome
    // rather than an exception.
    EXPECT_EQ(connector.testConnection(), std::nullopt);
}

TEST(ConnectionTest, TheRealServerWithoutTheAppReportsItUnreachable)
{
    ConnectFixture fixture;
    // The started process inherits this variable, so it must stay set until the connection test
    // has returned.
    const testing::ScopedEnvironment dataHome("QUORVEL_DATA_HOME", fixture.dataHome() + QStringLiteral("/Quorvel"));
    QuorvelMCPConnector connector = fixture.connector();
    connector.appExecutable = QStringLiteral(QUORVEL_EXECUTABLE);
    // The launcher carries the executable's path, so it is written only after that path is set.
    connector.writeShim();
    const std::optional<Outcome> outcome = connector.testConnection();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->access, Access::appClosed);
    // The server lists its tools without the application; only the tool call needs it, so both
    // expectations hold together.
    EXPECT_GT(outcome->toolCount, 0);
}

} // namespace
} // namespace quorvel
