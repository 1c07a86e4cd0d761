/*
 * Drives a workspace window through opening, switching, closing and deleting boards, and checks
 * the shown board, the document cache and the alerts after each step. Automatic opening is off, so
 * a load stays pending until the test calls finishOpen, and slow, stale or failing loads can be
 * played in a chosen order. Results that arrive through the event loop are waited for before they
 * are checked. The last tests cover the name entry sheet by itself.
 */
#include "ui/app/canvas_pill.h"
#include "app_test_support.h"
#include "store/board_session_registry.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Delivers press and release straight to the widget, so it needs neither focus nor a shown window,
// and the direct effects are in place on return.
void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

class BoardOpening : public ::testing::Test {
protected:
    void SetUp() override
    {
        project = fixture.createProject(QStringLiteral("Studio"));
        a = fixture.createBoard(QStringLiteral("A"), project.id);
        b = fixture.createBoard(QStringLiteral("B"), project.id);
        c = fixture.createBoard(QStringLiteral("C"), project.id);
        fixture.store->refresh();
        // Switched off before the window exists, so from here on an open waits for finishOpen.
        fixture.autoOpen = false;
        window = &fixture.makeWindow();
        window->restoreSession();
    }

    // Also works for a board in the cache: open() shows it at once and finishOpen finds nothing
    // pending.
    void showOpened(const BoardInfo& board)
    {
        window->open(board, true);
        fixture.finishOpen(board.id);
        ASSERT_TRUE(window->activeBoard());
        ASSERT_EQ(window->activeBoard()->id, board.id);
    }

    WindowFixture fixture;
    ProjectInfo project;
    BoardInfo a, b, c;
    WorkspaceWindow* window = nullptr;
};

TEST_F(BoardOpening, OnlyTheLatestRequestChangesTheWindow)
{
    showOpened(a);
    // B is slow; the user goes back to A before it loads.
    window->open(b, true);
    EXPECT_TRUE(window->isBusy());
    EXPECT_EQ(window->pendingBoardID(), b.id);
    // Asking again for the board on screen drops the pending request, so the window stops being
    // busy although B's load is still parked.
    window->open(a, true);
    EXPECT_FALSE(window->isBusy());
    EXPECT_FALSE(window->pendingBoardID());
    fixture.finishOpen(b.id, QStringLiteral("B's package is broken"));
    EXPECT_EQ(window->activeBoard()->id, a.id);
    EXPECT_FALSE(window->alert()) << "a stale failure raises nothing";

    // B then C, with B slower than C.
    window->open(b, true);
    window->open(c, true);
    fixture.finishOpen(c.id);
    EXPECT_EQ(window->activeBoard()->id, c.id);
    // Busy follows the latest request, not the number of loads still running: B is unfinished at
    // this point.
    EXPECT_FALSE(window->isBusy());
    fixture.finishOpen(b.id);
    EXPECT_EQ(window->activeBoard()->id, c.id) << "B's late result does not replace C";
    EXPECT_FALSE(window->isBusy());
}

TEST_F(BoardOpening, FailuresBecomeTheWindowsAlert)
{
    showOpened(a);
    window->open(b, true);
    fixture.finishOpen(b.id, QStringLiteral("The board file is invalid: x"));
    ASSERT_TRUE(window->alert());
    EXPECT_EQ(window->alert()->title, QStringLiteral("Couldn’t Open Board"));
    EXPECT_EQ(window->alert()->message, QStringLiteral("The board file is invalid: x"));
    EXPECT_EQ(window->activeBoard()->id, a.id);
    EXPECT_FALSE(window->isBusy());
    window->dismissAlert();

    // Switching away saves the previous board; its failure is reported
    // while the switch goes on.
    fixture.saveFailure = QStringLiteral("disk full");
    window->open(c, true);
    fixture.finishOpen(c.id);
    // The failed save is reported through the event loop, apart from the switch itself, so the
    // alert is waited for.
    processEventsUntil([&] { return window->alert().has_value(); });
    EXPECT_EQ(window->activeBoard()->id, c.id);
    EXPECT_EQ(window->alert()->title, QStringLiteral("Couldn’t Save Board"));
    // The id is A's because B failed to load and never became the active board.
    EXPECT_EQ(fixture.saved.last(), a.id);

    // Closing with a failing save keeps the board.
    window->closeActiveBoard();
    // Closing depends on the save where switching does not: the failure leaves C shown and the
    // window no longer busy.
    processEventsUntil([&] { return !window->isBusy(); });
    EXPECT_EQ(window->alert()->title, QStringLiteral("Couldn’t Close Board"));
    EXPECT_EQ(window->activeBoard()->id, c.id);
    fixture.saveFailure.reset();
    window->closeActiveBoard();
    processEventsUntil([&] { return !window->isBusy(); });
    EXPECT_FALSE(window->activeBoard());
    window->open(c, true);
    // No finishOpen was called and autoOpen is off, so a board that is active at once did not need
    // a load.
    EXPECT_EQ(window->activeBoard()->id, c.id) << "a closed board reopens from the window's cache";
}

