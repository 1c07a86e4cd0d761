// The AI status overlay over the canvas: live chip and its menu, the notice
// of a client's first write, approval banners and the message line, over a
// real coordinator, journal and boards on a manual clock.
#include "ui/canvas/ai_review_fixture.h"

#include "platform/notification_hub.h"
#include "ui/canvas/ai_approval_banner.h"
#include "ui/canvas/ai_canvas_status.h"
#include "ui/canvas/ai_proposal_review.h"
#include "ui/canvas/ai_status_card.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <utility>

namespace quorvel::testing {
namespace {

// Places one status overlay in a 900 by 640 host window, showing boardA. The overlay works on the
// coordinator, center and defaults of the base fixture. Base members are destroyed after the ones
// declared here, so they outlive the overlay.
class AICanvasStatusTest : public AIReviewFixture {
protected:
    AICanvasStatusTest()
    {
        host.resize(900, 640);
        host.setStyleSheet(QStringLiteral("background: #f9f8f6;"));
        status = new AICanvasStatus(*coordinator, *center, defaults, &host);
        // Leaves 16 free on each side, so the area is 868 wide; the positions checked further down
        // count from it.
        status->setArea(QRect(16, 0, 900 - 32, 640));
        status->setBoard(boardA);
        host.show();
    }

    // Registers a live write directly, without running a tool, so that the chip can be tested
    // alone. Each mark carries the manual clock's time and a new token.
    void mark(const BoardInfo& board, const QString& client, const QString& summary = QStringLiteral("updating references"))
    {
        liveMarks().set(board.id, QuorvelLiveWrites::LiveWrite{client, summary, clock->now(), liveMarks().newToken()});
    }

    QuorvelLiveWrites& liveMarks() { return coordinator->liveWrites(); }

