// The AI changes list: proposals waiting for approval, the newest change
// sets with the actions their state allows, and today's read count, over a
// real coordinator, journal and boards on a manual clock.
#include "ui/canvas/ai_review_fixture.h"

#include "platform/notification_hub.h"
#include "ui/canvas/ai_status_card.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/workspace/ai_changes_list.h"

#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace quorvel::testing {
namespace {

// Drives the AI changes list as a widget on screen. A test stores proposals or change sets in the
// journal, or sends requests through the coordinator, and then reads the rows, labels and buttons
// the list has made of them. Time comes from the fixture's manual clock, so order, expiry and the
// change of day are reached by advancing it. Button tests click the real buttons and compare what
// the recorded operations saw with what the center reports.
class AIChangesListTest : public AIReviewFixture {
protected:
    AIChangesListTest()
    {
        // The list knows boards by id; this callback finds the title, and an id that no accessible
        // board has gives nothing, so the row has no name to show for it.
        list = std::make_unique<AIChangesList>(*center, *coordinator, [this](const QUuid& id) -> std::optional<QString> {
            for (const BoardInfo& board : coordinator->accessBoards()) {
                if (board.id == id)
                    return board.title;
            }
            return std::nullopt;
        });
        // Shown because the tests ask isVisible(), which is false for the children of a hidden
        // window.
        list->resize(460, 480);
        list->show();
    }

    // Fills in what the test left unset, saves, reloads and returns the completed copy. Callers
    // need that copy, since an id made here is not in the set they passed.
    AIChangeSet storedSet(AIChangeSet set)
    {
        if (set.id.isNull())
            set.id = makeUuid();
        if (set.client.isEmpty())
            set.client = QStringLiteral("Claude");
        set.owner = set.owner.isEmpty() ? QStringLiteral("1000:42:conn-a") : set.owner;
        // Without a valid updatedAt both times become now, so a test that wants its own createdAt
        // has to set updatedAt as well.
        if (!set.updatedAt.isValid())
            set.createdAt = set.updatedAt = clock->now();
        center->store()->save(set);
        center->reload();
        return set;
    }

    // Searches by id because a row's position depends on the times of the other sets; null when no
    // row shows the set.
    AIChangesetRow* rowOf(const QUuid& id) const
    {
        for (AIChangesetRow* row : list->changesetRows()) {
            if (row->changeset().id == id)
                return row;
        }
        return nullptr;
    }

