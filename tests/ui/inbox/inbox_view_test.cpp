/*
 * Drives the inbox screen over a real workspace with clicks, keys, menus and direct calls, then
 * checks the list it shows, its selection, the model's messages and the contents of the boards.
 * Captures and filings are queued, so the tests call settle() before they read what became of
 * them. A search waits on the fixture's clock, which the tests advance themselves, so
 * finishSearch() has to run before its result is read. Many tests start from the same five notes,
 * whose fixed order gives the expected titles.
 */
#include "inbox_view_fixture.h"
#include "ui/controls/symbol_icons.h"
#include "inbox/inbox_composer_rules.h"
#include "inbox/inbox_drag.h"
#include "search/index/reference_index.h"
#include "search_panel/inbox_search.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_banner.h"
#include "ui/inbox/inbox_composer_sheet.h"
#include "ui/inbox/inbox_grid.h"
#include "ui/inbox/inbox_header.h"
#include "ui/inbox/inbox_selection_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace quorvel::testing {
namespace {

class InboxScreen : public InboxViewFixture {
protected:
    // Five notes, captured one by one (the first is the oldest).
    void captureFive()
    {
        // captureText() settles after each note, which fixes their order. The screen lists them
        // the other way round, from echo to alpha, and the expected titles below rely on that.
        for (const QString& text : {QStringLiteral("alpha dusk"), QStringLiteral("bravo grain"),
                 QStringLiteral("charlie tones"), QStringLiteral("delta lobby"), QStringLiteral("echo shadows")})
            captureText(text);
    }

    // Activation can arrive as a later event, so this waits until the widget reports itself
    // active. Keys sent earlier could miss the focus a test has set up.
    void activate(QWidget& widget)
    {
        widget.show();
        QApplication::setActiveWindow(&widget);
        widget.activateWindow();
        processEventsUntil([&] { return widget.isActiveWindow(); });
    }

    // Titles come in the selection's own order, not the list's. Items hidden by a filter are
    // included, since the lookup goes through the model; an id that has left the model adds
    // nothing.
    QStringList selectedTitles()
    {
        QStringList titles;
        for (const QUuid& id : view->selection().ordered()) {
            for (const CanvasElement& item : model->items()) {
                if (item.id == id)
                    titles.append(InboxItems::title(item));
            }
        }
        return titles;
    }