    // Clicks the middle of the button, but only if it is visible. A failed ASSERT leaves just this
    // function, so the calling test goes on after it.
    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    QWidget host;
    // Owned by host as its Qt parent, so it is not deleted here.
    AICanvasStatus* status = nullptr;
};

// MARK: live chip

TEST_F(AICanvasStatusTest, LiveChipShowsTheWriteOnThisBoardOnly)
{
    EXPECT_FALSE(status->liveChip()->isVisible());
    mark(boardB, QStringLiteral("Claude"));
    EXPECT_FALSE(status->liveChip()->isVisible()) << "a write on another board";

    struct Case {
        QString client;
        QString shown;
    };
    // The names You and quorvel would read as the user or the application, and the chip shows AI
    // tool in their place. Markup in a name stays as typed, which is why the label's format has to
    // be plain text.
    for (const Case& c : {Case{QStringLiteral("Claude"), QStringLiteral("Claude is updating references\u2026")},
                          Case{QStringLiteral("You"), QStringLiteral("AI tool is updating references\u2026")},
                          Case{QStringLiteral("quorvel"), QStringLiteral("AI tool is updating references\u2026")},
                          Case{QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b> is updating references\u2026")}}) {
        mark(boardA, c.client);
        ASSERT_TRUE(status->liveChip()->isVisible());
        EXPECT_EQ(status->liveChipText()->text(), c.shown);
        EXPECT_EQ(status->liveChipText()->textFormat(), Qt::PlainText);
    }
    shoot(&host, QStringLiteral("status_chip.png"));

    status->setBoard(std::nullopt);
    EXPECT_FALSE(status->liveChip()->isVisible()) << "no board, no chip";
    // The write marked on boardB at the start still stands, as the clock has not moved; only the
    // shown board changes.
    status->setBoard(boardB);
    EXPECT_TRUE(status->liveChip()->isVisible()) << "the chip follows the shown board";
}

TEST_F(AICanvasStatusTest, ChipMenuOffersFollowUndoAndPause)
{
    mark(boardA, QStringLiteral("Claude"));
    EXPECT_EQ(status->chipMenuButton()->accessibleName(), QStringLiteral("AI change options"));
    EXPECT_EQ(status->chipMenuButton()->symbol(), QStringLiteral("ellipsis.circle"));
    QStringList items;
    // A dash marks the place of each separator, so the comparison covers the grouping of the menu
    // as well as its texts.
    for (QAction* action : status->chipMenu()->actions())
        items.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(items, (QStringList{"Follow AI", "Undo Last AI Change", "—", "Pause AI Changes on This Board"}));

    // Follow AI is one stored setting that every window's menu shows.
    EXPECT_FALSE(status->followAction()->isChecked());
    status->followAction()->trigger();
    EXPECT_EQ(defaults.boolean(QStringLiteral("quorvel.ai.follow")), true);
    // A second overlay on the same defaults plays the part of another window. It has to pick up
    // the stored value, and its own action then switches that value back.
    AICanvasStatus other(*coordinator, *center, defaults);
    other.setBoard(boardB);
    EXPECT_TRUE(other.followAction()->isChecked());
    other.followAction()->trigger();
    EXPECT_EQ(defaults.boolean(QStringLiteral("quorvel.ai.follow")), false);

    click(status->chipMenuButton());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status->chipMenu()));
    shoot(status->chipMenu(), QStringLiteral("status_chip_menu.png"));
    status->chipMenu()->hide();
}

TEST_F(AICanvasStatusTest, PausingMakesAReadAndWriteBoardReadOnlyAndNeverWidensAccess)
{
    mark(boardA, QStringLiteral("Claude"));
    ASSERT_TRUE(status->pauseAction()->isEnabled());
    status->pauseAction()->trigger();
    EXPECT_EQ(coordinator->access(boardA.id), BoardAIAccess::ReadOnly);
    EXPECT_EQ(center->message(), QStringLiteral("\u201CAlpha\u201D is now read only for AI tools. Change it in AI > Connect AI Tools."));
    EXPECT_FALSE(status->pauseAction()->isEnabled()) << "already paused";

    // A hidden board stays hidden: pausing would let AI tools read it.
    center->setMessage(std::nullopt);
    // Hidden gives AI tools less than ReadOnly does, so applying the pause here would be a step up
    // in access.
    coordinator->setBoardAccess(boardB.id, BoardAIAccess::Hidden);
    mark(boardB, QStringLiteral("Claude"));
    status->setBoard(boardB);
    EXPECT_FALSE(status->pauseAction()->isEnabled());
    // QAction ignores trigger() while it is disabled, so the action is enabled by force to reach
    // what lies behind it. The access level has to hold there too, not just through the greyed out
    // item.
    status->pauseAction()->setEnabled(true); // even when reached some other way
    status->pauseAction()->trigger();
    EXPECT_EQ(coordinator->access(boardB.id), BoardAIAccess::Hidden);
    EXPECT_EQ(center->message(), std::nullopt);
}

TEST_F(AICanvasStatusTest, UndoLastTakesTheNewestOpenSetAndLeavesKeptOnes)
{
    recordChangeOperations();
    mark(boardA, QStringLiteral("Claude"));
    status->undoLastAction()->trigger();
    // The undo starts from the event loop and not within trigger(), so events must run before its
    // effects are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reverted.isEmpty());
    EXPECT_EQ(center->message(), std::nullopt) << "nothing to undo says nothing";

    const AIChangeSet open = savedSet(AIChangeSet::Status::Open, QStringLiteral("older"));
    // Makes the kept set one second newer than the open one. An undo that simply took the newest
    // set would pick the wrong one.
    clock->advance(1);
    savedSet(AIChangeSet::Status::Kept, QStringLiteral("newer, kept"));
    status->undoLastAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(reverted, QList<QUuid>{open.id}) << "a kept set is the user's own";
    EXPECT_EQ(center->message(), QStringLiteral("Undid 1 AI change."));

    // While the undo runs, the menu item is off and a second one does nothing.
    reverted.clear();
    bool inside = false;
    // Runs in the middle of the undo and asks the coordinator for a second one, past the disabled
    // menu item. Should that one start, inside is already true and the callback returns instead of
    // recursing; the size check below then catches the extra entry.
    duringRevert = [&] {
        if (std::exchange(inside, true))
            return; // a second undo that started anyway
        EXPECT_FALSE(status->undoLastAction()->isEnabled());
        coordinator->undoLastChangeset();
    };
    status->undoLastAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(reverted.size(), 1);
    EXPECT_TRUE(status->undoLastAction()->isEnabled());
}

// MARK: first-write notice

TEST_F(AICanvasStatusTest, NoticeIntroducesEachClientsFirstWriteOnce)
{
    EXPECT_FALSE(status->notice()->isVisible());
    // A request handled by the coordinator, so the notice has to come out of the write itself and
    // not from a direct call to center.
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1")))));
    ASSERT_TRUE(status->notice()->isVisible());
    EXPECT_EQ(status->noticeText()->text(), QStringLiteral("Claude added 1 notes"));
    EXPECT_EQ(status->noticeInfo()->text(), QStringLiteral("Connected AI tools can edit your boards. You can undo any AI change."));
    EXPECT_TRUE(status->noticeShowButton()->isVisible()) << "the write named a board";
    EXPECT_EQ(status->noticeSettingsButton()->text(), QStringLiteral("AI Settings\u2026"));
    EXPECT_EQ(status->noticeDismissButton()->accessibleName(), QStringLiteral("Dismiss"));
    status->setBoard(std::nullopt);
    EXPECT_TRUE(status->notice()->isVisible()) << "on whatever board";
    shoot(&host, QStringLiteral("status_notice.png"));

    click(status->noticeDismissButton());
    EXPECT_FALSE(status->notice()->isVisible());
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k2")))));
    EXPECT_FALSE(status->notice()->isVisible()) << "once per client and workspace";
    // Another connection and another client name: this counts as a newcomer and gets its own
    // notice, although the first client's was dismissed.
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k3")), QStringLiteral("1000:42:conn-b"),
                                QStringLiteral("Codex"))));
    ASSERT_TRUE(status->notice()->isVisible());
    EXPECT_EQ(status->noticeText()->text(), QStringLiteral("Codex added 1 notes"));
}

