/*
 * Tests the checklist card together with the onboarding state behind it. Steps are recorded on the
 * state, and the card answers with new counts, row names and visibility. Dismissal is written to a
 * settings file in a temporary folder, and the delayed hiding runs on a manual clock. Mouse input
 * goes through the host window, so button positions are first mapped to its coordinates.
 */
#include "ui/onboarding/getting_started_card.h"

#include "support/input_driver.h"
#include "support/test_support.h"

#include "ui/controls/immediate_button.h"
#include "onboarding/onboarding_state.h"
#include "platform/user_defaults.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// The member order matters, because members are destroyed in reverse. The host goes first and
// takes the card with it, then the state the card follows, then the settings, and last the folder
// holding their file.
class ChecklistTest : public ::testing::Test {
protected:
    // Tests call this themselves, since they differ in the automated flag and one builds its own
    // card. It replaces the state before the host, so a second call must come after host.reset();
    // otherwise the old card would outlive the state it follows.
    void make(bool automated = false)
    {
        state = std::make_unique<OnboardingState>(defaults, automated);
        host = std::make_unique<QWidget>();
        host->resize(300, 600);
        card = new GettingStartedCard(*state, [this] { ++inboxOpens; }, [this] { ++aiOpens; }, clock, host.get());
        card->setGeometry(0, 0, 280, 520);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    TempFolder folder;
    UserDefaults defaults {folder.file(QStringLiteral("Quorvel.conf"))};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<OnboardingState> state;
    std::unique_ptr<QWidget> host;
    // Owned by the host as its parent, so it dangles once the host is reset.
    GettingStartedCard* card = nullptr;
    int inboxOpens = 0;
    int aiOpens = 0;
    InputDriver input;
};

TEST_F(ChecklistTest, SixRowsWithTheirTextsAndCount)
{
    make();
    state->enableChecklist();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->headerTitle(), QStringLiteral("Getting started"));
    EXPECT_EQ(card->countText(), QStringLiteral("0/6"));
    EXPECT_EQ(card->toggleButton()->accessibleName(), QStringLiteral("Getting started, 0 of 6 done"));
    const QList<QPair<QString, QString>> rows {
        {QStringLiteral("Add a note"), QStringLiteral("Click Note in the toolbar, or paste text.")},
        {QStringLiteral("Add an image"), QStringLiteral("Drop a file, or paste one with Ctrl+V.")},
        {QStringLiteral("Add an annotation"), QStringLiteral("Press A, then click an element.")},
        {QStringLiteral("Search your references"), QStringLiteral("Press Ctrl+F. Try a color word.")},
        {QStringLiteral("Open the Waiting Room"), QStringLiteral("Collect now, file into boards later.")},
        {QStringLiteral("See AI access"), QStringLiteral("Optional and off until you enable it.")},
    };
    // The loop below indexes items() by the expected rows, so a different count has to stop the
    // test here.
    ASSERT_EQ(OnboardingChecklist::items().size(), 6);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const OnboardingChecklist::Item& item = OnboardingChecklist::items()[i];
        EXPECT_EQ(item.title, rows[i].first);
        EXPECT_EQ(item.hint, rows[i].second);
        // Rows are looked up by the event that completes them, not by position.
        QWidget* row = card->row(item.event);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->accessibleName(), rows[i].first + QStringLiteral(", not done yet"));
        // Every row lies inside the card.
        EXPECT_TRUE(card->rect().contains(row->geometry())) << rows[i].first.toStdString();
    }
    EXPECT_EQ(card->hideButton()->accessibleName(), QStringLiteral("Hide getting started checklist"));
    EXPECT_EQ(GettingStartedCard::hideHelp(), QStringLiteral("Hide this checklist. Find it again in Help."));

    // Events no item uses change nothing.
    for (OnboardingEvent other : {OnboardingEvent::ElementAdded, OnboardingEvent::MetadataOpened, OnboardingEvent::ElementSelected})
        state->record(other);
    EXPECT_EQ(card->countText(), QStringLiteral("0/6"));
    state->record(OnboardingEvent::NoteAdded);
    // The card is read straight after record() with no events processed, so it must update its
    // count and row name at once.
    EXPECT_EQ(card->countText(), QStringLiteral("1/6"));
    EXPECT_EQ(card->row(OnboardingEvent::NoteAdded)->accessibleName(), QStringLiteral("Add a note, done"));
}