    // Sets the text and sees the search through. Tests that look at the time in between call
    // setSearch() themselves.
    void search(const QString& text)
    {
        view->setSearch(text);
        finishSearch();
    }
};

// MARK: the item list and search

TEST_F(InboxScreen, ShowsEveryItemNewestFirstAndSearchesTheWaitingRoomOnly)
{
    captureFive();
    makeView();
    EXPECT_EQ(visibleTitles(), (QStringList {"echo shadows", "delta lobby", "charlie tones", "bravo grain", "alpha dusk"}));

    // Typing empties the list until the first result arrives.
    view->setSearch(QStringLiteral("lobby"));
    EXPECT_TRUE(view->searching());
    // isVisibleTo() asks whether the widget would show if the view did, so the answer does not
    // depend on the state of the window itself.
    EXPECT_TRUE(view->header()->searchSpinner()->isVisibleTo(view.get()));
    EXPECT_TRUE(visibleTitles().isEmpty());
    finishSearch();
    EXPECT_EQ(visibleTitles(), QStringList {"delta lobby"});

    // A later edit keeps the previous result until its own arrives.
    view->setSearch(QStringLiteral("grain"));
    EXPECT_EQ(visibleTitles(), QStringList {"delta lobby"});
    finishSearch();
    EXPECT_EQ(visibleTitles(), QStringList {"bravo grain"});
    EXPECT_EQ(searchText, QStringLiteral("grain")) << "the text belongs to the window";

    // The same word on another board never shows here.
    auto moodboardDocument = awaitResult(registry->open(BoardLocation {moodboard.id, moodboard.url, false, moodboard.title}));
    // This note holds the searched word too, so a search that looked beyond the Waiting Room would
    // have something to find.
    moodboardDocument->add(CanvasElementKind::note(QStringLiteral("grain on the moodboard")));
    // The trailing space makes both calls a change of text, so "grain" is searched afresh after
    // the other board has changed.
    search(QStringLiteral("grain "));
    search(QStringLiteral("grain"));
    EXPECT_EQ(visibleTitles(), QStringList {"bravo grain"});

    view->header()->clearButton()->click();
    // No finishSearch() follows the click: an emptied search must bring the five notes back at
    // once.
    EXPECT_FALSE(view->header()->clearButton()->isVisibleTo(view.get()));
    EXPECT_EQ(visibleTitles().size(), 5);
}

// Two parts: first a search is overtaken while its read is held up, then quick typing must not
// start any run until it pauses.
TEST_F(InboxScreen, AnOvertakenSearchNeverPublishes)
{
    captureFive();
    makeView();
    search(QStringLiteral("lobby"));
    // The ids are looked up before the index is blocked, so that the overlapping part below holds
    // nothing but the two searches.
    const QSet<QUuid> grain {idOf(QStringLiteral("bravo grain"))};
    const QSet<QUuid> dusk {idOf(QStringLiteral("alpha dusk"))};
    // Collects the ids at each change signal. A wrong result that shows for a moment and is then
    // replaced would be missed by looking at the end state alone.
    QList<std::optional<QSet<QUuid>>> published;
    QObject::connect(&view->searchRunner(), &InboxSearch::changed,
        [&] { published.append(view->searchRunner().searchIDs()); });
    // "grain" reaches the index, then "dusk" is typed before it answers: a
    // reader holds the index's file, so "grain" cannot answer at once.
    const std::shared_ptr<ReferenceIndex> index = ReferenceIndexPool::workspaceIndex(store->workspaceURL());
    // The read below blocks until this promise is fulfilled. share() makes its future copyable, so
    // the lambda that holds it can be copied as well.
    std::promise<void> release;
    QFuture<void> busy = index->database()->asyncRead([released = release.get_future().share()](Database&) { released.wait(); });
    view->setSearch(QStringLiteral("grain"));
    // 0.2 is enough to end the wait after typing, as in finishSearch(), so "grain" is under way
    // when "dusk" replaces it.
    clock->advance(0.2);
    view->setSearch(QStringLiteral("dusk"));
    // The release must come after "dusk" is set; earlier, "grain" could answer while it was still
    // the current text and would rightly publish.
    release.set_value();
    busy.waitForFinished();
    finishSearch();
    for (const std::optional<QSet<QUuid>>& ids : published)
        EXPECT_NE(ids, std::optional(grain)) << "the overtaken search published";
    EXPECT_EQ(view->searchIDs(), std::optional(dusk));
    // The count so far is the baseline, as the searches above have already run.
    const int runs = view->searchRunner().runs();
    // Typing within the wait restarts it: no search runs between keystrokes.
    for (const QString& text : {QStringLiteral("c"), QStringLiteral("ch"), QStringLiteral("cha")}) {
        // Three edits of 0.1 each add up to 0.3, more than the 0.2 that starts a search. Without a
        // restart at each edit a run would have begun by the third.
        view->setSearch(text);
        clock->advance(0.1);
    }
    EXPECT_EQ(view->searchRunner().runs(), runs);
    finishSearch();
    // At least one more run, not exactly one, because metadata that changes meanwhile starts the
    // search again.
    EXPECT_GE(view->searchRunner().runs(), runs + 1);
}

TEST_F(InboxScreen, ANewCaptureSearchesAgainWithTheSameText)
{
    captureFive();
    makeView();
    // The first result is empty, so the title that shows later can only come from a second search.
    search(QStringLiteral("foxtrot"));
    EXPECT_TRUE(visibleTitles().isEmpty());
    captureText(QStringLiteral("foxtrot lobby"));
    // The text was not touched, but the repeated search has its own wait, so the clock must be
    // advanced again.
    finishSearch();
    EXPECT_EQ(visibleTitles(), QStringList {"foxtrot lobby"});
}

// MARK: clicks, keys and what actions take

TEST_F(InboxScreen, ClicksSelectAndCardsCarryTheirTitleAndKind)
{
    captureFive();
    makeView();
    InboxGrid& grid = *view->grid();
    // Clicks the middle of the card in viewport coordinates. The ASSERT leaves this lambda only,
    // so a card without a rectangle fails the test but the lines after the call still run.
    const auto click = [&](const QString& title, Qt::KeyboardModifiers modifiers) {
        const std::optional<QRectF> rect = grid.cardViewportRect(idOf(title));
        ASSERT_TRUE(rect);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, rect->center().toPoint());
    };
    click(QStringLiteral("delta lobby"), Qt::NoModifier);
    EXPECT_EQ(selectedTitles(), QStringList {"delta lobby"});
    // Shift takes the range from the card clicked before: delta is second and alpha fifth, which
    // makes four.
    click(QStringLiteral("alpha dusk"), Qt::ShiftModifier);
    EXPECT_EQ(selectedTitles(), (QStringList {"delta lobby", "charlie tones", "bravo grain", "alpha dusk"}));
    // Control takes a selected card out and leaves the others, so four become three.
    click(QStringLiteral("charlie tones"), Qt::ControlModifier);
    EXPECT_EQ(selectedTitles(), (QStringList {"delta lobby", "bravo grain", "alpha dusk"}));
    EXPECT_EQ(view->selectionBar()->count()->text(), QStringLiteral("3 selected"));
    EXPECT_TRUE(grid.hasFocus()) << "a click takes the keys to the screen";

