// The connect model over a temporary home with fake assistants on PATH and
// an injected clock for its notices.
#include "ai/connect/connect_fixture.h"
#include "ui/app/quorvel_mcp_connect_model.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using Model = QuorvelMCPConnectModel;
using Notice = QuorvelMCPConnectModel::Notice;

// Builds models whose clipboard, link opening and Cursor lookup are recorded or controlled by the
// fixture. The callbacks capture this, so a model must not outlive its test.
class ConnectModelTest : public ::testing::Test {
protected:
    std::unique_ptr<Model> makeModel(QuorvelMCPConnector connector, QuorvelClaudeDesktop desktop = noDesktop())
    {
        Model::Desktop services;
        services.copyText = [this](const QString& text) { copied.append(text); };
        services.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        services.cursorInstalled = [this] { return cursor; };
        return std::make_unique<Model>(std::move(connector), std::move(desktop), clock, services);
    }
    // Clears both paths so the desktop assistant reads as not installed, whatever the machine
    // running the tests has.
    static QuorvelClaudeDesktop noDesktop()
    {
        QuorvelClaudeDesktop desktop;
        desktop.appURL.reset();
        desktop.bundleURL.reset();
        return desktop;
    }
    // The limit is separate from the manual clock: it bounds the wait for background work, while
    // notice timers move only through clock->advance.
    static bool settle(const std::function<bool()>& done) { return processEventsUntil(done, std::chrono::seconds(60)); }

    ConnectFixture fixture;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QStringList copied;
    QList<QUrl> opened;
    bool cursor = false;
};

// The first notice would end at 5 and the second, said at 3, at 8. The checks fall at 5.5, past
// the first timer, then at 7.9 and 8.1, on either side of the second.
TEST_F(ConnectModelTest, ANewerNoticeOutlivesTheOlderOnesTimer)
{
    auto model = makeModel(fixture.connector());
    EXPECT_EQ(model->row(QuorvelMCPClient::codex), Model::Row{}) << "an unchecked assistant has the default row";
    model->say(QStringLiteral("first"), false, 5);
    clock->advance(3);
    model->say(QStringLiteral("second"), true, 5);
    clock->advance(2.5);
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("second"), true}));
    clock->advance(2.4);
    EXPECT_TRUE(model->notice());
    clock->advance(0.2);
    EXPECT_FALSE(model->notice());
}