TEST_F(AICanvasStatusTest, NoticeButtonsShowUndoAndOpenSettings)
{
    recordChangeOperations();
    // A spy records only what is emitted after it is made, so it comes before the first click. In
    // each entry, [0] is the name of the notification and [1] its map of values.
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);
    const AIChangeSet set = savedSet(AIChangeSet::Status::Open);

    // The notices are raised directly here. Each one uses a new client name, because a name that
    // was already introduced would bring no further notice.
    center->noteFirstWrite(QStringLiteral("A"), set, QStringLiteral("A wrote"), std::nullopt);
    EXPECT_FALSE(status->noticeShowButton()->isVisible()) << "no board, no Show";
    click(status->noticeSettingsButton());
    EXPECT_FALSE(status->notice()->isVisible());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0][0].toString(), QStringLiteral("quorvel.openAIConnect"));
    EXPECT_TRUE(posted[0][1].toMap().isEmpty());

    center->noteFirstWrite(QStringLiteral("B"), set, QStringLiteral("B wrote"), boardA.id);
    click(status->noticeShowButton());
    EXPECT_FALSE(status->notice()->isVisible());
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[1][0].toString(), QStringLiteral("quorvel.showBoard"));
    EXPECT_EQ(posted[1][1].toMap().value(QStringLiteral("board")).toUuid(), boardA.id);
    // A missing key also reads as an empty list, so this accepts a notification with or without
    // the entry.
    EXPECT_TRUE(posted[1][1].toMap().value(QStringLiteral("elements")).toList().isEmpty());

    // Undo hides the notice at once; the undo follows and reports.
    center->noteFirstWrite(QStringLiteral("C"), set, QStringLiteral("C wrote"), boardA.id);
    click(status->noticeUndoButton());
    EXPECT_FALSE(status->notice()->isVisible());
    EXPECT_TRUE(reverted.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(reverted, QList<QUuid>{set.id});
    EXPECT_EQ(center->message(), QStringLiteral("Undid 1 AI change."));
}

// MARK: approval banners