    // One accessible element per card in view, named by title and kind.
    grid.viewport()->repaint();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->childCount(), 5);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i)
        names.append(list->child(i)->text(QAccessible::Name));
    EXPECT_TRUE(names.contains(QStringLiteral("delta lobby, note")));
    QAccessibleInterface* echo = list->child(int(grid.paintedIDs().indexOf(idOf(QStringLiteral("echo shadows")))));
    EXPECT_FALSE(echo->state().selected);
    // The press action works like a plain click: the three selected cards give way to this one.
    echo->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selectedTitles(), QStringList {"echo shadows"});
    EXPECT_TRUE(echo->state().selected);
}

// Tries each key in each place, five by five. Where keys do not reach the screen, the selection
// must stay exactly as it was.
TEST_F(InboxScreen, KeysActOnlyWhereTheScreenIsTheUsersPlaceOfTyping)
{
    captureFive();
    makeView();
    activate(*view);
    struct Where {
        const char* name;
        std::function<void()> arrange;
        // Whether the screen should act on keys in this place. If not, selectedAfter is ignored.
        bool reaches;
    };
    // Lives outside the loops because its case shows and activates it again for each key.
    QWidget other;
    const QList<Where> places {
        {"the grid has the focus", [&] { view->grid()->takeKeyboard(); }, true},
        {"the search field is edited", [&] { view->header()->searchField()->setFocus(); }, false},
        {"the composer is open", [&] { view->openComposer(); }, false},
        {"the detail sheet is open", [&] { view->setPreviewID(idOf(QStringLiteral("alpha dusk"))); }, false},
        {"another window is active", [&] { activate(other); }, false},
    };
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        QStringList selectedAfter; // from "charlie tones" selected
    };
    // Right goes one card on, from charlie to bravo. Up goes to delta even with Shift held, and
    // charlie does not stay selected. Control with Left does nothing, so charlie stays.
    const QList<Press> presses {
        {Qt::Key_Right, Qt::NoModifier, {"bravo grain"}},
        {Qt::Key_Up, Qt::ShiftModifier, {"delta lobby"}},
        {Qt::Key_Escape, Qt::NoModifier, {}},
        {Qt::Key_A, Qt::ControlModifier, {"echo shadows", "delta lobby", "charlie tones", "bravo grain", "alpha dusk"}},
        {Qt::Key_Left, Qt::ControlModifier, {"charlie tones"}},
    };
    for (const Where& where : places) {
        for (const Press& press : presses) {
            // Undoes the place arranged for the previous key: the screen becomes the active window
            // again and the composer and the preview close. Without this, a place that blocks keys
            // would spoil the cases after it.
            activate(*view);
            view->cancelComposer();
            view->setPreviewID(std::nullopt);
            view->setSelection(InboxSelection({idOf(QStringLiteral("charlie tones"))}));
            where.arrange();
            // Read after arrange(), so a change of selection made by the place itself is not
            // blamed on the key.
            const QStringList before = selectedTitles();
            // The key goes to whatever has the focus, as a typed one would. If nothing has it, the
            // view gets the key, so the case is still tried.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
            QTest::keyClick(target, Qt::Key(press.key), press.modifiers);
            const QStringList expected = where.reaches ? press.selectedAfter : before;
            EXPECT_EQ(selectedTitles(), expected) << where.name << " key " << press.key;
        }
    }
    view->cancelComposer();
    view->setPreviewID(std::nullopt);
}

