/*
 * Checks the command table and the menu bar against a real workspace window and a shell that
 * records what it is asked to do. Commands are reached by two routes: by id through
 * QuorvelCommands, with a FocusedValues that says what is focused, and through the actions a
 * MenuBarController keeps, which are refreshed and then triggered. Both routes should agree on
 * enablement and act on the focused text field before the board. Steps within a test build on the
 * board, selection and clipboard left by earlier ones, so their order matters. Boards open and
 * focus moves through the event loop, hence the waits before state is read.
 */
#include "app_test_support.h"

#include "support/input_driver.h"
#include "ui/app/quorvel_undo_routing.h"
#include "ui/canvas/infinite_canvas_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using A = ActionId;

struct Situation {
    const char* name;
    enum Kind { NoWindow, NoWorkspace, WaitingRoom, Board } kind;
    int selected = 0;
};

// The commands whose enablement changes with the situation; everything
// else on the menu bar is enabled whenever it is present.
struct Expectation {
    A id;
    QKeySequence shortcut;
    // One flag for each situation, in the order in which the test goes through them. The table
    // fills them by position, so a new column has to be added to each row.
    bool noWindow, waitingRoom, board0, board1, board2;
};

TEST(MenuTable, ShortcutsAndEnablementFollowTheKeyWindow)
{
    WindowFixture fixture;
    const ProjectInfo project = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo board = fixture.createBoard(QStringLiteral("Mood"), project.id);
    RecordingShell shell;
    WorkspaceWindow& window = fixture.makeWindow(QUuid::createUuid(), &shell);
    fixture.store->refresh();

    // FindRelated is the one row that is on with a single card selected and off again with two.
    // Cut, Copy, Delete and FitSelection need at least one card.
    const Expectation table[] = {
        {A::NewBoard, QKeySequence(QStringLiteral("Ctrl+N")), false, true, true, true, true},
        {A::NewProject, QKeySequence(QStringLiteral("Ctrl+Shift+N")), false, true, true, true, true},
        {A::OpenBoard, QKeySequence(QStringLiteral("Ctrl+O")), false, true, true, true, true},
        {A::OpenWaitingRoom, QKeySequence(QStringLiteral("Ctrl+Shift+I")), true, true, true, true, true},
        {A::Quit, QKeySequence(QStringLiteral("Ctrl+Q")), true, true, true, true, true},
        {A::Undo, QKeySequence(QStringLiteral("Ctrl+Z")), false, true, true, true, true},
        {A::Redo, QKeySequence(QStringLiteral("Ctrl+Shift+Z")), false, true, true, true, true},
        {A::Cut, QKeySequence(QStringLiteral("Ctrl+X")), false, false, false, true, true},
        {A::Copy, QKeySequence(QStringLiteral("Ctrl+C")), false, false, false, true, true},
        {A::Paste, QKeySequence(QStringLiteral("Ctrl+V")), false, false, true, true, true},
        {A::Delete, QKeySequence(QStringLiteral("Del")), false, false, false, true, true},
        {A::SelectAll, QKeySequence(QStringLiteral("Ctrl+A")), false, false, true, true, true},
        {A::Duplicate, QKeySequence(QStringLiteral("Ctrl+D")), false, false, true, true, true},
        {A::FindReferences, QKeySequence(QStringLiteral("Ctrl+F")), true, true, true, true, true},
        {A::FindInProject, QKeySequence(QStringLiteral("Ctrl+Shift+F")), true, true, true, true, true},
        {A::FindRelated, QKeySequence(QStringLiteral("Ctrl+Shift+R")), false, false, false, true, false},
        {A::FindBoard, QKeySequence(QStringLiteral("Ctrl+Alt+F")), true, true, true, true, true},
        {A::ToggleMetadata, QKeySequence(QStringLiteral("Ctrl+I")), false, false, true, true, true},
        {A::ZoomIn, QKeySequence(QStringLiteral("Ctrl++")), false, false, true, true, true},
        {A::ZoomOut, QKeySequence(QStringLiteral("Ctrl+-")), false, false, true, true, true},
        {A::ActualSize, QKeySequence(QStringLiteral("Ctrl+0")), false, false, true, true, true},
        {A::FitAllContent, QKeySequence(QStringLiteral("Ctrl+Shift+1")), false, false, true, true, true},
        {A::FitSelection, QKeySequence(QStringLiteral("Ctrl+Shift+2")), false, false, false, true, true},
        {A::AddAnnotation, QKeySequence(), false, false, true, true, true},
        {A::KeyboardShortcuts, QKeySequence(), true, true, true, true, true},
        {A::About, QKeySequence(), true, true, true, true, true},
    };

    const QuorvelCommands& actions = QuorvelCommands::instance();
    // The column is passed as a pointer to member, so one loop serves each situation. The nested
    // traces name the situation and the command when a row fails.
    const auto check = [&](const char* situation, const FocusedValues& values, bool Expectation::*column) {
        SCOPED_TRACE(situation);
        for (const Expectation& row : table) {
            SCOPED_TRACE(actions.spec(row.id).title.toStdString());
            const QList<QKeySequence> shortcuts = actions.spec(row.id).shortcuts;
            // Only the first shortcut is compared. A command without one counts as an empty
            // sequence, as in the AddAnnotation row.
            EXPECT_EQ(shortcuts.isEmpty() ? QKeySequence() : shortcuts.first(), row.shortcut);
            EXPECT_EQ(actions.isEnabled(row.id, values, shell), row.*column);
        }
        // The items of subsystems not built yet are not offered at all.
        for (A absent : {A::ShowWelcome, A::GettingStarted, A::AddSampleBoard, A::ResetTips,
                         A::QuickCapture, A::CheckForUpdates})
            EXPECT_FALSE(actions.isPresent(absent, values, shell));
    };

    // Default values stand for no key window. Commands that need a window must be off, while a few
    // such as Quit stay on.
    check("no window", FocusedValues {}, &Expectation::noWindow);

    window.openInbox();
    processEventsUntil([&] { return window.showsInbox(); });
    check("waiting room shown", window.focusedValues(), &Expectation::waitingRoom);

    window.open(board, true);
    // Both conditions are needed: the document has to exist and the waiting room has to be gone
    // before the board columns apply.
    processEventsUntil([&] { return window.document() && !window.showsInbox(); });
    check("board, nothing selected", window.focusedValues(), &Expectation::board0);

    CanvasDocument& document = *window.document();
    const QUuid first = document.add(CanvasElementKind::note(QStringLiteral("one")));
    // The selection is set explicitly after each add, so the column being checked does not depend
    // on what add() selects.
    document.setSelection({first});
    check("board, one selected", window.focusedValues(), &Expectation::board1);
    const QUuid second = document.add(CanvasElementKind::note(QStringLiteral("two")));
    document.setSelection({first, second});
    check("board, two selected", window.focusedValues(), &Expectation::board2);

    // The window's menu bar carries the same shortcuts and enablement.
    QAction* fitSelection = window.menus()->action(A::FitSelection);
    ASSERT_TRUE(fitSelection);
    EXPECT_TRUE(fitSelection->isEnabled());
    // There is no refresh() and no turn of the event loop between this change and the next check,
    // so the action has to follow the selection directly.
    document.setSelection({});
    EXPECT_FALSE(fitSelection->isEnabled()) << "follows the selection without opening the menu";

    // Two separate conditions: configured makes the item appear, and canCheck then enables it.
    // With neither set it was counted among the absent items above.
    shell.configured = true;
    EXPECT_TRUE(actions.isPresent(A::CheckForUpdates, window.focusedValues(), shell));
    EXPECT_FALSE(actions.isEnabled(A::CheckForUpdates, window.focusedValues(), shell));
    shell.canCheck = true;
    EXPECT_TRUE(actions.isEnabled(A::CheckForUpdates, window.focusedValues(), shell));
}

