// The one-time offer to connect the coding assistants, over fake assistants.
#include "ai/connect/connect_fixture.h"
#include "platform/notification_hub.h"
#include "platform/user_defaults.h"
#include "ui/app/quorvel_mcp_nudge.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Runs the nudge against a temporary data home and records how far it got. The nudge remembers
// within the process that it has checked, so that memory is reset on both sides of each test. The
// reset leaves the stored shown flag alone; the fresh data home takes care of that.
class NudgeTest : public ::testing::Test {
protected:
    NudgeTest() { QuorvelMCPNudge::resetForTesting(); }
    ~NudgeTest() override { QuorvelMCPNudge::resetForTesting(); }

    // Runs the nudge; true when the checks have ended (the prompt shown or not).
    void run(bool answer)
    {
        checked = false;
        // The connector factory doubles as a probe: it is called only when the nudge goes on to
        // check the assistants, so checked stays false when the nudge stops early.
        QuorvelMCPNudge::showIfNeeded({[this] {
                                           checked = true;
                                           return fixture.connector();
                                       },
                                       &UserDefaults::standard(),
                                       [this, answer] {
                                           ++asked;
                                           return answer;
                                       },
                                       [this](bool due) { finished = due ? 2 : 1; }});
    }
    bool shownFlag() const { return UserDefaults::standard().boolean(QString::fromLatin1(QuorvelMCPNudge::kShownKey)).value_or(false); }

    ScopedDataHome data;
    ConnectFixture fixture;
    int asked = 0;
    bool checked = false;
    // 0 until the checks end, then 1 for not due or 2 for due.
    int finished = 0;
};

// One assistant that is not connected or needs an update is enough, even beside a connected one.
// Broken and unknown states do not count.
TEST(NudgeDue, OnlyAnUnregisteredOrOutdatedAssistantMakesItDue)
{
    using S = QuorvelMCPClientStatus;
    const struct {
        S claude;
        S codex;
        bool due;
    } cases[] = {
        {S::notInstalled(), S::notInstalled(), false},
        {S::connected(), S::notConnected(), true},
        {S::needsUpdate(), S::notInstalled(), true},
        {S::broken(QStringLiteral("/x"), QStringLiteral("boom")), S::unknown(QString()), false},
        {S::connected(), S::connected(), false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(QuorvelMCPNudge::isDue(item.claude, item.codex), item.due);
}

TEST_F(NudgeTest, NothingInstalledAsksNothingAndStoresNothing)
{
    run(true);
    EXPECT_TRUE(checked);
    ASSERT_TRUE(processEventsUntil([&] { return finished != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(finished, 1) << "not due";
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(shownFlag());
    // No reset in between, so the second call stops before asking for a connector.
    run(true);
    EXPECT_FALSE(checked) << "one check per run";
}

TEST_F(NudgeTest, AskedOnceEverAndSetUpOpensTheWindow)
{
    fixture.writeFakeClaude(fixture.bin());
    QStringList posted;
    // The hub outlives the test, so the connection is tied to this object. It is declared after
    // posted and destroyed first, which ends the connection before the list goes away.
    QObject context;
    QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &context, [&](const QString& name, const QVariantMap&) { posted.append(name); });
    run(true);
    ASSERT_TRUE(processEventsUntil([&] { return asked == 1; }, std::chrono::seconds(60)));
    // No events are processed after the wait, so the flag and the notification must both follow
    // the answer directly.
    EXPECT_TRUE(shownFlag());
    EXPECT_EQ(posted, QStringList{QStringLiteral("quorvel.openAIConnect")});

    // Another run: the stored flag keeps it quiet.
    QuorvelMCPNudge::resetForTesting();
    run(true);
    EXPECT_FALSE(checked);
    EXPECT_EQ(asked, 1);
}

TEST(NudgeTexts, MessageAndInformativeText)
{
    EXPECT_EQ(QuorvelMCPNudge::message(), QStringLiteral("Connect Claude Code and Codex?"));
    // Only the opening words are fixed here; the rest of the text may change freely.
    EXPECT_TRUE(QuorvelMCPNudge::informativeText().startsWith(QStringLiteral("They're installed on this computer. Connect them")));
}

} // namespace
} // namespace quorvel::testing