TEST_F(InboxScreen, ReturnSpaceAndDeleteWithAndWithoutASelection)
{
    captureFive();
    makeView();
    activate(*view);
    view->grid()->takeKeyboard();
    QList<QUuid> opened;
    // The signal is recorded to show which item is asked for, and that Return without a selection
    // asks for none.
    QObject::connect(view.get(), &InboxView::detailRequested, [&](const QUuid& id) { opened.append(id); });

    QTest::keyClick(view->grid(), Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty()) << "Return with nothing selected opens nothing";
    QTest::keyClick(view->grid(), Qt::Key_Backspace);
    // Gives a removal queued by mistake the time to run, so that the count of five means
    // something.
    settle();
    EXPECT_EQ(model->items().size(), 5);

    view->setSelection(InboxSelection({idOf(QStringLiteral("bravo grain")), idOf(QStringLiteral("alpha dusk"))}));
    QTest::keyClick(view->grid(), Qt::Key_Space);
    // Earliest means first in the selection, not oldest in the Waiting Room: alpha is the older
    // note, yet bravo opens.
    EXPECT_EQ(opened, QList<QUuid> {idOf(QStringLiteral("bravo grain"))}) << "the earliest selected opens";
    EXPECT_EQ(view->previewID(), idOf(QStringLiteral("bravo grain")));
    // An open preview keeps keys from the screen, so it has to be cleared before Delete can act.
    view->setPreviewID(std::nullopt);

    view->setSelection(InboxSelection({idOf(QStringLiteral("bravo grain")), idOf(QStringLiteral("alpha dusk"))}));
    // Delete works with Shift held too. Both selected notes go, which leaves three of the five.
    QTest::keyClick(view->grid(), Qt::Key_Delete, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(visibleTitles(), (QStringList {"echo shadows", "delta lobby", "charlie tones"}));
    EXPECT_EQ(model->message(), QStringLiteral("Removed 2 from the Waiting Room"));
    EXPECT_TRUE(view->selection().isEmpty()) << "items that left the Waiting Room leave the selection";
}

TEST_F(InboxScreen, ActionsTakeOnlyTheSelectedItemsThatShow)
{
    captureFive();
    makeView();
    activate(*view);
    view->grid()->takeKeyboard();
    QTest::keyClick(view->grid(), Qt::Key_A, Qt::ControlModifier);
    // This counts what is selected, shown or not. The bar below counts just what shows, so it says
    // 1 after the search.
    EXPECT_EQ(view->selection().size(), 5);
    search(QStringLiteral("lobby"));
    ASSERT_EQ(visibleTitles(), QStringList {"delta lobby"});
    EXPECT_EQ(view->selectionBar()->count()->text(), QStringLiteral("1 selected"));

    // The keyboard is taken back in case the search moved the focus, since Backspace acts from the
    // grid.
    view->grid()->takeKeyboard();
    QTest::keyClick(view->grid(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(model->items().size(), 4) << "Delete removed only the item that shows";
    EXPECT_EQ(model->message(), QStringLiteral("Removed 1 from the Waiting Room"));

    // The four hidden items stay selected; filing takes none of them.
    view->setSearch(QString());
    // Delta is gone, so this selects the four notes left. The search for "grain" then leaves bravo
    // as the one that shows and moves.
    view->setSelection(InboxSelection(InboxItems::ids(view->visible())));
    search(QStringLiteral("grain"));
    view->chooseDestination(moodboard, false);
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Moved 1 reference to Moodboard"));
    EXPECT_EQ(elementsOf(moodboard).size(), 1);

    // A drag takes what shows as well.
    view->setSearch(QString());
    // Three notes remain and all are selected; the search leaves one of them in view, and the
    // payload must name that one alone.
    view->setSelection(InboxSelection(InboxItems::ids(view->visible())));
    search(QStringLiteral("charlie"));
    // The pointer taken from this variant points into it, so the variant has to outlive the checks
    // on the data.
    InboxDrag::Outgoing outgoing = view->dragPayload(idOf(QStringLiteral("charlie tones")));
    auto* data = std::get_if<std::unique_ptr<QMimeData>>(&outgoing);
    ASSERT_TRUE(data);
    EXPECT_EQ(InboxDrag::decode((*data)->data(QString::fromLatin1(InboxDrag::kType)))->itemIDs,
        QList<QUuid> {idOf(QStringLiteral("charlie tones"))});
}

// With an empty clipboard, the model's error and the text of the banner must be the same sentence.
TEST_F(InboxScreen, PastingNothingUsableSaysSo)
{
    captureFive();
    makeView();
    activate(*view);
    QGuiApplication::clipboard()->clear();
    // Paste is a key like the others, so it needs the active window and the focus in the grid.
    view->grid()->takeKeyboard();
    QTest::keyClick(view->grid(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model->error(), QStringLiteral("There is no supported content to save."));
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorBanner()->text()->text(), QStringLiteral("There is no supported content to save."));
}

// MARK: filing

TEST_F(InboxScreen, FilingMovesAndCopiesIntoTheBoardAndUndoRestores)
{
    captureFive();
    makeView();
    const QUuid alpha = idOf(QStringLiteral("alpha dusk"));
    const QUuid bravo = idOf(QStringLiteral("bravo grain"));
    view->setSelection(InboxSelection({alpha, bravo}));
    QList<bool> requested;
    QObject::connect(view.get(), &InboxView::destinationsRequested, [&](bool copy) { requested.append(copy); });
    // The button merely asks for a destination: it sends the signal and raises the flag. Nothing
    // is filed before chooseDestination().
    view->selectionBar()->moveButton()->click();
    EXPECT_EQ(requested, QList<bool> {false});
    EXPECT_TRUE(view->showDestinations());

    view->chooseDestination(moodboard, false);
    // The flag falls as soon as a board is chosen, before the filing itself has finished.
    EXPECT_FALSE(view->showDestinations());
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Moved 2 references to Moodboard"));
    EXPECT_EQ(idsOf(elementsOf(moodboard)).size(), 2);
    EXPECT_FALSE(idsOf(elementsOf(inbox)).contains(alpha));
    EXPECT_TRUE(view->messageBanner()->showBoardButton()->isVisibleTo(view.get()));
    // The click comes back through the callback the fixture gave the view, which adds the board to
    // shownBoards.
    view->messageBanner()->showBoardButton()->click();
    ASSERT_EQ(shownBoards.size(), 1);
    EXPECT_EQ(shownBoards.first().id, moodboard.id);

    view->messageBanner()->undoButton()->click();
    settle();
    EXPECT_TRUE(idsOf(elementsOf(inbox)).contains(alpha));
    // Both notes return with one undo, and the board is empty again for the count after the copy.
    EXPECT_TRUE(idsOf(elementsOf(inbox)).contains(bravo));
    EXPECT_TRUE(elementsOf(moodboard).isEmpty());

    view->setSelection(InboxSelection({idOf(QStringLiteral("charlie tones"))}));
    // The third entry asks for a copy. It is found by its position, so an entry added above it
    // would break this line.
    view->grid()->contextMenuFor(idOf(QStringLiteral("charlie tones")))->actions().at(2)->trigger();
    EXPECT_EQ(requested.last(), true);
    view->chooseDestination(moodboard, true);
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Copied 1 reference to Moodboard"));
    EXPECT_EQ(elementsOf(moodboard).size(), 1);
    // A copy takes nothing away: the board gains one and the Waiting Room keeps its five.
    EXPECT_EQ(model->items().size(), 5);
}

TEST_F(InboxScreen, ShowBoardStandsOnlyBesideItsOwnFilingsSuccess)
{
    captureFive();
    makeView();
    view->setSelection(InboxSelection({idOf(QStringLiteral("alpha dusk"))}));
    view->chooseDestination(moodboard, false);
    settle();
    // The starting point for the checks below: a finished filing remembers its board.
    ASSERT_EQ(view->lastDestination()->id, moodboard.id);

    // Another message replaces it: no "Show Board" beside it.
    view->setSelection(InboxSelection({idOf(QStringLiteral("bravo grain"))}));
    // The removal has no board of its own, so its message must also clear the one remembered from
    // the filing.
    view->removeSelected();
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Removed 1 from the Waiting Room"));
    EXPECT_FALSE(view->lastDestination());
    EXPECT_FALSE(view->messageBanner()->showBoardButton()->isVisibleTo(view.get()));

    // A filing that fails offers no board either.
    view->setSelection(InboxSelection({idOf(QStringLiteral("charlie tones"))}));
    // The Waiting Room is the source, so choosing it as the destination is the filing that fails
    // here.
    view->chooseDestination(inbox, false);
    settle();
    EXPECT_TRUE(model->error().has_value());
    EXPECT_FALSE(view->lastDestination());

    // Dismissing the message forgets the board.
    view->chooseDestination(archive, false);
    settle();
    // Charlie was still selected after the failed filing, so there was a note to move to the
    // archive.
    EXPECT_EQ(view->lastDestination()->id, archive.id);
    view->messageBanner()->dismissButton()->click();
    EXPECT_FALSE(model->message());
    EXPECT_FALSE(view->lastDestination());
}

TEST_F(InboxScreen, MoveToBoardFollowsPendingWorkAndTheLimit)
{
    captureFive();
    makeView();
    view->setSelection(InboxSelection({idOf(QStringLiteral("alpha dusk"))}));
    EXPECT_EQ(view->selectionBar()->count()->text(), QStringLiteral("1 selected"));
    EXPECT_TRUE(view->selectionBar()->moveButton()->isEnabled());
    // Work announced from outside turns both buttons off with no events run in between. Each begin
    // needs its end, or they would stay off.
    model->beginOutsideWork();
    EXPECT_FALSE(view->selectionBar()->moveButton()->isEnabled());
    EXPECT_FALSE(view->selectionBar()->removeButton()->isEnabled());
    model->endOutsideWork();
    EXPECT_TRUE(view->selectionBar()->removeButton()->isEnabled());
    view->setSelection({});
    // An empty selection hides the whole bar instead of showing a count of zero.
    EXPECT_FALSE(view->selectionBar()->isVisibleTo(view.get()));
}

// MARK: empty state, header and banners

TEST_F(InboxScreen, EmptyStateCountsEveryFilterAndClearsThemAll)
{
    // The view is made before any capture, so it starts in the truly empty state. That offers two
    // buttons, while a filtered empty list offers one.
    makeView();
    EXPECT_EQ(view->grid()->emptyTitle()->text(), QStringLiteral("Your Waiting Room is empty"));
    EXPECT_EQ(view->grid()->emptyButtons().size(), 2);
    captureFive();
    struct EmptyCase {
        const char* name;
        std::function<void()> arrange;
    };
    // Each case must leave the filters clear for the next; the five titles after the click prove
    // that it did. None of the notes is a font, matches "zulu" or has a suggestion.
    for (const EmptyCase& c : {
             EmptyCase {"a search", [&] { search(QStringLiteral("zulu")); }},
             EmptyCase {"a kind", [&] { view->setKind(QStringLiteral("font")); }},
             EmptyCase {"suggestions only", [&] { view->setOnlySuggestions(true); }},
         }) {
        c.arrange();
        ASSERT_TRUE(view->visible().isEmpty()) << c.name;
        EXPECT_EQ(view->grid()->emptyTitle()->text(), QStringLiteral("No matching references")) << c.name;
        ASSERT_EQ(view->grid()->emptyButtons().size(), 1) << c.name;
        EXPECT_EQ(view->grid()->emptyButtons().first()->text(), QStringLiteral("Clear Filters"));
        view->grid()->emptyButtons().first()->click();
        EXPECT_EQ(visibleTitles().size(), 5) << c.name;
        // Checked apart from the titles, because this filter is a flag of its own beside the
        // search and the kind.
        EXPECT_FALSE(view->onlySuggestions());
    }
}

TEST_F(InboxScreen, TheEmptyHintNamesATrayIconOnlyWhereThereIsOne)
{
    struct HintCase {
        bool filtered;
        bool trayIcon;
        const char* hint;
    };
    // The hint is worked out from two flags alone, so both tray cases can be tried in any session.
    // When filtered is true the tray makes no difference.
    for (const HintCase& c : {
             HintCase {false, true, "Drop references here or onto the menu bar icon."},
             HintCase {false, false, "Drop references here."},
             HintCase {true, true, "Try a different search or clear your filters."},
             HintCase {true, false, "Try a different search or clear your filters."},
         })
        EXPECT_EQ(InboxGrid::emptyHint(c.filtered, c.trayIcon), QString::fromUtf8(c.hint)) << c.filtered << c.trayIcon;

    // This session has no tray: the screen points to nothing that is not there.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // A session with a tray stops at the check above, because this line would then mention the
    // icon.
    makeView();
    EXPECT_EQ(view->grid()->emptyLine()->text(), QStringLiteral("Drop references here."));
}

TEST_F(InboxScreen, FilterSymbolAndResetFilters)
{
    captureFive();
    makeView();
    // The search stays set through all cases. "Nothing set" shows that a search alone neither
    // fills the symbol nor offers a reset.
    search(QStringLiteral("lobby"));
    struct SymbolCase {
        const char* name;
        QString kind;
        bool oldestFirst;
        bool onlySuggestions;
        // Not the same as offersReset: suggestions alone can be reset, yet they leave the symbol
        // unfilled.
        bool filled;
        bool offersReset;
    };
    for (const SymbolCase& c : {
             SymbolCase {"nothing set", {}, false, false, false, false},
             SymbolCase {"suggestions only", {}, false, true, false, true},
             SymbolCase {"a kind", QStringLiteral("palette"), false, false, true, true},
             SymbolCase {"oldest first", {}, true, false, true, true},
         }) {
        // All three are set in each pass, so nothing carries over from the case before.
        view->setKind(c.kind);
        view->setOldestFirst(c.oldestFirst);
        view->setOnlySuggestions(c.onlySuggestions);
        EXPECT_EQ(view->header()->filterSymbol().endsWith(QStringLiteral(".circle.fill")), c.filled) << c.name;
        // The filter wears a filter, not the magnifier beside the search
        // field: a person would click it to search.
        const QImage filter = SymbolIcons::pixmap(view->header()->filterSymbol(), Qt::black, 16, 1).toImage();
        // Drawn with the same colour and size as the filter, so a difference can only come from
        // the shape.
        const QImage glass = SymbolIcons::pixmap(QStringLiteral("magnifyingglass"), Qt::black, 16, 1).toImage();
        ASSERT_FALSE(filter.isNull()) << c.name;
        EXPECT_NE(filter, glass) << c.name;
        QMenu* menu = view->header()->filterMenu();
        QStringList entries;
        for (QAction* action : menu->actions())
            entries.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        EXPECT_EQ(entries.contains(QStringLiteral("Reset Filters")), c.offersReset) << c.name;
        if (c.offersReset) {
            // When offered, the reset is the last entry of the menu. It clears kind, order and
            // suggestions but leaves the search alone.
            menu->actions().last()->trigger();
            EXPECT_TRUE(view->kind().isEmpty());
            EXPECT_FALSE(view->oldestFirst());
            EXPECT_FALSE(view->onlySuggestions());
            EXPECT_EQ(view->search(), QStringLiteral("lobby")) << "the search stays";
        }
    }
    QStringList kinds;
    // The kinds sit in the submenu of the second entry, so its place in the menu matters here.
    for (QAction* action : view->header()->filterMenu()->actions().at(1)->menu()->actions())
        kinds.append(action->text());
    EXPECT_EQ(kinds, (QStringList {"All kinds", "Image", "Link", "Note", "Palette", "Video", "Font"}));
}

TEST_F(InboxScreen, BannersOfferTheirButtonsOnlyWhenTheyApply)
{
    captureFive();
    makeView();
    model->setError(QStringLiteral("Something went wrong"));
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view.get()));
    // A plain error offers no retry; that button is for filings that were interrupted, as set up
    // below.
    EXPECT_FALSE(view->errorBanner()->retryButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorBanner()->dismissButton()->accessibleName(), QStringLiteral("Dismiss Waiting Room error"));
    EXPECT_EQ(view->messageBanner()->dismissButton()->accessibleName(), QStringLiteral("Dismiss saved message"));
    view->errorBanner()->dismissButton()->click();
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(view->errorBanner()->isVisibleTo(view.get()));

    // An interrupted filing (its destination gone) waits to be resolved.
    struct Stop : std::runtime_error {
        // A type of its own, so the EXPECT_THROW below cannot be satisfied by another runtime
        // error.
        Stop() : std::runtime_error("stopped") {}
    };
    ReferenceTransferService::Options options;
    options.userDefaults = &defaults;
    options.clock = clock;
    options.afterWrite = [](const QString& step) {
        // Throwing at this step stops the filing midway and leaves a pending transfer in the
        // Waiting Room's store.
        if (step == QStringLiteral("journalPrepared"))
            throw Stop();
    };
    ReferenceTransferService service(*registry, options);
    const QUuid alpha = idOf(QStringLiteral("alpha dusk"));
    EXPECT_THROW(awaitResult(service.file({alpha}, inbox, moodboard, false)), Stop);
    auto waiting = registry->store(inbox.id);
    // Each transfer is a copy, so the change counts only once it is written back. A fresh id
    // belongs to no board, which keeps the transfer from being completed when the model starts.
    for (ReferenceTransfer transfer : waiting->transfers()) {
        if (transfer.isPending()) {
            transfer.destinationID = QUuid::createUuid();
            waiting->writeTransfer(transfer);
        }
    }
    // Starting the model is what makes it notice the transfer left behind; the count must be 1
    // before the buttons are checked.
    awaitResult(model->start());
    QCoreApplication::processEvents();
    ASSERT_EQ(model->pendingTransferCount(), 1);
    EXPECT_TRUE(view->errorBanner()->retryButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->errorBanner()->keepButton()->isEnabled());
    model->beginOutsideWork();
    // During outside work the buttons are disabled, and the end below must come before the click
    // on Keep, since a disabled button ignores clicks.
    EXPECT_FALSE(view->errorBanner()->retryButton()->isEnabled());
    EXPECT_FALSE(view->errorBanner()->keepButton()->isEnabled());
    model->endOutsideWork();

    view->errorBanner()->keepButton()->click();
    settle();
    // Keeping settles the transfer without filing: none is pending any more and alpha is still in
    // the Waiting Room.
    EXPECT_EQ(model->pendingTransferCount(), 0);
    EXPECT_TRUE(idsOf(elementsOf(inbox)).contains(alpha));
}

TEST_F(InboxScreen, AddMenuPastesImportsAndComposes)
{
    makeView();
    QStringList entries;
    for (QAction* action : view->header()->addMenu()->actions())
        entries.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    // The clicks below go by position: 0 pastes, 1 imports and 2 opens the composer. This check
    // also guards those numbers.
    EXPECT_EQ(entries, (QStringList {"Paste", "Import Files…", "Note or Link…", "—", "Export Waiting Room Copy…"}));

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted from the menu"));
    view->header()->addMenu()->actions().at(0)->trigger();
    // Settling before the import fixes the order, so the later picture is listed above the pasted
    // note.
    settle();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = workspace.path() + QStringLiteral("/imported.png");
    ASSERT_TRUE(picture.save(path));
    // Set before the trigger, because the fixture's chooseFiles hands over this list at once.
    filesToImport = {QUrl::fromLocalFile(path)};
    view->header()->addMenu()->actions().at(1)->trigger();
    settle();
    EXPECT_EQ(visibleTitles(), (QStringList {"imported.png", "pasted from the menu"}));
    view->header()->addMenu()->actions().at(2)->trigger();
    EXPECT_TRUE(view->showComposer());
    view->cancelComposer();
}

// MARK: composer

TEST_F(InboxScreen, ComposerSavesNotesLinksAndPalettesWithoutTouchingTheClipboard)
{
    makeView();
    // Set up front so that a composer which saved by way of the clipboard would be caught by the
    // comparison after the loop.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own clipboard"));
    struct ComposeCase {
        QString text;
        QString kind;
        // Zero means the text is no palette, and the check of the swatches is skipped.
        int swatches;
    };
    // Colours may be split by commas, spaces or line breaks, with or without "#", but three bare
    // letters stay a note while "#abc" is a colour. Spaces around a link are allowed, one inside
    // it makes a note, and so do 17 colours in a row.
    const QList<ComposeCase> cases {
        {QStringLiteral("#E07A5F, 3D405B\n81B29A"), QStringLiteral("palette"), 3},
        {QStringLiteral("  https://example.com/page  "), QStringLiteral("link"), 0},
        {QStringLiteral("https://exa mple.com"), QStringLiteral("note"), 0},
        {QStringLiteral("abc"), QStringLiteral("note"), 0},
        {QStringLiteral("#abc"), QStringLiteral("palette"), 1},
        {QStringList(17, QStringLiteral("112233")).join(u' '), QStringLiteral("note"), 0},
    };
    for (const ComposeCase& c : cases) {
        const qsizetype before = model->items().size();
        // Old text is planted so that the check for an empty editor fails if opening does not
        // clear it.
        view->setComposition(QStringLiteral("left from before"));
        view->openComposer();
        InboxComposerSheet& sheet = *view->composerSheet();
        EXPECT_TRUE(sheet.editor()->toPlainText().isEmpty()) << "the add menu opens an empty composer";
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        sheet.editor()->setPlainText(c.text);
        EXPECT_EQ(sheet.counter()->text(), InboxComposerRules::counterText(c.text));
        // The composer closes at once, but the item arrives through the queue, so the model is
        // read after settle() below.
        sheet.saveButton()->click();
        EXPECT_FALSE(view->showComposer());
        EXPECT_EQ(view->composition(), c.text) << "saving keeps the text";
        settle();
        ASSERT_EQ(model->items().size(), before + 1) << c.text.toStdString();
        // A new item stands last in the model, although the screen lists it first.
        const CanvasElement added = model->items().last();
        EXPECT_EQ(InboxItems::kindWord(added), c.kind) << c.text.toStdString();
        if (c.swatches) {
            EXPECT_EQ(added.kind.paletteData()->swatches.size(), c.swatches) << c.text.toStdString();
        }
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own clipboard"));

    view->openComposer();
    // 65537 is 65536 + 1 characters and too long to save. Cancel must still close the sheet.
    view->composerSheet()->editor()->setPlainText(QString(65537, u'a'));
    EXPECT_FALSE(view->composerSheet()->saveButton()->isEnabled());
    view->composerSheet()->cancelButton()->click();
    EXPECT_FALSE(view->showComposer());
}

} // namespace
} // namespace quorvel::testing