    // A failed ASSERT leaves just this helper: a hidden button is reported and not clicked, but
    // the calling test goes on.
    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    std::unique_ptr<AIChangesList> list;
};

TEST_F(AIChangesListTest, EmptyListSaysSo)
{
    EXPECT_EQ(list->caption()->text(), QStringLiteral("AI CHANGES"));
    EXPECT_FALSE(list->readCount()->isVisible()) << "no read today";
    EXPECT_TRUE(list->emptyLabel()->isVisible());
    EXPECT_EQ(list->emptyLabel()->text(), QStringLiteral("No AI changes yet."));
    EXPECT_TRUE(list->proposalRows().isEmpty());
    EXPECT_TRUE(list->changesetRows().isEmpty());
    shoot(list.get(), QStringLiteral("changes_empty.png"));
}

TEST_F(AIChangesListTest, PendingProposalsComeFirstAndExpiredOnesLeave)
{
    // Stored straight in the journal: proposals without any change set.
    const auto stored = [this](const QString& client, bool destructive) {
        AIProposal proposal;
        proposal.id = AIProposal::makeID();
        proposal.client = client;
        proposal.summary = QStringLiteral("Move the first item");
        proposal.destructive = destructive;
        proposal.boardIDs = {boardA.id};
        proposal.createdAt = clock->now();
        // The lifetime counts from the moment of storing, so proposals stored five seconds apart
        // also expire five seconds apart.
        proposal.expiresAt = clock->now().addSecs(AIProposal::kLifetimeSeconds);
        center->store()->save(proposal);
        center->reload();
        return proposal.id;
    };
    const QString older = stored(QStringLiteral("Claude"), false);
    clock->advance(5);
    // Markup as a client name shows whether the waiting label prints the text literally or renders
    // it.
    const QString newer = stored(QStringLiteral("<b>x</b>"), true);

    const QList<AIProposalRow*> rows = list->proposalRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(list->emptyLabel()->isVisible());
    EXPECT_TRUE(list->changesetRows().isEmpty());
    EXPECT_EQ(rows[0]->proposal().id, newer);
    EXPECT_EQ(rows[0]->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(rows[0]->waitingLabel()->text(), QStringLiteral("Waiting for your approval · <b>x</b>"));
    EXPECT_EQ(rows[0]->waitingLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(rows[0]->approveButton()->isVisible()) << "a destructive proposal can be approved from the list";
    EXPECT_EQ(rows[1]->proposal().id, older);
    EXPECT_EQ(rows[1]->symbol(), QStringLiteral("hand.raised.fill"));
    EXPECT_EQ(rows[1]->summaryLabel()->text(), QStringLiteral("Move the first item"));
    EXPECT_EQ(rows[1]->waitingLabel()->text(), QStringLiteral("Waiting for your approval · Claude"));
    shoot(list.get(), QStringLiteral("changes_proposals.png"));

    // The older proposal is now 5 + 896 = 901 seconds old and the newer one 896, so the lifetime
    // has to end between the two for one to leave and one to stay.
    clock->advance(896);
    // Advancing the clock stores nothing, so the list is told to look again.
    list->refresh();
    ASSERT_EQ(list->proposalRows().size(), 1) << "the older one expired";
    EXPECT_EQ(list->proposalRows()[0]->proposal().id, newer);
}

TEST_F(AIChangesListTest, ShowsTheThirtyNewestSets)
{
    QList<QUuid> ids;
    for (int i = 0; i < 33; ++i) {
        AIChangeSet titled;
        titled.title = QStringLiteral("Set %1").arg(i);
        // Prepending keeps the ids newest first, as the rows must be: ids[0] is Set 32 and ids[29]
        // is Set 3, which leaves Sets 2, 1 and 0 without a row.
        ids.prepend(storedSet(titled).id);
        // One second apart, so no two sets share a time and the order is definite.
        clock->advance(1);
    }
    const QList<AIChangesetRow*> rows = list->changesetRows();
    ASSERT_EQ(rows.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(rows[i]->changeset().id, ids[i]);
    // Thirty rows must scroll; the area may not grow past its limit to hold them.
    EXPECT_LE(list->scrollArea()->height(), AIChangesList::kScrollHeight);
}

TEST_F(AIChangesListTest, ActionsFollowTheSetsState)
{
    using Status = AIChangeSet::Status;
    struct Case {
        const char* name;
        Status status;
        bool hasBoard;
        QStringList trailing;
    };
    // Show needs a board to go to. A kept set can still be undone but not kept again, an undone
    // one has just its state text, and a partly undone one has the state text and an Undo for what
    // is left.
    const QList<Case> cases{
        {"open", Status::Open, true, {"Show", "Undo", "Keep"}},
        {"open without boards", Status::Open, false, {"Undo", "Keep"}},
        {"kept", Status::Kept, true, {"Show", "Undo"}},
        {"undone", Status::Reverted, true, {"Undone"}},
        {"partly undone: Undo retries the rest", Status::PartiallyReverted, true, {"Partly undone", "Undo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIChangeSet set;
        set.status = c.status;
        if (c.hasBoard)
            set.boardIDs = {boardA.id};
        set = storedSet(set);
        clock->advance(1);
        AIChangesetRow* row = rowOf(set.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->trailing(), c.trailing);
    }
    shoot(list.get(), QStringLiteral("changes_states.png"));
}

TEST_F(AIChangesListTest, DetailLineNamesClientCountsTwoBoardsAndTime)
{
    // The sets bring their own times, 14:05 and then one and two minutes later, so storedSet()
    // does not put the clock's time in.
    const QDateTime at(QDate(2026, 3, 2), QTime(14, 5), Qt::UTC);
    AIChangeSet full;
    full.updatedAt = full.createdAt = at;
    // A count of zero is left out, and the boards count is worded as new boards: "3 added · 1 new
    // board", with nothing about removals.
    full.counts = {{QStringLiteral("added"), 3}, {QStringLiteral("boards"), 1}, {QStringLiteral("removed"), 0}};
    // Four ids give two names. The unknown first id takes up no place, Alpha and Beta are named,
    // and the inbox after them is not.
    full.boardIDs = {makeUuid(), boardA.id, boardB.id, workspaceStore->inbox()->id};
    // Two reasons are stored, and the label shows the first.
    full.skippedOnUndo = {QStringLiteral("\u201CBlue chair\u201D was changed after the AI edit, so it was left."), QStringLiteral("second")};
    full = storedSet(full);
    AIChangesetRow* row = rowOf(full.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailLabel()->text(), QStringLiteral("Claude · 3 added · 1 new board · \u201CAlpha\u201D, \u201CBeta\u201D · 14:05"));
    ASSERT_TRUE(row->skippedLabel()->isVisible());
    EXPECT_EQ(row->skippedLabel()->text(), QStringLiteral("\u201CBlue chair\u201D was changed after the AI edit, so it was left."));
    EXPECT_EQ(row->skippedLabel()->palette().color(QPalette::WindowText), AIStatusColours::orange());

    AIChangeSet bare;
    bare.updatedAt = bare.createdAt = at.addSecs(60);
    // The client gives the app's own name, and the row says "AI tool" in its place.
    bare.client = QStringLiteral("Quorvel");
    bare = storedSet(bare);
    EXPECT_EQ(rowOf(bare.id)->detailLabel()->text(), QStringLiteral("AI tool · 14:06")) << "no counts, no boards; a reserved name";
    EXPECT_FALSE(rowOf(bare.id)->skippedLabel()->isVisible());

    AIChangeSet mine;
    mine.updatedAt = mine.createdAt = at.addSecs(120);
    mine.client = QStringLiteral("You");
    // With the owner "ui" the name You stands as it is. Left empty, the owner would be filled in
    // by storedSet() like that of a connected tool.
    mine.owner = QStringLiteral("ui");
    mine.title = QStringLiteral("Accepted a suggestion");
    mine = storedSet(mine);
    EXPECT_EQ(rowOf(mine.id)->detailLabel()->text(), QStringLiteral("You · 14:07")) << "the user's own action";
    shoot(list.get(), QStringLiteral("changes_detail.png"));
}

TEST_F(AIChangesListTest, ButtonsReachTheCoordinator)
{
    recordChangeOperations();
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);
    AIChangeSet set;
    // boardB is put first on purpose: Show goes to the first board of the set, not to the first
    // one in the workspace.
    set.boardIDs = {boardB.id, boardA.id};
    set = storedSet(set);
    AIChangesetRow* row = rowOf(set.id);
    ASSERT_TRUE(row);

    click(row->showButton());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0][0].toString(), QStringLiteral("quorvel.showBoard"));
    EXPECT_EQ(posted[0][1].toMap().value(QStringLiteral("board")).toUuid(), boardB.id);
    EXPECT_TRUE(posted[0][1].toMap().value(QStringLiteral("elements")).toList().isEmpty());

    click(row->keepButton());
    EXPECT_EQ(kept, QList<QUuid>{set.id});
    EXPECT_EQ(center->message(), std::nullopt) << "keeping says nothing";
    auto* tip = row->keepButton()->findChild<QuorvelTooltipModifier*>();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->content().title, QStringLiteral("Keep these changes and make them your own"));

    click(row->undoButton());
    EXPECT_EQ(reverted, QList<QUuid>{set.id});
    EXPECT_EQ(center->message(), QStringLiteral("Undid 1 AI change."));

    putElements(boardA, {noteElement(QStringLiteral("mine"))});
    const QString declined = propose(boardA, QStringLiteral("p1"));
    // Makes p2 the newer proposal, so it is row 0 and p1, which is declined first, is row 1.
    clock->advance(1);
    const QString approved = propose(boardA, QStringLiteral("p2"));
    ASSERT_EQ(list->proposalRows().size(), 2);
    // Removes the message the undo left, so the check after the decline shows that declining sets
    // none.
    center->setMessage(std::nullopt);
    click(list->proposalRows()[1]->declineButton());
    EXPECT_EQ(center->store()->proposal(declined)->state, AIProposal::State::Declined);
    EXPECT_EQ(center->message(), std::nullopt);
    ASSERT_EQ(list->proposalRows().size(), 1);
    click(list->proposalRows()[0]->approveButton());
    // Approval ends some time after the click, so events run until the coordinator no longer
    // counts it as under way; the state is final from then on.
    EXPECT_TRUE(processEventsUntil([&] { return !coordinator->isApproving(approved); }));
    EXPECT_EQ(center->store()->proposal(approved)->state, AIProposal::State::Executed);
    EXPECT_EQ(center->message(), QStringLiteral("Moved"));
    EXPECT_TRUE(list->proposalRows().isEmpty());
}

TEST_F(AIChangesListTest, ASecondUndoOrKeepWhileOneRunsDoesNothing)
{
    recordChangeOperations();
    AIChangeSet onBoardA;
    onBoardA.boardIDs = {boardA.id};
    const AIChangeSet set = storedSet(onBoardA);
    AIChangesetRow* row = rowOf(set.id);
    ASSERT_TRUE(row);
    bool inside = false;
    // Called from within the running undo, the one moment when a second undo or keep could get in
    // between.
    duringRevert = [&] {
        // exchange() returns the old value: false on the first entry, true on a second. Without
        // this stop, an undo started from in here would call itself again and again.
        if (std::exchange(inside, true))
            return; // a second undo that started anyway
        EXPECT_FALSE(row->undoButton()->isEnabled());
        EXPECT_FALSE(row->keepButton()->isEnabled());
        QTest::mouseClick(row->undoButton(), Qt::LeftButton, {}, row->undoButton()->rect().center());
        // These calls go past the disabled buttons, so the coordinator itself has to turn them
        // away.
        coordinator->undoChangeset(set.id);
        coordinator->keepChangeset(set.id);
    };
    click(row->undoButton());
    EXPECT_EQ(reverted, QList<QUuid>{set.id}) << "undone once";
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_TRUE(row->undoButton()->isEnabled()) << "enabled again once it ended";
}

TEST_F(AIChangesListTest, CaptionCountsTodaysReads)
{
    // Waits for the answer, so a request has finished before the label is read or the next one is
    // sent.
    const auto read = [this] { awaitResult(coordinator->handle(request(QStringLiteral("quorvel_find_references"), {}))); };
    read();
    ASSERT_TRUE(list->readCount()->isVisible());
    EXPECT_EQ(list->readCount()->text(), QStringLiteral("Read 1 time today"));
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("w")))));
    EXPECT_EQ(list->readCount()->text(), QStringLiteral("Read 1 time today")) << "writes never count";
    read();
    read();
    read();
    EXPECT_EQ(list->readCount()->text(), QStringLiteral("Read 4 times today"));
    // 4 + 45 makes 49 reads, more than the list keeps. At 40 the exact number is no longer known,
    // hence the plus sign in the text.
    for (int i = 0; i < 45; ++i)
        read();
    EXPECT_EQ(list->readCountToday(), 40) << "the activity list keeps 40 rows";
    EXPECT_EQ(list->readCount()->text(), QStringLiteral("Read 40+ times today"));
    shoot(list.get(), QStringLiteral("changes_reads.png"));

    // The clock starts at 22:13 UTC: two hours on, it is another day.
    clock->advance(2 * 3600);
    // The reads now belong to the day before, and refresh() makes the list count again.
    list->refresh();
    EXPECT_FALSE(list->readCount()->isVisible());
}

} // namespace
} // namespace quorvel::testing