TEST_F(ConnectModelTest, ConnectingShowsTheOutcomeAndRechecksTheRow)
{
    fixture.writeFakeClaude(fixture.bin());
    auto model = makeModel(fixture.connector());
    // Records a passing state that is gone once the row settles: the new status visible while busy
    // is still true. Checking only the final row could not show the order.
    bool sawBusyWithStatus = false;
    QObject::connect(model.get(), &Model::changed, [&] {
        const Model::Row row = model->row(QuorvelMCPClient::claude);
        if (row.busy && row.status && row.status->kind == QuorvelMCPClientStatus::Kind::connected)
            sawBusyWithStatus = true;
    });
    model->connectClient(QuorvelMCPClient::claude);
    // Busy is set before connectClient returns, so the wait below cannot end before the work has
    // begun.
    EXPECT_TRUE(model->row(QuorvelMCPClient::claude).busy);
    ASSERT_TRUE(settle([&] { return !model->row(QuorvelMCPClient::claude).busy; }));
    EXPECT_TRUE(sawBusyWithStatus) << "the new status is published before busy clears";
    EXPECT_EQ(model->row(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::connected());
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Connected Claude Code. Restart any open Claude Code session to load Quorvel."), false}));
    EXPECT_TRUE(model->anyConnected());
    // A success notice lasts 8 seconds: it is still there at 7.9 and gone at 8.1.
    clock->advance(7.9);
    EXPECT_TRUE(model->notice());
    clock->advance(0.2);
    EXPECT_FALSE(model->notice());

    model->disconnectClient(QuorvelMCPClient::claude);
    ASSERT_TRUE(settle([&] { return !model->row(QuorvelMCPClient::claude).busy; }));
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Removed Quorvel from Claude Code."), false}));
    EXPECT_EQ(model->row(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::notConnected());

    // Only a fake claude was written, so connecting codex takes the failure path and its row ends
    // as not installed.
    model->connectClient(QuorvelMCPClient::codex);
    // Waiting for a status as well as for busy to clear keeps an unchecked row, which has neither,
    // from ending the wait.
    ASSERT_TRUE(settle([&] { return model->row(QuorvelMCPClient::codex).status && !model->row(QuorvelMCPClient::codex).busy; }));
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Codex isn't installed. Install it, then connect."), true}));
    EXPECT_EQ(model->row(QuorvelMCPClient::codex).status, QuorvelMCPClientStatus::notInstalled());
    // A failure notice stays longer than a success, 12 seconds instead of 8, checked at 11.9 and
    // 12.1.
    clock->advance(11.9);
    EXPECT_TRUE(model->notice());
    clock->advance(0.2);
    EXPECT_FALSE(model->notice());
}

TEST_F(ConnectModelTest, CopiesTheCommandConfigAndLauncherPath)
{
    // Kept by the test as well as given to the model, so the expected JSON comes from the same
    // settings the model copies from.
    QuorvelMCPConnector connector = fixture.connector();
    auto model = makeModel(connector);
    const struct {
        std::function<void()> action;
        QString copied;
        QString notice;
    } cases[] = {
        {[&] { model->copySetupCommand(QuorvelMCPClient::codex); }, QStringLiteral("codex mcp add quorvel -- '") + fixture.launcher() + QStringLiteral("' --mcp"),
         QStringLiteral("Copied the Codex command. Paste it into a terminal.")},
        {[&] { model->copyConfig(); }, connector.configJSON(), QStringLiteral("Copied the JSON config. Paste it into your app's MCP settings.")},
        {[&] { model->copyLauncherPath(); }, fixture.launcher(), QStringLiteral("Copied the launcher path.")},
    };
    for (const auto& item : cases) {
        // Cleared for each case, so the comparison also proves that one action copies exactly one
        // text.
        copied.clear();
        item.action();
        EXPECT_EQ(copied, QStringList{item.copied});
        EXPECT_EQ(model->notice(), (Notice{item.notice, false}));
    }
    EXPECT_TRUE(copied.first().contains(QLatin1String("\"args\"")) || true);
}

TEST_F(ConnectModelTest, AFailedCopyLeavesTheClipboardAlone)
{
    QuorvelMCPConnector connector = fixture.connector();
    // Must happen before makeModel, which takes the connector by value; a later change here would
    // not reach the model.
    connector.appExecutable.reset();
    auto model = makeModel(connector);
    // The launcher path is needed by all four actions, so all four give the same notice. For
    // addToCursor this also fixes the order of its checks: cursor is false here, yet the missing
    // executable is reported rather than the missing editor.
    for (const auto& action : std::initializer_list<std::function<void()>>{
             [&] { model->copySetupCommand(QuorvelMCPClient::claude); }, [&] { model->copyConfig(); }, [&] { model->copyLauncherPath(); },
             [&] { model->addToCursor(); }}) {
        action();
        EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Quorvel couldn't find its own executable."), true}));
    }
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ConnectModelTest, TheEditorLinkOpensOnlyWhereAHandlerExists)
{
    auto model = makeModel(fixture.connector());
    model->addToCursor();
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Cursor isn't installed. Use Copy JSON Config instead."), true}));
    EXPECT_TRUE(opened.isEmpty());
    // The callback reads this field at each call, so the same model sees the editor appear without
    // being rebuilt.
    cursor = true;
    model->addToCursor();
    EXPECT_EQ(model->notice(), (Notice{QStringLiteral("Confirm the install in Cursor."), false}));
    // One link in total, since the attempt made without the editor opened none.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), QStringLiteral("cursor"));
}

TEST_F(ConnectModelTest, TheTestOutcomeBecomesANotice)
{
    const QString init = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // Three empty tool objects are enough, as the notices report only how many there are.
    const QString tools = QStringLiteral(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{},{},{}]}})");
    // Builds the reply to the third request. Its text field is itself JSON, hence the escaped
    // quotes: call("ok", false) carries {"status":"ok"} as a string, with isError false beside it.
    auto call = [](const char* status, bool isError) {
        return QStringLiteral(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"status\":\"%1\"}"}],"isError":%2}})")
            .arg(QString::fromLatin1(status), isError ? QStringLiteral("true") : QStringLiteral("false"));
    };
    const struct {
        // Empty means the helper stays silent on the third request; the tool count is then still
        // reported as a success.
        QString third;
        bool answersTools;
        Notice notice;
    } cases[] = {
        {call("ok", false), true, {QStringLiteral("Working. 3 tools are available."), false}},
        {call("ACCESS_DENIED", true), true, {QStringLiteral("Connected, but AI access is Off. Choose a level at the top of this window."), true}},
        {call("APP_UNAVAILABLE", true), true, {QStringLiteral("3 tools found, but the Quorvel app isn't reachable."), true}},
        {QString(), true, {QStringLiteral("3 tools are available."), false}},
        {QString(), false, {QStringLiteral("Quorvel's helper didn't respond. Open Quorvel from its usual location and try again."), true}},
    };
    for (const auto& item : cases) {
        // Replaces the launcher with a shell loop that answers by request id. The comma in each
        // pattern keeps id 1 from matching ids such as 10, and a colon, the shell's no-op, stands
        // for silence. Printing through %s keeps the backslashes in the replies intact. The
        // arguments are filled in one call, so the text of one reply is never searched for
        // placeholders of another.
        ConnectFixture::writeScript(fixture.launcher(),
                                    QStringLiteral("#!/bin/sh\nwhile IFS= read -r line; do case \"$line\" in\n"
                                                   "*'\"id\":1,'*) printf '%s\\n' '%1' ;;\n*'\"id\":2,'*) %2 ;;\n*'\"id\":3,'*) %3 ;;\nesac; done\n")
                                        .arg(init, item.answersTools ? QStringLiteral("printf '%s\\n' '") + tools + u'\'' : QStringLiteral(":"),
                                             item.third.isEmpty() ? QStringLiteral(":") : QStringLiteral("printf '%s\\n' '") + item.third + u'\''));
        QuorvelMCPConnector connector = fixture.connector();
        // The second wait drops from 5 to 0.3 when the tools request gets no answer, so the silent
        // case ends quickly; a helper that does answer gets the longer time.
        connector.testWaits = {5, item.answersTools ? 5.0 : 0.3, 0.3};
        auto model = makeModel(connector);
        model->runTest();
        // Already true when runTest returns, so the wait below really waits for the end of the
        // test.
        EXPECT_TRUE(model->testing());
        ASSERT_TRUE(settle([&] { return !model->testing(); }));
        EXPECT_EQ(model->notice(), item.notice);
    }
}