TEST_F(BoardOpening, TheCacheKeepsTheFourMostRecentBoards)
{
    const BoardInfo d = fixture.createBoard(QStringLiteral("D"), project.id);
    const BoardInfo e = fixture.createBoard(QStringLiteral("E"), project.id);
    for (const BoardInfo& board : {a, b, c, d, e})
        showOpened(board);
    // The order runs from least to most recently shown. With room for four, opening E pushed out
    // A.
    EXPECT_EQ(window->boardCache().order(), (QList<QUuid> {b.id, c.id, d.id, e.id}));
    window->open(a, true);
    EXPECT_TRUE(window->isBusy()) << "the least recently shown board loads again";
    fixture.finishOpen(a.id);
    window->open(c, true);
    EXPECT_FALSE(window->isBusy());
    // Loading A again pushed out B, giving C, D, E, A. Showing C from the cache then moved it to
    // the end.
    EXPECT_EQ(window->boardCache().order(), (QList<QUuid> {d.id, e.id, a.id, c.id}));
}

TEST_F(BoardOpening, BoardActionsGoThroughTheWindowsPromptsAndAlerts)
{
    showOpened(a);
    // A refused name: "Project Action Failed" with the rule's plain message.
    window->createBoard(project.id);
    // The window's createBoard asks for a name first; the attempt to create comes when the prompt
    // is submitted.
    ASSERT_TRUE(window->textPrompt());
    window->submitTextPrompt(QStringLiteral("  a/b  "));
    processEventsUntil([&] { return window->alert().has_value(); });
    EXPECT_EQ(window->alert()->title, QStringLiteral("Project Action Failed"));
    EXPECT_EQ(window->alert()->message, QStringLiteral("Choose a short name without slashes, colons, or a leading dot"));
    EXPECT_EQ(window->activeBoard()->id, a.id);

    // The Waiting Room cannot be renamed.
    window->renameBoard(*fixture.store->inbox(), QStringLiteral("Mine"));
    // The earlier alert is still up, so waiting for just an alert would return at once. The
    // message text tells the new one apart.
    processEventsUntil([&] { return window->alert() && window->alert()->message.startsWith(QStringLiteral("The Waiting Room")); });
    EXPECT_EQ(window->alert()->message, QStringLiteral("The Waiting Room can't be renamed, moved or deleted."));

    // Deleting the active board asks first; Cancel does nothing.
    fixture.confirmAnswer = false;
    window->confirmDeleteBoard(a);
    EXPECT_EQ(fixture.confirmations.last(), QStringLiteral("Move “A” to the Trash?"));
    EXPECT_EQ(window->activeBoard()->id, a.id);
    fixture.confirmAnswer = true;
    // A yes starts a deletion that finishes later. By then the shown document and its cached entry
    // must both be gone.
    window->confirmDeleteBoard(a);
    processEventsUntil([&] { return !window->activeBoard(); });
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(window->boardCache().document(a.id));

    // New Project focuses and expands the project it made.
    window->createProject();
    window->submitTextPrompt(QStringLiteral("Fresh"));
    // Studio and Fresh make two. The focus may move after the list has grown, hence the separate
    // wait that follows.
    processEventsUntil([&] { return fixture.store->projects().size() == 2; });
    processEventsUntil([&] { return window->focusedProjectID() != project.id; });
    ASSERT_TRUE(window->focusedProjectID());
    EXPECT_TRUE(window->expandedProjects().contains(*window->focusedProjectID()));
}

TEST_F(BoardOpening, ABoardRefusedByItsChecksAfterItWasShownClosesWithTheOpenFailure)
{
    // Opening B and then A leaves both in the cache with A on screen, the two positions in which a
    // refusal can find a board.
    showOpened(b);
    showOpened(a);
    // A board in the cache only leaves it; the shown one closes and says why.
    Q_EMIT BoardSessionRegistry::shared().boardRefused(b.id, QStringLiteral("The board file is invalid: y"));
    EXPECT_FALSE(window->boardCache().document(b.id));
    EXPECT_EQ(window->activeBoard()->id, a.id);
    EXPECT_FALSE(window->alert());
    Q_EMIT BoardSessionRegistry::shared().boardRefused(a.id, QStringLiteral("The board file is invalid: x"));
    EXPECT_FALSE(window->activeBoard());
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(window->boardCache().document(a.id));
    ASSERT_TRUE(window->alert());
    EXPECT_EQ(window->alert()->title, QStringLiteral("Couldn’t Open Board"));
    EXPECT_EQ(window->alert()->message, QStringLiteral("The board file is invalid: x"));
}

