// The filing suggestion under a Waiting Room card: what it says and what its
// three buttons do, against a real coordinator and change journal.
#include "ui/ai_coordinator_fixture.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inbox/ai_suggestion_chip.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace quorvel::testing {
namespace {

// Puts one item in the inbox with an open suggestion that it go to boardA, and gives the
// coordinator a filing callback that records what it is asked to file. Clicks, scheduling and the
// change journal run through the real objects, so the tests can see when a filing happens as well
// as what it contains.
class SuggestionChip : public AICoordinatorFixture {
protected:
    SuggestionChip()
    {
        inbox = *workspaceStore->inbox();
        item = noteElement(QStringLiteral("waiting"));
        putElements(inbox, {item});
        suggestion.elementID = item.id;
        suggestion.inboxID = inbox.id;
        suggestion.boardID = boardA.id;
        suggestion.boardTitle = boardA.title;
        suggestion.section = QStringLiteral("Hero");
        suggestion.labels = {QStringLiteral("a"), QStringLiteral("b")};
        suggestion.client = QStringLiteral("Claude");
        suggestion.createdAt = clock->now();
        // Saved to the store first and then reloaded, so that the center knows the suggestion
        // before a chip is made for it.
        center->store()->save(suggestion);
        center->reload();
        coordinator->setChangeOperations({}, {}, [this](QuorvelWriteService&, QuorvelWriteService::Call&, const BoardInfo&,
                                                        const QList<QuorvelMCPAppCoordinator::FilingAssignment>& assignments) {
            // Each call adds one list, so the size counts filings and at(0).at(0) is the first
            // assignment of the first call.
            filings.append(assignments);
            // The filing goes on in turns of the event loop.
            if (duringFiling)
                duringFiling();
            // Read after the hook has run, so the suggestion must still be open at that point. The
            // accepted state goes to the store without a reload here, yet the Accept test expects
            // the center to have dropped it.
            AISuggestion accepted = *center->suggestion(item.id);
            accepted.state = AISuggestion::State::Accepted;
            center->store()->save(accepted);
            // The future is already finished; its summary is the text the tests later find in the
            // center's message.
            return readyFuture(QuorvelMCPResponse{
                JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("summary"), QStringLiteral("Filed 1 item")}}, {},
                false});
        });
    }

    // Uses the fixture's suggestion as it stands at the call, so a test can alter it beforehand.
    // The caller owns the chip and may destroy it at any moment, even during a filing.
    std::unique_ptr<AISuggestionChip> chip()
    {
        auto made = std::make_unique<AISuggestionChip>(suggestion, workspaceStore->referenceContainers(), coordinator.get(), center.get());
        made->resize(320, 26);
        made->show();
        QApplication::processEvents();
        return made;
    }

    BoardInfo inbox;
    CanvasElement item;
    AISuggestion suggestion;
    QList<QList<QuorvelMCPAppCoordinator::FilingAssignment>> filings;
    std::function<void()> duringFiling;
};

// The line reads board, section, then labels, and the separator goes when there are no labels. A
// new board title wins over the existing board's, which is still set in that case.
TEST_F(SuggestionChip, ShowsTheDestinationTheLabelsAndWhoSuggestedIt)
{
    EXPECT_EQ(AISuggestionChip::destinationLine(suggestion), QStringLiteral("Alpha / Hero · a, b"));
    AISuggestion newBoard = suggestion;
    newBoard.newBoardTitle = QStringLiteral("Moodboard");
    newBoard.labels.clear();
    EXPECT_EQ(AISuggestionChip::destinationLine(newBoard), QStringLiteral("New board “Moodboard” / Hero"));
    EXPECT_EQ(AISuggestionChip::helpText(suggestion), QStringLiteral("Suggested by Claude"));
    AISuggestion reasoned = suggestion;
    reasoned.reason = QStringLiteral("same palette");
    // "You" is the client name the journal gives to the user's own changes, so a tool that calls
    // itself that is shown as "AI tool" instead.
    reasoned.client = QStringLiteral("You");
    EXPECT_EQ(AISuggestionChip::helpText(reasoned), QStringLiteral("AI tool: same palette")) << "a reserved name";

    // Markup in a board title has to appear letter for letter, hence the plain text format. The
    // accessible name leaves the labels out.
    suggestion.boardTitle = QStringLiteral("<b>x</b>");
    const auto shown = chip();
    EXPECT_EQ(shown->destinationLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->accessibleName(), QStringLiteral("Suggested: <b>x</b> / Hero"));
    EXPECT_TRUE(saveTestShot(shown->grab().toImage(), QStringLiteral("review/suggestion_chip.png")));
}