TEST_F(AICanvasStatusTest, BannersShowThisBoardsPendingProposalsNewestFirst)
{
    const QString older = propose(boardA, QStringLiteral("p1"));
    clock->advance(5);
    // The switch applies to proposals made after it, so it is set just before p2 and put back
    // before p3.
    proposalDestructive = true;
    const QString newer = propose(boardA, QStringLiteral("p2"));
    clock->advance(5);
    proposalDestructive = false;
    propose(boardB, QStringLiteral("p3"));

    // p2 is 5 seconds newer than p1 and comes first. p3 is the newest of all but belongs to
    // boardB, so two banners remain.
    const QList<AIApprovalBanner*> banners = status->banners();
    ASSERT_EQ(banners.size(), 2);
    EXPECT_EQ(banners[0]->proposal().id, newer);
    EXPECT_EQ(banners[1]->proposal().id, older);
    // The destructive proposal gets the warning triangle and a second sentence about undoing it;
    // the ordinary one gets the hand and the first sentence alone.
    EXPECT_EQ(banners[0]->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(banners[0]->sublineLabel()->text(), QStringLiteral("Nothing changes unless you approve. You can undo it afterwards."));
    EXPECT_EQ(banners[1]->symbol(), QStringLiteral("hand.raised.fill"));
    EXPECT_EQ(banners[1]->sublineLabel()->text(), QStringLiteral("Nothing changes unless you approve."));
    EXPECT_EQ(banners[1]->summaryLabel()->text(), QStringLiteral("Move the first item"));
    for (AIApprovalBanner* banner : banners) {
        EXPECT_EQ(banner->summaryLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(banner->reviewButton()->text(), QStringLiteral("Review"));
        EXPECT_EQ(banner->declineButton()->text(), QStringLiteral("Decline"));
        EXPECT_EQ(banner->approveButton()->text(), QStringLiteral("Approve"));
    }
    shoot(&host, QStringLiteral("status_banners.png"));

    status->setBoard(std::nullopt);
    EXPECT_TRUE(status->banners().isEmpty()) << "no board, no banners";
}

TEST_F(AICanvasStatusTest, AProposalOnTwoBoardsShowsInTheWindowOfEach)
{
    AIProposal both;
    both.id = AIProposal::makeID();
    both.client = QStringLiteral("Claude");
    both.summary = QStringLiteral("Tidy two boards");
    both.boardIDs = {boardA.id, boardB.id};
    both.createdAt = clock->now();
    both.expiresAt = clock->now().addSecs(900);
    // Saved straight to the store, past the coordinator, so center has to reload before an overlay
    // can show it.
    center->store()->save(both);
    center->reload();
    AICanvasStatus other(*coordinator, *center, defaults);
    other.setBoard(boardB);
    ASSERT_EQ(status->banners().size(), 1);
    ASSERT_EQ(other.banners().size(), 1);
    EXPECT_EQ(other.banners()[0]->proposal().id, both.id);
}

TEST_F(AICanvasStatusTest, BannersLeaveAtExpiryOnOneTimer)
{
    // The proposals are made at 0, 10 and 20 seconds and last 900 each, so they expire at 900, 910
    // and 920.
    propose(boardA, QStringLiteral("p1"));
    clock->advance(10);
    propose(boardA, QStringLiteral("p2"));
    clock->advance(10);
    propose(boardA, QStringLiteral("p3"));
    ASSERT_EQ(status->banners().size(), 3);
    // Other parts of the setup may hold timers as well, so counts are compared instead of
    // expecting a fixed number. Taking three banners away has to remove exactly one timer.
    const std::size_t timersWithBanners = clock->pendingTimers();
    status->setBoard(std::nullopt);
    EXPECT_EQ(clock->pendingTimers(), timersWithBanners - 1) << "one timer for the earliest expiry, not one per banner";
    status->setBoard(boardA);
    EXPECT_EQ(clock->pendingTimers(), timersWithBanners);

    // 880 more seconds bring the clock from 20 to 900, where only p1 ends. The next 20 pass both
    // 910 and 920, so the single timer has to be set again after each expiry.
    clock->advance(900 - 20);
    EXPECT_EQ(status->banners().size(), 2) << "the oldest expired";
    clock->advance(20);
    EXPECT_TRUE(status->banners().isEmpty());
    EXPECT_FALSE(status->isVisible()) << "nothing left to show";
}

TEST_F(AICanvasStatusTest, ReviewOpensOnePopoverAtItsBanner)
{
    const QString first = propose(boardA, QStringLiteral("p1"));
    clock->advance(5);
    propose(boardA, QStringLiteral("p2"));
    ASSERT_EQ(status->banners().size(), 2);
    // With the newest first, p1 sits at index 1. Reviewing the older proposal shows that the
    // popover belongs to the clicked banner and not simply to the top one.
    AIApprovalBanner* second = status->banners()[1];
    ASSERT_EQ(second->proposal().id, first);
    click(second->reviewButton());
    ASSERT_TRUE(status->reviewPopover());
    EXPECT_EQ(status->reviewing(), first);
    EXPECT_EQ(status->reviewPopover()->review()->proposal().id, first);
    EXPECT_EQ(status->reviewPopover()->parentWidget(), second->reviewButton());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status->reviewPopover()));
    shoot(status->reviewPopover(), QStringLiteral("status_review_popover.png"));

    // The first review is still open at this point. Since reviewing() holds a single id, opening
    // p2 has to replace p1.
    click(status->banners()[0]->reviewButton());
    EXPECT_NE(status->reviewing(), first) << "one review at a time";
    // The popover is closed on its own, not through the status overlay, and the id under review
    // still has to be cleared.
    status->reviewPopover()->close();
    EXPECT_EQ(status->reviewing(), std::nullopt);
}