TEST_F(ChecklistTest, TheWaitingRoomAndAIRowsActOnMouseDownDoneOrNot)
{
    make();
    state->enableChecklist();
    // The row is looked up again for each press, because rows can be rebuilt when the state
    // changes and an earlier pointer could be stale.
    const auto press = [&](OnboardingEvent event) {
        QWidget* row = card->row(event);
        const QPointF at = row->mapTo(host.get(), QPointF(row->rect().center()));
        input.nextGesture();
        input.press(host.get(), at);
        input.release(host.get(), at);
    };
    press(OnboardingEvent::InboxOpened);
    EXPECT_EQ(inboxOpens, 1);
    press(OnboardingEvent::AIOpened);
    EXPECT_EQ(aiOpens, 1);
    press(OnboardingEvent::NoteAdded);
    // The note row has no callback of its own, so the sum stays at the two openings already made.
    EXPECT_EQ(inboxOpens + aiOpens, 2);
    state->record(OnboardingEvent::InboxOpened);
    press(OnboardingEvent::InboxOpened);
    // A finished step still opens its target: the Waiting Room count goes from 1 to 2 although its
    // event has been recorded.
    EXPECT_EQ(inboxOpens, 2);
}

TEST_F(ChecklistTest, AllSetHidesItselfThreeSecondsLaterUnlessTheCountDrops)
{
    make();
    state->enableChecklist();
    for (const OnboardingChecklist::Item& item : OnboardingChecklist::items())
        state->record(item.event);
    EXPECT_EQ(card->headerTitle(), QStringLiteral("You’re all set"));
    EXPECT_EQ(card->countText(), QStringLiteral("6/6"));
    // Just short of the three seconds, so the card still has to be there.
    clock->advance(2.9);
    EXPECT_TRUE(card->isVisible());
    // Resetting tips empties the used features: the pending hide is cancelled.
    state->resetTips();
    EXPECT_EQ(card->countText(), QStringLiteral("0/6"));
    EXPECT_FALSE(card->autoHidePending());
    // Together with the 2.9 seconds before, this is well past the first deadline, so a hide that
    // was not cancelled would show up here.
    clock->advance(5);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(state->checklistDismissed());

    for (const OnboardingChecklist::Item& item : OnboardingChecklist::items())
        state->record(item.event);
    // The delay starts afresh when the last step is done again; time that passed before the reset
    // does not count.
    clock->advance(3);
    EXPECT_FALSE(card->isVisible());
    // Hiding by itself is stored under the same key as a press on the hide button, so both count
    // as a dismissal.
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboarding.checklistDismissed")), true);
    // "Getting Started" brings it back, all done, and it hides again.
    state->showChecklist();
    // showChecklist() lifts the dismissal but leaves the steps done, so the card comes back
    // complete and its three seconds start once more.
    EXPECT_TRUE(card->isVisible());
    clock->advance(3);
    EXPECT_FALSE(card->isVisible());
}

TEST_F(ChecklistTest, HiddenWhenAutomatedDismissedOrNotEnabled)
{
    make();
    EXPECT_FALSE(card->isVisible()); // not enabled yet
    state->enableChecklist();
    EXPECT_TRUE(card->isVisible());
    // The point is worked out before the press, because the card is hidden by the time the release
    // is sent.
    const QPointF hide = card->hideButton()->mapTo(host.get(), QPointF(card->hideButton()->rect().center()));
    input.nextGesture();
    input.press(host.get(), hide);
    // Checked before the release, so the hide button has to act on the press itself.
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboarding.checklistDismissed")), true);
    input.release(host.get(), hide);

    // The old card goes before make() replaces the state it follows.
    host.reset();
    make(true);
    // The same call brings a dismissed card back in an ordinary session, so what keeps it hidden
    // here is the automated flag.
    state->showChecklist();
    EXPECT_FALSE(card->isVisible());
}