// The Edit menu's Cut, Copy, Paste and Delete do what their keys do: on the
// focused text field, else on the board's selection.
TEST(MenuTable, EditMenuClipboardItemsActLikeTheirKeys)
{
    WindowFixture fixture;
    const BoardInfo board = fixture.createBoard(QStringLiteral("Clip"), std::nullopt);
    RecordingShell shell;
    WorkspaceWindow& window = fixture.makeWindow(QUuid::createUuid(), &shell);
    fixture.store->refresh();
    window.resize(1100, 760);
    window.open(board, true);
    ASSERT_TRUE(processEventsUntil([&] { return window.document() != nullptr && !window.showsInbox(); }));
    ASSERT_TRUE(showActive(&window));
    // Checked again once the window is up, because the reference taken next must be to the
    // document that is open from here on.
    ASSERT_TRUE(processEventsUntil([&] { return window.document() != nullptr && !window.showsInbox(); }));
    CanvasDocument& document = *window.document();
    MenuBarController& menus = *window.menus();
    QAction* cut = menus.action(A::Cut);
    QAction* copy = menus.action(A::Copy);
    QAction* paste = menus.action(A::Paste);
    QAction* remove = menus.action(A::Delete);
    ASSERT_TRUE(cut && copy && paste && remove);

    // In the Edit menu, after Undo and Redo, showing their keys.
    QMenu* edit = nullptr;
    // The title is matched with its ampersand, which is part of the action's text and marks the
    // mnemonic.
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text() == u"&Edit")
            edit = menu->menu();
    }
    ASSERT_TRUE(edit);
    QStringList titles;
    // Separators become "-", so grouping and order are compared in one list. Only the first eight
    // entries are pinned; later items may change freely.
    for (QAction* item : edit->actions())
        titles.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles.mid(0, 8), (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("-"),
                                             QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                                             QStringLiteral("Delete"), QStringLiteral("Select All")}));
    EXPECT_EQ(copy->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    // The keys stay with the focused field or the canvas.
    EXPECT_EQ(copy->shortcutContext(), Qt::WidgetShortcut);

    // Gives null once the card has left the board. The callers here use the result as a yes or no.
    const auto find = [&](const QUuid& id) -> const CanvasElement* {
        for (const CanvasElement& element : document.elements()) {
            if (element.id == id)
                return &element;
        }
        return nullptr;
    };
    // Polls until the expected text is there, since the clipboard may be filled a little after the
    // command returns.
    const auto waitClipboard = [](const QString& text) {
        return processEventsUntil([&] { return QGuiApplication::clipboard()->text() == text; });
    };
    // As the menu does when it opens: enablement read afresh, then the item.
    const auto choose = [&](QAction* item) {
        menus.refresh();
        // A failed ASSERT leaves only this lambda. The item is then not triggered, but the test
        // goes on to its next step.
        ASSERT_TRUE(item->isEnabled()) << item->text().toStdString();
        item->trigger();
    };
    // The flags come in the order Cut, Copy, Paste, Delete, which is how the lists below are to be
    // read.
    const auto enabled = [&] {
        menus.refresh();
        return std::vector<bool>{cut->isEnabled(), copy->isEnabled(), paste->isEnabled(), remove->isEnabled()};
    };

    // The board, with the keyboard: nothing selected, only Paste.
    InfiniteCanvasView* canvas = nullptr;
    // The predicate also stores the canvas it finds, so the pointer is set by the time the wait
    // succeeds.
    ASSERT_TRUE(processEventsUntil([&] { return (canvas = window.findChild<InfiniteCanvasView*>()) && canvas->isVisible(); }));
    canvas->setFocus();
    // Any focused widget that is not a text editor will do, since that is what sends the clipboard
    // items to the board.
    ASSERT_TRUE(processEventsUntil([&] {
        return QApplication::focusWidget() && !QuorvelUndoRouting::isTextEditor(QApplication::focusWidget());
    }));
    const QUuid first = document.add(CanvasElementKind::note(QStringLiteral("first note")));
    document.setSelection({});
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, false}));
    document.setSelection({first});
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));

    const QUuid second = document.add(CanvasElementKind::note(QStringLiteral("second note")));
    document.setSelection({first});
    // A known text is put on the clipboard first, so the match after Copy proves that Copy wrote
    // it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    choose(copy);
    ASSERT_TRUE(waitClipboard(QStringLiteral("first note")));
    document.setSelection({second});
    choose(cut);
    ASSERT_TRUE(waitClipboard(QStringLiteral("second note")));
    EXPECT_FALSE(find(second)) << "cut takes the card off the board";
    document.setSelection({first});
    // Delete must leave the clipboard alone. The paste that follows brings back "second note", the
    // card cut before, and not the one deleted here.
    choose(remove);
    EXPECT_TRUE(document.elements().isEmpty());
    choose(paste);
    ASSERT_TRUE(processEventsUntil([&] { return document.elements().size() == 1; }));
    EXPECT_EQ(*document.elements().first().kind.noteText(), QStringLiteral("second note"));

    // A text field with the keyboard: its text, whatever the board holds.
    const QUuid kept = document.add(CanvasElementKind::note(QStringLiteral("kept")));
    document.setSelection({kept});
    auto* field = new QLineEdit(&window);
    field->setText(QStringLiteral("hello world"));
    field->show();
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    // Selects "hello". Copy takes it, Cut leaves " world", and Paste at the end gives "
    // worldhello".
    field->setSelection(0, 5);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
    choose(copy);
    ASSERT_TRUE(waitClipboard(QStringLiteral("hello")));
    choose(cut);
    EXPECT_EQ(field->text(), QStringLiteral(" world"));
    field->setCursorPosition(field->text().size());
    choose(paste);
    EXPECT_EQ(field->text(), QStringLiteral(" worldhello"));
    // Six characters cover the leading space and "world", so Delete leaves the pasted "hello".
    field->setSelection(0, 6);
    choose(remove);
    EXPECT_EQ(field->text(), QStringLiteral("hello"));
    EXPECT_TRUE(find(kept)) << "the board's selection was left alone";
    // The card on the board is still selected, yet Cut, Copy and Delete go off: the focused field
    // alone decides.
    field->deselect();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, false})) << "no text selected";

    // A read-only text offers only Copy.
    auto* reading = new QPlainTextEdit(QStringLiteral("read only"), &window);
    reading->setReadOnly(true);
    reading->show();
    reading->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == reading; }));
    // With the whole text selected, Copy is on. Cut, Paste and Delete would change the text and
    // stay off, even though the clipboard has something to paste.
    reading->selectAll();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false}));
    choose(copy);
    EXPECT_TRUE(waitClipboard(QStringLiteral("read only")));

    // A dialog of the window that goes away hands the focus back while
    // its widgets are being taken down; the menus read their state then.
    auto* dialog = new QDialog(&window);
    auto* inside = new QLineEdit(dialog);
    ASSERT_TRUE(showActive(dialog));
    inside->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == inside; }));
    // Deleted while one of its fields has the keyboard, so the focus changes in the middle of the
    // teardown.
    delete dialog;
    QApplication::processEvents();
    // The list has four entries by construction. The point is that refresh() gets through reading
    // the focus after the dialog has gone.
    EXPECT_EQ(enabled().size(), 4u) << "read with the focus handed back";
}