TEST_F(AICanvasStatusTest, DeclineAndApproveSettleTheProposal)
{
    // The approved proposal moves an element, so the board needs one beforehand; its new x of 1.0
    // is checked at the end.
    putElements(boardA, {noteElement(QStringLiteral("mine"))});
    const QString declined = propose(boardA, QStringLiteral("p1"));
    clock->advance(5);
    const QString approved = propose(boardA, QStringLiteral("p2"));
    ASSERT_EQ(status->banners().size(), 2);

    // Index 1 is p1, the older one. Once it is gone, p2 moves up to index 0, which the next click
    // relies on.
    click(status->banners()[1]->declineButton());
    EXPECT_EQ(center->store()->proposal(declined)->state, AIProposal::State::Declined);
    ASSERT_EQ(status->banners().size(), 1);
    EXPECT_EQ(center->message(), std::nullopt) << "declining says nothing";

    click(status->banners()[0]->approveButton());
    // The approval may go on after the click returns, so events run until the coordinator no
    // longer counts the id as being approved. State, banners and message are read only after that.
    EXPECT_TRUE(processEventsUntil([&] { return !coordinator->isApproving(approved); }));
    EXPECT_EQ(center->store()->proposal(approved)->state, AIProposal::State::Executed);
    EXPECT_TRUE(status->banners().isEmpty());
    EXPECT_EQ(center->message(), QStringLiteral("Moved"));
    EXPECT_EQ(elementsOf(boardA).first().position.x(), 1.0);
}

TEST_F(AICanvasStatusTest, ApprovingWhileAIAccessIsOffSaysHowToApplyIt)
{
    const QString id = propose(boardA, QStringLiteral("p1"));
    // Access goes off after the proposal was made. Its banner stays, and a refused approval must
    // leave it pending so that it can still be applied later.
    coordinator->setLevel(AIAccessLevel::Off);
    ASSERT_EQ(status->banners().size(), 1);
    click(status->banners()[0]->approveButton());
    EXPECT_TRUE(processEventsUntil([&] { return !coordinator->isApproving(id); }));
    EXPECT_EQ(center->message(), QStringLiteral("Turn AI access on to apply this change."));
    EXPECT_EQ(center->store()->proposal(id)->state, AIProposal::State::Pending) << "nothing ran";
}