TEST_F(SuggestionChip, AcceptFilesTheItemOnceAsTheUsersChangeSet)
{
    const auto shown = chip();
    // A second click delivered while the first filing waits.
    bool enabledWhileFiling = true;
    // Tries a second filing in two ways from inside the first. The click meets a disabled button,
    // while the direct call goes past the button and reaches the chip's own check.
    duringFiling = [&] {
        enabledWhileFiling = shown->acceptButton()->isEnabled() || shown->chooseButton()->isEnabled();
        QTest::mouseClick(shown->acceptButton(), Qt::LeftButton);
        shown->acceptSuggestion();
    };
    QTest::mouseClick(shown->acceptButton(), Qt::LeftButton);

    // The filing starts after the click has returned, so it is waited for. Events are then run
    // once more to let a second filing show up before the count is repeated.
    QTRY_COMPARE(filings.size(), 1);
    QApplication::processEvents();
    ASSERT_EQ(filings.size(), 1) << "a double Accept files once";
    EXPECT_FALSE(enabledWhileFiling) << "Accept and Change… wait for the running filing";
    EXPECT_EQ(filings.at(0).at(0).board->id, boardA.id);
    EXPECT_EQ(filings.at(0).at(0).section, QStringLiteral("Hero"));
    EXPECT_EQ(filings.at(0).at(0).labels, suggestion.labels);
    EXPECT_EQ(center->message(), QStringLiteral("Filed 1 item"));
    // The accepted filing is journalled as the user's own change, although a tool suggested it.
    ASSERT_FALSE(center->changesets().isEmpty());
    EXPECT_EQ(center->changesets().first().title, QStringLiteral("Accepted a suggestion"));
    EXPECT_EQ(center->changesets().first().client, QStringLiteral("You"));
    EXPECT_FALSE(center->suggestion(item.id)) << "no longer open";
    EXPECT_TRUE(shown->acceptButton()->isEnabled());
}

TEST_F(SuggestionChip, TheWaitingRoomMayDropTheChipWhileItsFilingRuns)
{
    std::unique_ptr<AISuggestionChip> shown = chip();
    // Fetched while the chip exists and used only for the click; the hook destroys the button
    // along with the chip.
    QuorvelButton* accept = shown->acceptButton();
    // The Waiting Room drops the chip as soon as its suggestion is accepted,
    // while the filing still waits on the boards.
    duringFiling = [&] { shown.reset(); };
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_TRUE(filings.isEmpty()) << "the filing runs after the click has returned";
    QTRY_COMPARE(filings.size(), 1);
    EXPECT_FALSE(shown);
    // The outcome still reaches the center, so reporting it cannot depend on the chip being alive.
    EXPECT_EQ(center->message(), QStringLiteral("Filed 1 item"));
}

TEST_F(SuggestionChip, ChangeOffersEveryBoardButTheWaitingRoomAndFilesWithoutTheSection)
{
    const auto shown = chip();
    QTest::mouseClick(shown->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(shown->choosing());
    // The rows share one object name, so this collects them all; the inbox must be missing from
    // their titles.
    QList<QPushButton*> rows = shown->picker()->findChildren<QPushButton*>(QStringLiteral("inbox.suggestion.board"));
    QStringList titles;
    for (QPushButton* row : rows)
        titles.append(row->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    EXPECT_EQ(rows.at(0)->font().weight(), QFont::DemiBold) << "the suggested board";
    EXPECT_EQ(rows.at(1)->font().weight(), QFont::Normal);
    QApplication::processEvents();
    saveTestShot(shown->picker()->grab().toImage(), QStringLiteral("review/suggestion_picker.png"));

    // Even picking the board that was already suggested counts as an override: the section Hero is
    // dropped while the labels stay.
    QTest::mouseClick(rows.at(0), Qt::LeftButton);
    EXPECT_FALSE(shown->choosing()) << "the picker closes before the filing";
    EXPECT_TRUE(filings.isEmpty());
    QTRY_COMPARE(filings.size(), 1);
    EXPECT_EQ(filings.at(0).at(0).board->id, boardA.id);
    EXPECT_FALSE(filings.at(0).at(0).section) << "an override drops the section";
    EXPECT_EQ(filings.at(0).at(0).labels, suggestion.labels);
}

// Everything is checked straight after the click, without waiting, so the suggestion has to close
// within the click itself. The item stays in the inbox.
TEST_F(SuggestionChip, DismissClosesTheSuggestionWithoutMovingAnything)
{
    const auto shown = chip();
    QTest::mouseClick(shown->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(center->suggestion(item.id));
    EXPECT_TRUE(filings.isEmpty());
    EXPECT_EQ(elementsOf(inbox).size(), 1);
}

} // namespace
} // namespace quorvel::testing