TEST_F(BoardOpening, ABoardDeletedOutsideTheWindowLeavesNoCachedDocument)
{
    showOpened(a);
    showOpened(b);
    showOpened(a);
    ASSERT_TRUE(window->boardCache().document(a.id));
    // Another window (or the file manager) moves the active board away.
    auto deleted = fixture.store->deleteBoard(a.id);
    ASSERT_TRUE(processEventsUntil([&] { return deleted.isFinished(); }));
    // The deletion went to the store directly, so the window has to learn from the refreshed store
    // that its board is gone.
    fixture.store->refresh();
    ASSERT_TRUE(processEventsUntil([&] { return !window->activeBoard(); }));
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(window->boardCache().document(a.id));
    EXPECT_TRUE(window->boardCache().document(b.id)) << "only the gone board leaves the cache";
}

TEST_F(BoardOpening, TheSaveIndicatorShowsAFailedSaveUntilTheNextSave)
{
    showOpened(a);
    CanvasDocument& document = *window->document();
    document.setSaveStatus(BoardSaveStatus::failed(QStringLiteral("disk full")));
    // The pill's state follows a status change through the event loop, so it is read after a pass.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->pill()->state().saveFailure, QStringLiteral("disk full"));
    auto* warning = window->pill()->findChild<QToolButton*>(QStringLiteral("pill.saveFailure"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->toolTip(), QStringLiteral("Couldn’t save: disk full"));
    // Raises the signal itself: the alert hangs on the button's press, not on a completed click.
    Q_EMIT warning->pressed();
    ASSERT_TRUE(window->alert());
    EXPECT_EQ(window->alert()->title, QStringLiteral("Couldn’t Save Board"));
    EXPECT_EQ(window->alert()->message, QStringLiteral("disk full"));
    document.setSaveStatus(BoardSaveStatus::saved());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->pill()->state().saveFailure);
    EXPECT_EQ(window->pill()->state().projectName, QStringLiteral("Studio"));
    EXPECT_FALSE(window->pill()->state().showFind) << "the canvas has its own search";
}

TEST(TextEntrySheet, SubmitsOnlyATrimmedNonEmptyName)
{
    struct Case {
        QString typed;
        std::optional<QString> submitted;
    };
    // The em space and the ideographic space are trimmed like ASCII blanks, so Unicode white space
    // counts too. Text made of blanks alone is treated like no name.
    const Case cases[] = {
        {QStringLiteral("  Mood board \n"), QStringLiteral("Mood board")},
        {QStringLiteral(" \t\n "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("\u2003Refs\u3000"), QStringLiteral("Refs")},
    };
    for (const Case& item : cases) {
        TextEntrySheet sheet(QStringLiteral("New Board"), QStringLiteral("Untitled Board"));
        std::optional<QString> submitted;
        QObject::connect(&sheet, &TextEntrySheet::submitted, [&](const QString& name) { submitted = name; });
        EXPECT_EQ(sheet.field()->text(), QStringLiteral("Untitled Board"));
        sheet.field()->setText(item.typed);
        // The button follows the same test as submission, so it is disabled for a name that submit
        // would refuse.
        EXPECT_EQ(sheet.continueButton()->isEnabled(), item.submitted.has_value());
        // Return and submit() are two ways in, and a blank name must get through neither.
        pressKey(sheet.field(), Qt::Key_Return);
        sheet.submit();
        EXPECT_EQ(submitted, item.submitted);
    }
}

TEST(TextEntrySheet, CancelNeverSubmits)
{
    TextEntrySheet sheet(QStringLiteral("Rename Board"), QStringLiteral("Mood"));
    bool submitted = false, cancelled = false;
    QObject::connect(&sheet, &TextEntrySheet::submitted, [&] { submitted = true; });
    QObject::connect(&sheet, &TextEntrySheet::cancelled, [&] { cancelled = true; });
    sheet.show();
    // "Mood" is a valid name, so submitted staying false shows that Escape does not pass the
    // field's text on.
    pressKey(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(submitted);
}

} // namespace
} // namespace quorvel::testing