TEST_F(AICanvasStatusTest, DecliningWithoutAWorkspaceSaysSo)
{
    propose(boardA, QStringLiteral("p1"));
    // This coordinator has no workspace but shares center with the fixture's own, so the pending
    // proposal gets a banner here as well.
    QuorvelMCPAppCoordinator detached(QuorvelMCPAppCoordinator::Options{std::nullopt, {}, {}, &defaults, registry.get(), center.get(), clock, {}});
    AICanvasStatus other(detached, *center, defaults);
    other.setArea(QRect(0, 0, 600, 400));
    other.setBoard(boardA);
    // click() insists on a visible button, and this overlay has no host window to be shown with.
    other.show();
    ASSERT_EQ(other.banners().size(), 1);
    click(other.banners()[0]->declineButton());
    EXPECT_EQ(center->message(), QStringLiteral("Open a workspace first."));
    // The refused decline must not settle anything: the proposal is still pending.
    EXPECT_EQ(center->pendingProposals().size(), 1);
}

TEST_F(AICanvasStatusTest, ASecondApproveWhileTheFirstRunsDoesNothing)
{
    const QString id = propose(boardA, QStringLiteral("p1"));
    ASSERT_EQ(status->banners().size(), 1);
    QuorvelButton* approve = status->banners()[0]->approveButton();
    int runs = 0;
    // Called while the approval runs. A second approval that started anyway would enter it again;
    // the early return then stops the recursion, and the final count of runs shows what happened.
    duringApproval = [&] {
        if (++runs > 1)
            return; // a second approval that started anyway
        EXPECT_FALSE(approve->isEnabled()) << "disabled while its approval runs";
        // Two routes to a second approval: the button, which ignores the click while it is
        // disabled, and the coordinator, which has to turn down an id that is already being
        // approved.
        QTest::mouseClick(approve, Qt::LeftButton, {}, approve->rect().center());
        coordinator->approveProposal(id); // the same proposal from another surface
        EXPECT_EQ(center->message(), std::nullopt) << "the second approval did not start";
    };
    click(approve);
    EXPECT_TRUE(processEventsUntil([&] { return !coordinator->isApproving(id); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(center->message(), QStringLiteral("Moved"));
    EXPECT_EQ(center->store()->proposal(id)->state, AIProposal::State::Executed);
}

// MARK: message line

TEST_F(AICanvasStatusTest, MessageLineClearsFourSecondsAfterItsTextFirstShows)
{
    QLabel* line = status->messageLine();
    center->setMessage(QStringLiteral("Undid 2 AI changes."));
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Undid 2 AI changes."));
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    shoot(&host, QStringLiteral("status_message.png"));
    // 3 + 0.9 = 3.9 seconds since the text first appeared, though only 0.9 since it was set again.
    // Another 0.2 makes 4.1 and clears it. Had the second call restarted the wait, the line would
    // have stayed until second 7.
    clock->advance(3);
    center->setMessage(QStringLiteral("Undid 2 AI changes.")); // the same text: the wait goes on
    clock->advance(0.9);
    EXPECT_TRUE(line->isVisible());
    clock->advance(0.2);
    EXPECT_EQ(center->message(), std::nullopt);
    EXPECT_FALSE(line->isVisible());

    // A different text starts a new wait; the old one clears nothing.
    center->setMessage(QStringLiteral("First"));
    clock->advance(3);
    center->setMessage(QStringLiteral("Second"));
    // The wait of the first text would have ended at 4 seconds. Now it is 4.5 and the second text,
    // 1.5 seconds old, is still up; 2.6 more make it 4.1 seconds old and it goes.
    clock->advance(1.5);
    EXPECT_EQ(center->message(), QStringLiteral("Second"));
    clock->advance(2.6);
    EXPECT_EQ(center->message(), std::nullopt);

    // A click clears it at once.
    center->setMessage(QStringLiteral("<i>Approved.</i>"));
    EXPECT_EQ(line->text(), QStringLiteral("<i>Approved.</i>"));
    QTest::mouseClick(line->parentWidget(), Qt::LeftButton);
    EXPECT_EQ(center->message(), std::nullopt);
}

// Every outcome text is read whole: a text longer than the stack is wide
// wraps and the card grows to hold its lines.
TEST_F(AICanvasStatusTest, MessageCardGrowsWithItsWrappedText)
{
    const QStringList texts{QStringLiteral("Moved"), QStringLiteral("Undid 1 AI change."),
        QStringLiteral("Renamed \u201CBlue\u201D to \u201CDeep sea\u201D everywhere."),
        QStringLiteral("\u201CSample Board\u201D is now read only for AI tools. Change it in AI > Connect AI Tools."),
        QStringLiteral("Undid what could be undone. Some items were changed since the AI change and were left as they are "
                       "now, so that nothing you did afterwards is lost.")};
    // At 868 the stack keeps its maximum width of 520; at 300 it is narrower than that, so the
    // same texts have less room for a line.
    for (const int width : {868, 300}) {
        status->setArea(QRect(16, 0, width, 640));
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(width));
            center->setMessage(text);
            // Lets pending layout work finish, as the sizes read below have to belong to the new
            // text.
            QApplication::processEvents();
            QLabel* line = status->messageLine();
            QWidget* card = line->parentWidget();
            ASSERT_TRUE(line->isVisible());
            // heightForWidth() gives the height that the wrapped text needs at the label's present
            // width; anything less would cut lines off.
            EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every line of the text has room";
            EXPECT_TRUE(card->rect().contains(line->geometry())) << "the label stays inside its card";
            EXPECT_TRUE(status->rect().contains(card->geometry())) << "the card stays inside the stack";
            EXPECT_LE(card->width(), status->width());
            const int oneLine = line->fontMetrics().horizontalAdvance(text);
            // Sets 24 aside for the card's room beside the text. A text that fits within the rest
            // must not wrap, and a height of two line spacings or more would mean that it did.
            if (oneLine + 24 < status->width()) {
                EXPECT_LT(line->height(), 2 * line->fontMetrics().lineSpacing()) << "a short text keeps one line";
            }
        }
        shoot(&host, QStringLiteral("status_message_wrapped_%1.png").arg(width));
    }
}

// The message card has no border or shadow: its fill alone has to stand
// out from the canvas's paper for the line to read as a card.
TEST_F(AICanvasStatusTest, MessageCardStandsOutFromThePaper)
{
    const QColor paper = QuorvelStyle::paper.toColor();
    // The canvas paints its paper itself: no style sheet reaches the card.
    host.setStyleSheet(QString());
    QPalette ground = host.palette();
    ground.setColor(QPalette::Window, paper);
    host.setPalette(ground);
    // Makes the host paint its Window colour, so that the picture has paper around the card; the
    // sample taken beside the card confirms it.
    host.setAutoFillBackground(true);
    center->setMessage(QStringLiteral("Undid 2 AI changes."));
    QApplication::processEvents();
    QWidget* card = status->messageLine()->parentWidget();
    ASSERT_TRUE(card->isVisible());
    const QImage shot = host.grab().toImage();
    saveTestShot(shot, QStringLiteral("review/status_message_on_paper.png"));
    // The card's position is relative to its own parent, so its corner is mapped into the host,
    // whose picture is sampled.
    const QRect box(card->mapTo(&host, QPoint(0, 0)), card->size());
    // Between the top of the capsule and the text, and a point of paper
    // beside the card.
    const QColor inside = shot.pixelColor(box.center().x(), box.top() + 3);
    const QColor outside = shot.pixelColor(box.left() - 6, box.center().y());
    // Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted.
    // The ratio (lighter + 0.05) / (darker + 0.05) is 1 for equal colours and 21 for black on
    // white.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    EXPECT_EQ(outside.rgb(), paper.rgb()) << "the sample beside the card is paper";
    // Paper stands on top as the lighter side. A card lighter than the paper would give less than
    // 1 and fail, so the check also fixes the direction: the fill has to be the darker one.
    const double contrast = (luminance(outside) + 0.05) / (luminance(inside) + 0.05);
    EXPECT_GE(contrast, 1.12) << "card " << inside.name().toStdString() << " on paper " << outside.name().toStdString();
    // The text keeps a strong contrast on the deeper fill.
    const double text = (luminance(inside) + 0.05) / (luminance(AIStatusColours::primary()) + 0.05);
    // 7 to 1 is the contrast that WCAG asks of normal text at its enhanced level.
    EXPECT_GE(text, 7.0);
}

TEST_F(AICanvasStatusTest, StackSitsAtTheTopCentredAndAtMost520Wide)
{
    // The message is set before the proposal is made, so the banner's place above it has to come
    // from the stack's own order and not from the time of arrival.
    center->setMessage(QStringLiteral("Hello"));
    propose(boardA, QStringLiteral("p1"));
    EXPECT_EQ(status->y(), AICanvasStatus::kTopPadding);
    EXPECT_EQ(status->width(), AICanvasStatus::kMaximumWidth);
    // The area is 868 wide, which leaves 348 beside a stack of 520: 16 + 348 / 2 = 190.
    EXPECT_EQ(status->x(), 16 + (900 - 32 - 520) / 2);
    // Narrower than the maximum width, so the stack takes the width of the area instead.
    status->setArea(QRect(16, 0, 300, 640));
    EXPECT_EQ(status->width(), 300);
    const QList<AIApprovalBanner*> banners = status->banners();
    ASSERT_EQ(banners.size(), 1);
    EXPECT_LT(banners[0]->geometry().bottom(), status->messageLine()->parentWidget()->geometry().top()) << "banner above the message";
}


TEST_F(AICanvasStatusTest, TheStackLeavesTheSelectionSummaryReadable)
{
    center->setMessage(QStringLiteral("Hello"));
    propose(boardA, QStringLiteral("p1"));
    const QRect centred = status->geometry();
    // A summary badge at the top right, as the canvas shows it for a
    // selection, reaching into the centred stack.
    QWidget badge(&host);
    // The badge covers x 624 to 883 and y 60 to 123. The centred stack spans x 190 to 709, so the
    // two share the columns from 624 to 709.
    badge.setGeometry(900 - 16 - 260, 60, 260, 64);
    badge.show();
    status->keepClearOf(&badge);
    struct Case {
        const char* name;
        QRect area;
        bool beside;
    };
    // In the first area a stack 520 wide fits between 16 and the badge at 624. In the second only
    // 324 lie between 300 and 624, so the stack has to go below.
    for (const Case& c : {Case{"room on the left: moved left of it", QRect(16, 0, 900 - 32, 640), true},
                          Case{"too narrow beside it: moved below it", QRect(300, 0, 600 - 16, 640), false}}) {
        SCOPED_TRACE(c.name);
        status->setArea(c.area);
        EXPECT_FALSE(status->geometry().intersects(badge.geometry()));
        EXPECT_GE(status->x(), c.area.left());
        if (c.beside) {
            EXPECT_EQ(status->y(), AICanvasStatus::kTopPadding);
            // QRect::right() and bottom() name the last pixel inside, one less than x + width or y
            // + height. Hence the - 1 here and the + 1 in the other branch, where the badge ends
            // at 123 and the gap counts from 124.
            EXPECT_EQ(status->geometry().right(), badge.x() - AICanvasStatus::kClearGap - 1);
        } else {
            EXPECT_EQ(status->y(), badge.geometry().bottom() + 1 + AICanvasStatus::kClearGap);
        }
    }
    shoot(&host, QStringLiteral("status_below_badge.png"));
    // Hidden, or given up, the badge no longer moves the stack.
    status->setArea(QRect(16, 0, 900 - 32, 640));
    // Hiding the badge has to be enough: the stack returns to the centre without another call to
    // setArea() or keepClearOf().
    badge.hide();
    EXPECT_EQ(status->geometry(), centred);
    badge.show();
    // The badge is visible again at this point, so only giving it up can explain the centred
    // position.
    status->keepClearOf(nullptr);
    EXPECT_EQ(status->geometry(), centred);
}

} // namespace
} // namespace quorvel::testing
