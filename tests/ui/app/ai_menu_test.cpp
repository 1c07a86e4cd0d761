// The AI menu follows the coordinator's grant and activity and the change
// center's change sets and proposals.
#include "ai/ai_write_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/ai_menu.h"
#include "onboarding/onboarding_state.h"
#include "platform/user_defaults.h"
#include "ui/workspace/ai_changes_list.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>

namespace quorvel::testing {
namespace {

// Runs a real coordinator and AI menu on the write fixture's stores, so a test changes the grant,
// sends a request or saves records and then reads the menu's actions. The menu is built last
// because it takes the coordinator and the change center by reference. It learns the workspace
// through a callback that reads `focused`, which a test may swap before calling refresh(). Records
// reach it through the store and a reload of the center.
class AIMenuTest : public AIWriteFixture {
protected:
    AIMenuTest()
    {
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("b.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        // The path argument is ignored: whichever workspace is asked for, the fixture's one index
        // is the answer.
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(workspaceStore.get());
        menu = new QMenu(QStringLiteral("&AI"), &bar);
        bar.addMenu(menu);
        aiMenu = new AIMenu(menu, [this] { return focused; }, *coordinator, *center);
    }

    ~AIMenuTest() override
    {
        // The menu goes first, while the coordinator handed to AIMenu by reference still exists.
        // Deleting a child also takes it off its parent's list, so the bar does not delete it a
        // second time.
        delete menu;
        coordinator.reset();
    }

    // Saves straight to the store and then reloads the center, so the new set shows up without the
    // test calling refresh() on the menu. Each call makes a new id, so sets pile up rather than
    // replace one another.
    AIChangeSet savedSet(AIChangeSet::Status status)
    {
        AIChangeSet set;
        set.id = makeUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("1:2:3");
        set.title = QStringLiteral("T");
        set.createdAt = set.updatedAt = clock->now();
        set.status = status;
        center->store()->save(set);
        center->reload();
        return set;
    }

    void shoot(QWidget* widget, const QString& name)
    {
        saveTestShot(widget->grab().toImage(), QStringLiteral("ai-menu/") + name);
    }

    // Holds the bridge socket and, in the onboarding test, the settings files made for each round.
    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    QMenuBar bar;
    QMenu* menu = nullptr;
    AIMenu* aiMenu = nullptr;
    // The base class is built before this initializer runs, so the store already exists here.
    WorkspaceStore* focused = workspaceStore.get();
};

TEST_F(AIMenuTest, LevelPickerMarksTheLevelAndExplainsIt)
{
    // No level has been picked yet, so this is the level the fixture starts with.
    EXPECT_TRUE(aiMenu->levelAction(AIAccessLevel::EditWithUndo)->isChecked());
    EXPECT_EQ(aiMenu->descriptionAction()->text(),
              QStringLiteral("AI tools can read and edit your boards and create new ones. Anything they do can be undone."));
    EXPECT_FALSE(aiMenu->descriptionAction()->isEnabled()) << "an information line";
    EXPECT_FALSE(aiMenu->activityAction()->isVisible()) << "no AI call yet";
    EXPECT_TRUE(aiMenu->accessMenu()->isEnabled());
    // popup() returns at once, unlike exec(), so the test can grab the open menu and hide it
    // again.
    menu->popup(QPoint(0, 0));
    shoot(menu, QStringLiteral("ai_menu_edit_with_undo.png"));
    menu->hide();

    struct Case {
        AIAccessLevel level;
        QString line;
    };
    const QList<Case> cases{
        {AIAccessLevel::Off, QStringLiteral("Off. AI tools can't read or change anything.")},
        {AIAccessLevel::ReadOnly, QStringLiteral("AI tools can read your boards but not change them.")},
        {AIAccessLevel::DraftsOnly, QStringLiteral("AI tools can read, and build new draft boards. Changes to your boards need your approval.")},
    };
    for (const Case& c : cases) {
        aiMenu->levelAction(c.level)->trigger();
        EXPECT_EQ(coordinator->level(), c.level);
        // Checks the whole group after each pick: the chosen level is ticked and the one picked
        // before it has lost its tick.
        for (AIAccessLevel other : AIAccessLevels::all())
            EXPECT_EQ(aiMenu->levelAction(other)->isChecked(), other == c.level);
        EXPECT_EQ(aiMenu->descriptionAction()->text(), c.line);
    }
    // The loop ends on DraftsOnly, so that is the value left stored under this workspace's own
    // grant key.
    EXPECT_EQ(defaults.string(AIGrantStore::grantKey(workspace.path()) + ".level"), QStringLiteral("draftsOnly"));

    // Changing a plain pointer signals nothing, so the menu has to be told to ask for the
    // workspace again.
    focused = nullptr;
    aiMenu->refresh();
    EXPECT_FALSE(aiMenu->accessMenu()->isEnabled()) << "no workspace, no picker";
}

TEST_F(AIMenuTest, LastActivityUndoAndReviewFollowTheRecords)
{
    // The reply itself does not matter here; the request is sent to leave an activity behind. The
    // menu shows its tool name without the prefix and with spaces, so quorvel_find_references
    // reads "find references".
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_find_references"), {})));
    ASSERT_TRUE(aiMenu->activityAction()->isVisible());
    EXPECT_TRUE(aiMenu->activityAction()->text().startsWith(QStringLiteral("Last AI activity ")));
    EXPECT_TRUE(aiMenu->activityAction()->text().endsWith(QStringLiteral(": find references")));

    struct Case {
        AIChangeSet::Status status;
        bool enables;
    };
    // Open has to come last. Earlier sets stay in the store, so an open set saved first would
    // still be there when the finished ones expect Undo to be disabled.
    for (const Case& c : {Case{AIChangeSet::Status::Reverted, false}, Case{AIChangeSet::Status::PartiallyReverted, false},
                          Case{AIChangeSet::Status::Kept, false}, Case{AIChangeSet::Status::Open, true}}) {
        savedSet(c.status);
        EXPECT_EQ(aiMenu->undoAction()->isEnabled(), c.enables);
    }

    EXPECT_FALSE(aiMenu->reviewAction()->isVisible());
    // Three proposals with separate ids, each running out 900 seconds after the fixture clock's
    // time, so all three are still pending when the label counts them. One reload after the loop
    // picks them up together.
    for (int i = 0; i < 3; ++i) {
        AIProposal proposal;
        proposal.id = AIProposal::makeID();
        proposal.createdAt = clock->now();
        proposal.expiresAt = clock->now().addSecs(900);
        center->store()->save(proposal);
    }
    center->reload();
    EXPECT_TRUE(aiMenu->reviewAction()->isVisible());
    EXPECT_EQ(aiMenu->reviewAction()->text(), QStringLiteral("Review AI Requests (3)\u2026"));
    menu->popup(QPoint(0, 0));
    shoot(menu, QStringLiteral("ai_menu_activity.png"));
    menu->hide();
}

TEST_F(AIMenuTest, AIChangesReviewAndConnectOpenTheConnectWindow)
{
    int opened = 0;
    // The counter takes the place of the real window, and the running totals 1, 2, 3 show that
    // each item calls the opener exactly once.
    aiMenu->setConnectOpener([&opened] { ++opened; });
    QAction* changes = aiMenu->changesAction();
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->text(), QStringLiteral("AI Changes\u2026"));
    EXPECT_TRUE(changes->isEnabled());
    changes->trigger();
    EXPECT_EQ(opened, 1);
    // No proposal was saved in this test, yet triggering the item directly must still reach the
    // opener.
    aiMenu->reviewAction()->trigger();
    EXPECT_EQ(opened, 2);
    aiMenu->connectAction()->trigger();
    EXPECT_EQ(opened, 3);
}

// Each of the three items is a look at AI access: the newcomer's checklist
// ticks "See AI access" whichever one opened the connect window.
TEST_F(AIMenuTest, EachItemThatOpensTheConnectWindowTicksSeeAIAccess)
{
    aiMenu->setConnectOpener([] {});
    int round = 0;
    for (QAction* action : {aiMenu->changesAction(), aiMenu->reviewAction(), aiMenu->connectAction()}) {
        SCOPED_TRACE(action->text().toStdString());
        // A new settings file for each round, onboarding-1.conf to onboarding-3.conf, keeps a tick
        // stored by one item from passing for the next.
        UserDefaults ownDefaults(sockets.file(QStringLiteral("onboarding-%1.conf").arg(++round)));
        OnboardingState onboarding(ownDefaults, false);
        aiMenu->setOnboarding(&onboarding);
        ASSERT_FALSE(onboarding.featuresUsed().contains(QStringLiteral("aiOpened")));
        action->trigger();
        EXPECT_TRUE(onboarding.featuresUsed().contains(QStringLiteral("aiOpened")));
        // The onboarding state is local to this round, so the menu must let go of its address
        // before the round ends.
        aiMenu->setOnboarding(nullptr);
    }
}

TEST(AIMenuBar, SitsBetweenEditAndCanvas)
{
    QMenuBar bar;
    bar.addMenu(QStringLiteral("&File"));
    bar.addMenu(QStringLiteral("&Edit"));
    QMenu* canvas = bar.addMenu(QStringLiteral("&Canvas"));
    // The canvas menu's action marks the place: the AI menu is inserted in front of it. The
    // callback returns null, so installing has to work with no workspace in focus.
    AIMenu::install(&bar, canvas->menuAction(), [] { return nullptr; });
    QStringList titles;
    for (QAction* action : bar.actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&AI", "&Canvas"}));
    EXPECT_TRUE(AIMenu::aboutText().contains(QStringLiteral("running as your user account")));
}

} // namespace
} // namespace quorvel::testing