TEST(MenuTable, OpenWaitingRoomWithoutAStoreDoesNothing)
{
    RecordingShell shell;
    // Default values carry no store, yet the command counts as enabled and run() reports it as
    // handled. That nothing happened shows only in the shell's empty list.
    FocusedValues values;
    EXPECT_TRUE(QuorvelCommands::instance().isEnabled(A::OpenWaitingRoom, values, shell));
    EXPECT_TRUE(QuorvelCommands::instance().run(A::OpenWaitingRoom, values, shell));
    EXPECT_TRUE(shell.opened.isEmpty()) << "does nothing without a store";
}

TEST(MenuTable, MenuCommandsActOnTheWindow)
{
    WindowFixture fixture;
    const BoardInfo board = fixture.createBoard(QStringLiteral("Zoom"), std::nullopt);
    RecordingShell shell;
    WorkspaceWindow& window = fixture.makeWindow(QUuid::createUuid(), &shell);
    fixture.store->refresh();
    window.open(board, true);
    processEventsUntil([&] { return window.document() != nullptr; });
    CanvasDocument& document = *window.document();
    // The document is given a viewport size by hand, so the zoom commands do not depend on a
    // layout of the window.
    document.setViewportSize(QSizeF(800, 600));
    const QuorvelCommands& actions = QuorvelCommands::instance();

    // The values are asked for afresh at each command, so that each one sees the selection and
    // focus as they are at that moment.
    actions.run(A::ZoomIn, window.focusedValues(), shell);
    EXPECT_GT(document.camera().zoom, 1.0);
    actions.run(A::ActualSize, window.focusedValues(), shell);
    EXPECT_DOUBLE_EQ(document.camera().zoom, 1.0);

    document.add(CanvasElementKind::note(QStringLiteral("a")));
    document.add(CanvasElementKind::note(QStringLiteral("b")));
    document.setSelection({});
    actions.run(A::SelectAll, window.focusedValues(), shell);
    EXPECT_EQ(document.selection().size(), 2);

    // Select All with a text field focused selects its text instead.
    QLineEdit field(&window);
    field.setText(QStringLiteral("words"));
    // A copy with only the focus widget replaced. It stands for a focused field without moving the
    // real keyboard focus.
    FocusedValues values = window.focusedValues();
    values.focusWidget = &field;
    // Emptied first, so a Select All that went to the board instead would show up as a selection
    // there.
    document.setSelection({});
    actions.run(A::SelectAll, values, shell);
    EXPECT_EQ(field.selectedText(), QStringLiteral("words"));
    EXPECT_TRUE(document.selection().isEmpty());

    // Toggle Metadata does nothing while an editable text field has focus.
    actions.run(A::ToggleMetadata, values, shell);
    EXPECT_FALSE(window.inspectorVisible());
    actions.run(A::ToggleMetadata, window.focusedValues(), shell);
    EXPECT_TRUE(window.inspectorVisible());

    // New Board in a window asks for the name in that window.
    actions.run(A::NewBoard, window.focusedValues(), shell);
    ASSERT_TRUE(window.textPrompt());
    EXPECT_EQ(window.textPrompt()->title, QStringLiteral("New Board"));
    EXPECT_EQ(window.textPrompt()->value, QStringLiteral("Untitled Board"));
    EXPECT_TRUE(shell.opened.isEmpty());

    // Quitting is passed on to the shell, which here only counts the request, so the test process
    // carries on.
    actions.run(A::Quit, window.focusedValues(), shell);
    EXPECT_EQ(shell.quits, 1);
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// A shell whose capture shortcut has no tray icon to live in.
class TraylessShell : public RecordingShell {
public:
    bool offersCaptureShortcut() const override { return offers; }
    bool captureShortcutOn() const override { return on; }
    // Flips the state that captureShortcutOn() reports, so a menu that reads it after the toggle
    // finds the new value. The count would show a toggle that ran twice.
    void toggleCaptureShortcut() override
    {
        ++toggles;
        on = !on;
    }

    // Decides whether the window's menu shows the item at all, while the next field gives its
    // check mark. The test starts with the item offered and the shortcut off.
    bool offers = true;
    bool on = false;
    int toggles = 0;
};

TEST(CaptureShortcutCommand, WithoutATrayTheWindowsMenuTurnsTheShortcutOnAndShowsItsState)
{
    TraylessShell shell;
    QMenuBar bar;
    // The controller works on a bare menu bar with no window behind it. The provider's empty
    // values are enough because this item depends on the shell.
    MenuBarController menus(&bar, [] { return FocusedValues {}; }, shell);
    QAction* item = menus.action(ActionId::CaptureShortcut);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), QStringLiteral("Capture Shortcut: Ctrl+Alt+Space"));
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());

    // A checkable action flips its own mark when triggered, so the mark alone proves little. The
    // toggle count shows that the shell was asked exactly once.
    item->trigger();
    EXPECT_EQ(shell.toggles, 1);
    EXPECT_TRUE(item->isChecked()) << "the check follows the shortcut after the toggle";

    // Changing the shell's answer tells the menu nothing. The item disappears at the refresh()
    // that reads it again.
    shell.offers = false; // a tray icon appeared: its own menu carries the item
    menus.refresh();
    EXPECT_FALSE(item->isVisible());
}

} // namespace
} // namespace quorvel::testing