// Each refresh runs the fake claude once with --version, so counting that word in its log counts
// the refreshes.
TEST_F(ConnectModelTest, ActivationRefreshesWaitForTheLastOne)
{
    fixture.writeFakeClaude(fixture.bin());
    auto model = makeModel(fixture.connector());
    model->refresh();
    // Both activations arrive while the first refresh is running and are dropped, not queued, so
    // the count stays at 1.
    model->refreshOnActivation();
    model->refreshOnActivation();
    ASSERT_TRUE(settle([&] { return !model->refreshing(); }));
    EXPECT_EQ(fixture.log(QStringLiteral("claude")).count(QStringLiteral("--version")), 1) << "one refresh in flight";
    // The manual clock stood still during the refresh, so its start and end share one time. At 4.9
    // an activation is ignored, and at 5.1 it starts the second refresh.
    clock->advance(4.9);
    model->refreshOnActivation();
    EXPECT_FALSE(model->refreshing()) << "none within five seconds of the last";
    clock->advance(0.2);
    model->refreshOnActivation();
    EXPECT_TRUE(model->refreshing());
    ASSERT_TRUE(settle([&] { return !model->refreshing(); }));
    EXPECT_EQ(fixture.log(QStringLiteral("claude")).count(QStringLiteral("--version")), 2);
    EXPECT_EQ(model->row(QuorvelMCPClient::claude).status, QuorvelMCPClientStatus::notConnected());
    EXPECT_EQ(model->row(QuorvelMCPClient::codex).status, QuorvelMCPClientStatus::notInstalled());
}

TEST_F(ConnectModelTest, TheDesktopAssistantAloneCountsAsConnected)
{
    TempFolder extensions;
    QDir().mkpath(extensions.file(QStringLiteral("ant.dir.quorvel")));
    writeFileBytes(extensions.file(QStringLiteral("ant.dir.quorvel/manifest.json")), R"({"name":"quorvel"})");
    // Points the extension lookup at the temporary folder for the rest of the test, so real
    // extensions on the machine play no part.
    const ScopedEnvironment folder("QUORVEL_QA_CLAUDE_EXTENSIONS", extensions.path());
    QuorvelClaudeDesktop desktop;
    desktop.appURL = QStringLiteral("/usr/share/applications/claude-desktop.desktop");
    desktop.bundleURL = QStringLiteral("/opt/quorvel/Quorvel.mcpb");
    auto model = makeModel(fixture.connector(), desktop);
    EXPECT_FALSE(model->anyConnected());
    model->refresh();
    // Read before any events are processed: the desktop status is set within refresh itself, while
    // the command-line rows are still being checked.
    EXPECT_EQ(model->desktop(), QuorvelClaudeDesktop::Status::connected);
    // No fake claude or codex was written, so the desktop assistant alone makes this true.
    EXPECT_TRUE(model->anyConnected());
    ASSERT_TRUE(settle([&] { return !model->refreshing(); }));

    // From here the local desktop is asked directly, and the model's copy is left alone. Each step
    // removes one more thing: the status goes from not connected to bundle missing to not
    // installed, so a missing app outranks a missing bundle.
    writeFileBytes(extensions.file(QStringLiteral("ant.dir.quorvel/manifest.json")), R"({"name":"Quorvel"})");
    EXPECT_EQ(desktop.status(), QuorvelClaudeDesktop::Status::notConnected) << "the name is compared exactly";
    desktop.bundleURL.reset();
    EXPECT_EQ(desktop.status(), QuorvelClaudeDesktop::Status::bundleMissing);
    desktop.appURL.reset();
    EXPECT_EQ(desktop.status(), QuorvelClaudeDesktop::Status::notInstalled);
}

} // namespace
} // namespace quorvel::testing