TEST_F(ChecklistTest, CollapsingHidesTheRows)
{
    make();
    state->enableChecklist();
    const QPointF toggle = card->toggleButton()->mapTo(host.get(), QPointF(card->toggleButton()->rect().center()));
    input.nextGesture();
    input.press(host.get(), toggle);
    input.release(host.get(), toggle);
    EXPECT_TRUE(card->collapsed());
    // A collapsed card gives no row at all, not a hidden one, so callers must expect null.
    EXPECT_EQ(card->row(OnboardingEvent::NoteAdded), nullptr);
    // The position is taken again, since collapsing can move the button.
    const QPointF again = card->toggleButton()->mapTo(host.get(), QPointF(card->toggleButton()->rect().center()));
    input.nextGesture();
    input.press(host.get(), again);
    input.release(host.get(), again);
    EXPECT_FALSE(card->collapsed());
    EXPECT_TRUE(card->row(OnboardingEvent::NoteAdded));
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// After a relaunch the card is made, its checklist already on, before the
// sidebar has its width: it is laid out inside the sidebar all the same,
// its hide button in reach.
TEST_F(ChecklistTest, MadeBeforeTheSidebarIsLaidOutItStaysInsideIt)
{
    state = std::make_unique<OnboardingState>(defaults, false);
    // Enabled before the card exists, unlike in the other tests, so the card has to build its rows
    // from the state it finds at construction.
    state->enableChecklist();
    QWidget sidebar;
    sidebar.resize(240, 700);
    auto* column = new QVBoxLayout(&sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    // Made without a parent; adding it to the layout hands it to the sidebar, which deletes it.
    // The sidebar is a local, so both are gone before the fixture's state.
    auto* made = new GettingStartedCard(*state, [] {}, [] {}, clock);
    column->addWidget(made);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    QApplication::processEvents();
    // A layout enforces its minimum width on a top-level window, so a card asking for more than
    // 240 would have made the sidebar grow.
    EXPECT_EQ(sidebar.width(), 240) << "the card widened the sidebar";
    EXPECT_LE(made->geometry().right(), sidebar.rect().right());
    // A child's geometry is relative to its own parent, so the button is mapped into the sidebar
    // before the two rectangles are compared.
    const QRect hide(made->hideButton()->mapTo(&sidebar, QPoint(0, 0)), made->hideButton()->size());
    EXPECT_TRUE(sidebar.rect().contains(hide));
    for (const OnboardingChecklist::Item& item : OnboardingChecklist::items())
        EXPECT_TRUE(made->rect().contains(made->row(item.event)->geometry())) << item.title.toStdString();
    saveTestShot(sidebar.grab().toImage(), QStringLiteral("onboarding/checklist_relaunch.png"));
}

// Rows built again for a new width or state replace the old ones at once:
// a window still starting holds its deletions back, and the old rows must
// not show under the new ones meanwhile.
TEST_F(ChecklistTest, RowsBuiltAgainLeaveOnlyTheNewOnesInSight)
{
    make();
    state->enableChecklist();
    ASSERT_TRUE(card->isVisible());
    // Counts rows by their object name prefix. Replaced rows that still wait for deletion remain
    // children of the card and are found too, so they must be hidden to keep the count at six.
    // isVisibleTo(card) leaves the state of the host out of it.
    const auto shownRows = [&] {
        int shown = 0;
        for (QWidget* child : card->findChildren<QWidget*>()) {
            if (child->objectName().startsWith(QStringLiteral("checklist.row.")) && child->isVisibleTo(card))
                ++shown;
        }
        return shown;
    };
    QApplication::processEvents();
    EXPECT_EQ(shownRows(), 6);
    // Three widths in a row, as a starting window's layout passes give it,
    // and a step done, with no turn of the event loop between.
    for (const int width : {260, 232, 248}) {
        // Qt delivers the resize to a visible widget within this call, so the rows are rebuilt
        // before the count on the next line.
        card->resize(width, card->height());
        EXPECT_EQ(shownRows(), 6) << width;
    }
    state->record(OnboardingEvent::NoteAdded);
    EXPECT_EQ(shownRows(), 6) << "after a step is done";
    EXPECT_TRUE(card->row(OnboardingEvent::NoteAdded)->isVisibleTo(card));
}

// The AI row says what holds: off until enabled, or the level the
// workspace is at.
TEST_F(ChecklistTest, AIRowNamesTheWorkspacesLevel)
{
    make();
    state->enableChecklist();
    // The last row goes from a set level back to Off and expects the same words as no level at
    // all, so an old level's text must not linger.
    const struct {
        std::optional<AIAccessLevel> level;
        QString hint;
    } cases[] {
        {std::nullopt, QStringLiteral("Optional and off until you enable it.")},
        {AIAccessLevel::EditWithUndo, QStringLiteral("Set to Edit with undo. Change it in AI > Connect AI Tools.")},
        {AIAccessLevel::ReadOnly, QStringLiteral("Set to Read only. Change it in AI > Connect AI Tools.")},
        {AIAccessLevel::Off, QStringLiteral("Optional and off until you enable it.")},
    };
    for (const auto& c : cases) {
        card->setAIAccessLevel(c.level);
        QApplication::processEvents();
        // Fetched anew in each round, as a new level may have replaced the row.
        QWidget* row = card->row(OnboardingEvent::AIOpened);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->accessibleDescription(), c.hint);
        EXPECT_TRUE(card->rect().contains(row->geometry()));
    }
    // The loop ended at Off, so a level is set again to have the longer hint in the saved picture.
    card->setAIAccessLevel(AIAccessLevel::EditWithUndo);
    QApplication::processEvents();
    saveTestShot(host->grab().toImage(), QStringLiteral("onboarding/checklist_ai_level.png"));
}

} // namespace
} // namespace quorvel::testing
