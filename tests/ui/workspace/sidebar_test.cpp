/*
 * Tests the workspace sidebar from outside, as a widget on screen. Data goes in through
 * setInputs() and a few setters; results are read from labels found by object name, from signals,
 * from menu entries and from a log of callbacks. The fixture connects the sidebar's actions to
 * that log, where opening a board leaves "open Moodboard", so a test sees which actions ran and in
 * what order. Tests often let pending events run between a change and the check. One test at the
 * end looks at the arguments of the file manager call without a sidebar.
 */
#include "support/test_support.h"

#include "platform/uuid_text.h"
#include "ui/workspace/file_manager_reveal.h"
#include "ui/workspace/sidebar_button.h"
#include "ui/controls/symbol_icons.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The path is made from the title, /w/Moodboard.quorvel for example, and no file is created. The
// last value is false for an ordinary board; a test below sets it for the Waiting Room.
BoardInfo board(const QString& title, const QUuid& project)
{
    return BoardInfo{makeUuid(), title, QStringLiteral("/w/") + title + QStringLiteral(".quorvel"), project, false};
}

// The project gets its id first, so its boards can refer back to it.
ProjectInfo project(const QString& name, const QStringList& boards)
{
    ProjectInfo info{makeUuid(), name, QStringLiteral("/w/") + name, {}};
    for (const QString& title : boards)
        info.boards.append(board(title, info.id));
    return info;
}

// Sends the event straight to the widget, aimed at its centre, so it arrives even when the widget
// is covered or scrolled out of sight.
void press(QWidget* widget, QEvent::Type type = QEvent::MouseButtonPress)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt's button state tells what is still held after the event, so a release has the left button
    // as its cause but none held down.
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The full click, needed for board rows, which act on the release.
void click(QWidget* widget)
{
    press(widget, QEvent::MouseButtonPress);
    press(widget, QEvent::MouseButtonRelease);
}

// Follows Qt's own order: press, release, double click, release. The second press arrives as the
// double click event, so a widget has handled one whole click before it learns of the second.
void doubleClick(QWidget* widget)
{
    click(widget);
    press(widget, QEvent::MouseButtonDblClick);
    press(widget, QEvent::MouseButtonRelease);
}

// A separator has no title to compare, so it stands as a dash, and one list checks both the
// entries and their grouping.
QStringList titles(const QList<SidebarMenuEntry>& entries)
{
    QStringList result;
    for (const SidebarMenuEntry& entry : entries)
        result.append(entry.kind == SidebarMenuEntry::Kind::Separator ? QStringLiteral("—") : entry.title);
    return result;
}

// A test starts with two projects, three boards in all, no project expanded and seven items in the
// inbox. To change the data it edits its own inputs and passes the whole struct to setInputs()
// again.
class Sidebar : public ::testing::Test {
protected:
    void SetUp() override
    {
        studio = project(QStringLiteral("Studio"), {QStringLiteral("Moodboard"), QStringLiteral("Palette study")});
        archive = project(QStringLiteral("archive"), {QStringLiteral("Old refs")});
        actions.onOpenInbox = [this] { calls.append(QStringLiteral("openInbox")); };
        actions.onResolveDuplicate = [this] { calls.append(QStringLiteral("resolve")); };
        actions.onOpenBoard = [this](const BoardInfo& b) { calls.append(QStringLiteral("open ") + b.title); };
        actions.onOpenBoardInNewWindow = [this](const BoardInfo& b) { calls.append(QStringLiteral("newWindow ") + b.title); };
        actions.onCreateBoard = [this](const QUuid& p) { calls.append(QStringLiteral("createBoard ") + uuidText(p)); };
        actions.onCreateProject = [this] { calls.append(QStringLiteral("createProject")); };
        actions.onRenameBoard = [this](const BoardInfo& b) { calls.append(QStringLiteral("renameBoard ") + b.title); };
        actions.onMoveBoard = [this](const BoardInfo& b, const QUuid& p) { calls.append(QStringLiteral("move ") + b.title + u' ' + uuidText(p)); };
        actions.onRenameProject = [this](const ProjectInfo& p) { calls.append(QStringLiteral("renameProject ") + p.name); };
        actions.onDeleteBoard = [this](const BoardInfo& b) { calls.append(QStringLiteral("deleteBoard ") + b.title); };
        actions.onRevealProject = [this](const ProjectInfo& p) { calls.append(QStringLiteral("reveal ") + p.name); };
        // Returning true says that the drop was taken; the drop tests expect the same answer from
        // the sidebar.
        actions.captureIntoInbox = [this](const QMimeData&) { calls.append(QStringLiteral("capture")); return true; };
        actions.fileInboxItems = [this](const QMimeData&, const BoardInfo& b) { calls.append(QStringLiteral("file ") + b.title); return true; };
        // The sidebar gets its actions at construction, so they are filled in before this line.
        sidebar = std::make_unique<WorkspaceSidebar>(actions, QStringLiteral("1.2"), QStringLiteral("45"));
        inputs.workspaceURL = QStringLiteral("/w");
        inputs.projects = {studio, archive};
        inputs.inboxItemCount = 7;
        sidebar->setInputs(inputs);
        sidebar->show();
    }

    // isVisibleTo() asks whether a label would show if the sidebar did. Labels in hidden parts
    // drop out, and the answer does not depend on the sidebar being on screen.
    QStringList visibleTexts(const QString& objectName) const
    {
        QStringList texts;
        for (QLabel* label : sidebar->findChildren<QLabel*>(objectName)) {
            if (label->isVisibleTo(sidebar.get()))
                texts.append(label->text());
        }
        return texts;
    }

    // Gives the first visible match, or null. Rows share names such as sidebar.board.title, so
    // this suits a name that occurs once or a case where the first one will do.
    QWidget* find(const QString& objectName) const
    {
        for (QWidget* widget : sidebar->findChildren<QWidget*>(objectName)) {
            if (widget->isVisibleTo(sidebar.get()))
                return widget;
        }
        return nullptr;
    }

    // Finds rows and buttons by what a screen reader would say. A project row includes its count,
    // so "Studio" alone does not find it but "Studio, 2 boards" does.
    QWidget* byAccessibleName(const QString& name) const
    {
        for (QWidget* widget : sidebar->findChildren<QWidget*>()) {
            if (widget->accessibleName() == name && widget->isVisibleTo(sidebar.get()))
                return widget;
        }
        return nullptr;
    }

    // Runs the pending events, so work put off until the event loop is done before a test looks.
    void rerender() { QApplication::processEvents(); }

    ProjectInfo studio;
    ProjectInfo archive;
    WorkspaceSidebarActions actions;
    WorkspaceSidebarInputs inputs;
    // Kept in the order of the calls; tests clear it between steps to compare just what the next
    // step adds.
    QStringList calls;
    // Declared last and so destroyed first, while the log its callbacks write to still exists.
    std::unique_ptr<WorkspaceSidebar> sidebar;
};

TEST_F(Sidebar, ShowsTheWaitingRoomProjectsAndVersion)
{
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.inbox.count")), QStringList{QStringLiteral("7")});
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.name")), (QStringList{QStringLiteral("Studio"), QStringLiteral("archive")}));
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.count")), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_TRUE(byAccessibleName(QStringLiteral("Studio, 2 boards")));
    EXPECT_TRUE(byAccessibleName(QStringLiteral("archive, 1 boards")));
    EXPECT_TRUE(visibleTexts(QStringLiteral("sidebar.board.title")).isEmpty()); // all collapsed
    EXPECT_EQ(sidebar->findChild<QLabel*>(QStringLiteral("sidebar.version"))->text(), QStringLiteral("Quorvel 1.2 (build 45)"));
    // With no build given, the part in brackets drops out.
    EXPECT_EQ(WorkspaceSidebar(actions, QStringLiteral("development"), std::nullopt).versionText(), QStringLiteral("Quorvel development"));

    EXPECT_EQ(byAccessibleName(QStringLiteral("Create Project"))->toolTip(), QStringLiteral("Create Project"));
    EXPECT_EQ(byAccessibleName(QStringLiteral("New Board in Studio"))->toolTip(), QStringLiteral("New Board in Studio"));
    // A press is enough for this button and for the inbox row, whereas a board row waits for the
    // release.
    press(byAccessibleName(QStringLiteral("Create Project")));
    press(find(QStringLiteral("sidebar.inbox")));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("createProject"), QStringLiteral("openInbox")}));

    // Symbol names are plain strings the compiler can't check, so a misspelt or removed one shows
    // up here.
    for (const char* symbol : {"tray.fill", "folder", "plus", "ellipsis", "chevron.right", "trash", "xmark.circle.fill"})
        EXPECT_TRUE(SymbolIcons::exists(QString::fromLatin1(symbol))) << symbol;
}

// Rows rebuilt while the sidebar is on screen are shown at once: the frame
// drawn before the next event would otherwise show the list empty.
TEST_F(Sidebar, RowsRebuiltOnScreenAreShownInTheSameFrame)
{
    // The rebuild has to happen in a sidebar that is already on screen; before that, new rows
    // would simply appear together with it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    inputs.inboxItemCount = 8;
    sidebar->setInputs(inputs);
    // No event has been processed since the rebuild.
    QWidget* inbox = find(QStringLiteral("sidebar.inbox"));
    ASSERT_TRUE(inbox);
    // Qt keeps a child that is added to a visible parent hidden until it is shown itself, which is
    // the state this check would catch.
    EXPECT_TRUE(inbox->isVisible());
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.inbox.count")), QStringList{QStringLiteral("8")});
    int shownProjects = 0;
    for (QWidget* row : sidebar->findChildren<QWidget*>(QStringLiteral("sidebar.project.header")))
        shownProjects += row->isVisible() ? 1 : 0;
    EXPECT_EQ(shownProjects, 2);
}

// Takes one sidebar through its states: no projects, a conflict, an error and no library. Each
// step edits the inputs the step before left, so their order matters.
TEST_F(Sidebar, EmptyErrorAndUnavailableStates)
{
    inputs.projects.clear();
    sidebar->setInputs(inputs);
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.empty")), QStringList{QStringLiteral("Create a project to organize your boards")});
    EXPECT_TRUE(find(QStringLiteral("sidebar.inbox")));
    EXPECT_TRUE(find(QStringLiteral("sidebar.projectsHeader")));

    // A conflict without a message shows nothing of it.
    inputs.duplicateConflict = DuplicateConflict{makeUuid(), DuplicateConflict::Kind::Board, QStringLiteral("/w/A/Refs.quorvel"),
        QStringLiteral("/w/B/Refs copy.quorvel")};
    sidebar->setInputs(inputs);
    rerender();
    EXPECT_FALSE(find(QStringLiteral("sidebar.error")));

    inputs.errorMessage = QStringLiteral("Two boards have the same identity. Choose which copy to import.");
    sidebar->setInputs(inputs);
    rerender();
    EXPECT_TRUE(find(QStringLiteral("sidebar.error")));
    EXPECT_FALSE(find(QStringLiteral("sidebar.inbox")));
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.error.message")), QStringList{*inputs.errorMessage});
    // Shows just the file names of the two paths: the first path is the copy to keep, the second
    // the one to import.
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.error.conflict")), QStringList{QStringLiteral("Keep: Refs.quorvel\nImport copy: Refs copy.quorvel")});
    auto* importCopy = qobject_cast<QPushButton*>(find(QStringLiteral("sidebar.error.importCopy")));
    ASSERT_TRUE(importCopy);
    EXPECT_EQ(importCopy->text(), QStringLiteral("Import Copy…"));
    // The button's action hangs on pressed(), not on clicked(), so that is the signal to emit.
    Q_EMIT importCopy->pressed();
    EXPECT_EQ(calls, QStringList{QStringLiteral("resolve")});

    // The message stays but the conflict is gone, so there is no copy left to import and the
    // button has to go.
    inputs.duplicateConflict.reset();
    sidebar->setInputs(inputs);
    rerender();
    EXPECT_FALSE(find(QStringLiteral("sidebar.error.importCopy")));

    inputs.errorMessage.reset();
    // An empty workspace path, with no error left to show in its place, means that there is no
    // library; the inbox goes too.
    inputs.workspaceURL.clear();
    sidebar->setInputs(inputs);
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.unavailable")), QStringList{QStringLiteral("Your project library is unavailable.")});
    EXPECT_FALSE(find(QStringLiteral("sidebar.inbox")));
}

TEST_F(Sidebar, FilterMatchesProjectsAndBoardsWithoutChangingExpansion)
{
    // Spaces and a line break are no search, so both projects still match, yet the field is not
    // empty and can be cleared.
    sidebar->setSearchText(QStringLiteral("  \n"));
    EXPECT_FALSE(sidebar->isSearching());
    EXPECT_EQ(sidebar->matchingProjects().size(), 2);
    EXPECT_TRUE(byAccessibleName(QStringLiteral("Clear filter")));

    // Case does not matter. Moodboard is filtered out of Studio, but the count beside the name
    // still gives the project's 2 boards, not the 1 match.
    sidebar->setSearchText(QStringLiteral("PALETTE"));
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.name")), QStringList{QStringLiteral("Studio")});
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.board.title")), QStringList{QStringLiteral("Palette study")});
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.count")), QStringList{QStringLiteral("2")});
    // Studio is open for the search alone. Its stored expansion is untouched, which is why the
    // tree is collapsed again once the filter is cleared.
    EXPECT_TRUE(sidebar->expandedProjects().isEmpty());

    // A project that passes by its name alone is open, with no boards.
    sidebar->setSearchText(QStringLiteral("ARCH"));
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.name")), QStringList{QStringLiteral("archive")});
    EXPECT_TRUE(visibleTexts(QStringLiteral("sidebar.board.title")).isEmpty());
    EXPECT_TRUE(find(QStringLiteral("symbol:chevron.down")));

    // Accents count.
    EXPECT_FALSE(WorkspaceSidebar::textContains(QStringLiteral("Cafe"), QStringLiteral("café")));
    // The accent is a separate combining character after the E here, and the two spellings still
    // match.
    EXPECT_TRUE(WorkspaceSidebar::textContains(QStringLiteral("CAFE\u0301"), QStringLiteral("café")));

    sidebar->setSearchText(QStringLiteral("zzz"));
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.empty")), QStringList{QStringLiteral("No projects or boards match")});
    EXPECT_TRUE(find(QStringLiteral("sidebar.inbox")));

    // Starts with a text the signal does not bring, so an empty announcement can be told from none
    // at all.
    QString announced = QStringLiteral("unset");
    QObject::connect(sidebar.get(), &WorkspaceSidebar::searchTextChanged, [&](const QString& text) { announced = text; });
    Q_EMIT qobject_cast<QToolButton*>(byAccessibleName(QStringLiteral("Clear filter")))->pressed();
    EXPECT_EQ(announced, QString());
    rerender();
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.project.name")).size(), 2);
    EXPECT_TRUE(visibleTexts(QStringLiteral("sidebar.board.title")).isEmpty());
}

TEST_F(Sidebar, ReturnInTheFilterOpensTheHighlightedMatch)
{
    auto* field = sidebar->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // Typing goes through the field itself and not the setter. Both Moodboard and Old refs contain
    // an "o", so two boards match and just one may be marked.
    QTest::keyClicks(field, QStringLiteral("o"));
    rerender();
    // "Moodboard" is the first board listed for "o"; it is the one marked.
    ASSERT_TRUE(sidebar->highlightedMatch());
    EXPECT_EQ(sidebar->highlightedMatch()->title, QStringLiteral("Moodboard"));
    EXPECT_EQ(byAccessibleName(QStringLiteral("Moodboard"))->accessibleDescription(), QStringLiteral("highlighted match"));
    EXPECT_EQ(byAccessibleName(QStringLiteral("Old refs"))->accessibleDescription(), QString());
    QString announced = QStringLiteral("unset");
    QObject::connect(sidebar.get(), &WorkspaceSidebar::searchTextChanged, [&](const QString& text) { announced = text; });
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(calls, QStringList{QStringLiteral("open Moodboard")});
    // The match is open: the filter is cleared and the whole tree shows.
    EXPECT_EQ(announced, QString());
    EXPECT_TRUE(field->text().isEmpty());

    // Nothing matches: Return does nothing.
    calls.clear();
    QTest::keyClicks(field, QStringLiteral("zzz"));
    rerender();
    // With no match there is no highlighted board, so Return has nothing to open.
    EXPECT_FALSE(sidebar->highlightedMatch());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(Sidebar, ClicksToggleProjectsAndOpenBoards)
{
    QSet<QUuid> expanded;
    QObject::connect(sidebar.get(), &WorkspaceSidebar::expandedProjectsChanged, [&](const QSet<QUuid>& ids) { expanded = ids; });
    // A project row toggles on the press; no release is sent here.
    press(byAccessibleName(QStringLiteral("Studio, 2 boards")));
    rerender();
    EXPECT_EQ(expanded, QSet<QUuid>{studio.id});
    EXPECT_EQ(sidebar->focusedProjectID(), studio.id);
    EXPECT_EQ(visibleTexts(QStringLiteral("sidebar.board.title")), (QStringList{QStringLiteral("Moodboard"), QStringLiteral("Palette study")}));

    // Board rows act on release; the second click of a double click renames.
    QWidget* row = byAccessibleName(QStringLiteral("Moodboard"));
    ASSERT_TRUE(row);
    press(row);
    EXPECT_TRUE(calls.isEmpty());
    press(row, QEvent::MouseButtonRelease);
    EXPECT_EQ(calls, QStringList{QStringLiteral("open Moodboard")});
    calls.clear();
    // The first release opens the board and the second does not open it again, so the log has two
    // entries, not three.
    doubleClick(row);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("open Moodboard"), QStringLiteral("renameBoard Moodboard")}));

    // A double click on a project toggles once and then asks to rename.
    calls.clear();
    rerender();
    doubleClick(byAccessibleName(QStringLiteral("archive, 1 boards")));
    EXPECT_EQ(calls, QStringList{QStringLiteral("renameProject archive")});
    EXPECT_TRUE(sidebar->expandedProjects().contains(archive.id));

    // The Waiting Room board is never renamed by a double click.
    calls.clear();
    BoardInfo inbox{makeUuid(), QStringLiteral("Waiting Room"), QStringLiteral("/w/.quorvel-system/Inbox.quorvel"), std::nullopt, true};
    // Called directly with a board that is not in the sidebar's inputs, since the rule hangs on
    // the board passed in and needs no row.
    sidebar->doubleClickBoard(inbox);
    EXPECT_TRUE(calls.isEmpty());

    // Clicking while searching records the toggle but the list stays open.
    sidebar->setSearchText(QStringLiteral("o"));
    // The first press of this test expanded Studio, so this click takes it out of the stored set,
    // while isExpanded() still says yes because a search is on.
    sidebar->clickProject(studio);
    EXPECT_FALSE(sidebar->expandedProjects().contains(studio.id));
    EXPECT_TRUE(sidebar->isExpanded(studio));
}

TEST_F(Sidebar, ABoardClickMovesTheProjectHighlight)
{
    // The highlight starts on Studio and the board to be clicked is in archive, so the highlight
    // has to move for the test to pass.
    sidebar->setFocusedProjectID(studio.id);
    sidebar->setExpandedProjects({archive.id});
    rerender();
    // Looks the header up again at each use, because a click may rebuild the rows and an older
    // pointer would then be dangling.
    auto headerOf = [&](const ProjectInfo& project) {
        QWidget* section = find(QStringLiteral("sidebar.project:") + uuidText(project.id));
        return section ? section->findChild<SidebarButton*>(QStringLiteral("sidebar.project.header")) : nullptr;
    };
    ASSERT_TRUE(headerOf(studio));
    EXPECT_TRUE(headerOf(studio)->isHighlighted());

    click(byAccessibleName(QStringLiteral("Old refs")));
    rerender();
    EXPECT_EQ(calls, QStringList{QStringLiteral("open Old refs")});
    EXPECT_EQ(sidebar->focusedProjectID(), archive.id);
    ASSERT_TRUE(headerOf(archive));
    EXPECT_TRUE(headerOf(archive)->isHighlighted());
    EXPECT_FALSE(headerOf(studio)->isHighlighted());
}

TEST_F(Sidebar, NamesAreShownVerbatim)
{
    // Markup and an ampersand in one name: labels, tooltips and menus each have their own way of
    // changing such text.
    const ProjectInfo odd = project(QStringLiteral("<b>R&D</b>"), {QStringLiteral("<i>Refs</i> & more")});
    inputs.projects = {studio, odd};
    sidebar->setInputs(inputs);
    sidebar->setExpandedProjects({odd.id});
    // Wide enough for the whole name: narrower, it would be shortened.
    sidebar->resize(400, 600);
    rerender();

    QLabel* name = nullptr;
    for (QLabel* label : sidebar->findChildren<QLabel*>(QStringLiteral("sidebar.project.name"))) {
        if (label->isVisibleTo(sidebar.get()) && label->text() == odd.name)
            name = label;
    }
    ASSERT_TRUE(name);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // odd is the one expanded project, so the first visible board title belongs to its board.
    QLabel* title = find(QStringLiteral("sidebar.board.title")) ? qobject_cast<QLabel*>(find(QStringLiteral("sidebar.board.title"))) : nullptr;
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Tooltips render markup, so the names arrive escaped.
    QTextDocument shown;
    // Rendering the tooltip and reading the plain text back undoes the escaping; a name put in
    // unescaped would lose its tags here.
    shown.setHtml(name->toolTip());
    EXPECT_EQ(shown.toPlainText(), odd.name);
    shown.setHtml(title->toolTip());
    EXPECT_EQ(shown.toPlainText(), odd.boards.first().title);

    // A menu shows "&" as it is, not as the mark of a shortcut letter.
    std::unique_ptr<QMenu> menu(sidebar->makeMenu(sidebar->boardMenuEntries(studio.boards.first()), nullptr));
    QMenu* move = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            move = action->menu();
    }
    ASSERT_TRUE(move);
    // Of the two projects the menu leaves out Studio, where the board already is.
    ASSERT_EQ(move->actions().size(), 1);
    // iconText() is the text without shortcut marks: an "&" written as "&&" for the menu comes
    // back single, while a lone one would be missing.
    EXPECT_EQ(move->actions().first()->iconText(), odd.name);
    move->actions().first()->trigger();
    EXPECT_EQ(calls, QStringList{QStringLiteral("move Moodboard ") + uuidText(odd.id)});
}

TEST_F(Sidebar, MenusListTheirEntriesInOrder)
{
    const BoardInfo moodboard = studio.boards.first();
    EXPECT_EQ(titles(sidebar->boardMenuEntries(moodboard)),
        (QStringList{QStringLiteral("Open"), QStringLiteral("Open in New Window"), QStringLiteral("—"), QStringLiteral("Rename…"),
            QStringLiteral("Duplicate"), QStringLiteral("Move to Project"), QStringLiteral("Share Copy…"),
            QStringLiteral("Show in File Manager"), QStringLiteral("—"), QStringLiteral("Delete Board…")}));
    // Position 5 is Move to Project; the separator at 2 counts as an entry.
    const SidebarMenuEntry move = sidebar->boardMenuEntries(moodboard).at(5);
    EXPECT_EQ(titles(move.children), QStringList{QStringLiteral("archive")});
    move.children.first().run();
    EXPECT_EQ(calls, QStringList{QStringLiteral("move Moodboard ") + uuidText(archive.id)});

    BoardInfo loose = board(QStringLiteral("Loose"), QUuid());
    // A board without a project can go to both. Further down just Studio is left, so Moodboard,
    // which is in it, has nowhere to go and the list is empty.
    loose.projectID.reset();
    EXPECT_EQ(titles(sidebar->boardMenuEntries(loose).at(5).children), (QStringList{QStringLiteral("Studio"), QStringLiteral("archive")}));
    inputs.projects = {studio};
    sidebar->setInputs(inputs);
    EXPECT_TRUE(sidebar->boardMenuEntries(moodboard).at(5).children.isEmpty());

    EXPECT_EQ(titles(sidebar->projectMenuEntries(studio)),
        (QStringList{QStringLiteral("New Board"), QStringLiteral("Rename…"), QStringLiteral("Show in File Manager"), QStringLiteral("—"),
            QStringLiteral("Delete Project…")}));
    // The row's context menu and its options button offer the same commands
    // from the one action table.
    EXPECT_EQ(titles(sidebar->projectContextMenuEntries(studio)), titles(sidebar->projectMenuEntries(studio)));
    EXPECT_TRUE(sidebar->projectContextMenuEntries(studio).last().destructive);
    EXPECT_TRUE(sidebar->projectMenuEntries(studio).last().destructive);

    // The native menu carries the same entries and runs them.
    std::unique_ptr<QMenu> menu(sidebar->makeMenu(sidebar->boardMenuEntries(moodboard), nullptr));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    // Eight commands and two separators, as in the entry list above.
    EXPECT_EQ(texts.size(), 10);
    calls.clear();
    menu->actions().last()->trigger();
    EXPECT_EQ(calls, QStringList{QStringLiteral("deleteBoard Moodboard")});
    calls.clear();
    // Position 2 is Show in File Manager, the last entry before the separator.
    sidebar->projectMenuEntries(studio).at(2).run();
    EXPECT_EQ(calls, QStringList{QStringLiteral("reveal Studio")});
}

// Whether the widget lies wholly inside the sidebar's visible list, where
// it can be seen.
bool inside(const QWidget* widget, const QWidget* sidebar)
{
    // Without a scroll area there is nothing to lie inside, so the answer is no.
    const QScrollArea* list = sidebar->findChild<QScrollArea*>();
    if (!list)
        return false;
    // The position is taken relative to the viewport, so a widget pushed past the right edge, or
    // merely scrolled away, counts as outside.
    const QRect area(widget->mapTo(list->viewport(), QPoint(0, 0)), widget->size());
    return list->viewport()->rect().contains(area);
}

TEST_F(Sidebar, ALongProjectNameIsShortenedAndTheRowsKeepTheirControls)
{
    // Much longer than a sidebar of 260 pixels can show, so the label has to cut it.
    const QString longName = QStringLiteral("Spring and Summer Campaign Mood Boards 2027 for the Riverside Studio");
    inputs.projects = {project(longName, {QStringLiteral("Moodboard")}), archive};
    sidebar->setInputs(inputs);
    sidebar->resize(260, 600);
    rerender();
    EXPECT_EQ(sidebar->width(), 260) << "the name does not widen the sidebar";

    // Both project rows use the same label name, so the visible ones are checked one by one and
    // not just the first.
    for (const char* name : {"sidebar.inbox.count", "sidebar.project.count"}) {
        for (QWidget* widget : sidebar->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (widget->isVisibleTo(sidebar.get())) {
                EXPECT_TRUE(inside(widget, sidebar.get())) << name;
            }
        }
    }
    for (QWidget* widget : sidebar->findChildren<QWidget*>()) {
        if (widget->accessibleName() == QStringLiteral("Project Options") && widget->isVisibleTo(sidebar.get())) {
            EXPECT_TRUE(inside(widget, sidebar.get())) << "options button";
        }
    }
    // The button's accessible name keeps the full project name, although the label beside it is
    // shortened.
    QWidget* newBoard = byAccessibleName(QStringLiteral("New Board in ") + longName);
    ASSERT_TRUE(newBoard);
    EXPECT_TRUE(inside(newBoard, sidebar.get()));

    const QStringList names = visibleTexts(QStringLiteral("sidebar.project.name"));
    ASSERT_EQ(names.size(), 2);
    // 0x2026 is the ellipsis. Without that last character, the text has to be the start of the
    // full name, so the cut is at the end and not in the middle.
    EXPECT_TRUE(names.first().endsWith(QChar(0x2026))) << names.first().toStdString();
    EXPECT_TRUE(longName.startsWith(names.first().chopped(1)));
    EXPECT_EQ(names.last(), QStringLiteral("archive"));
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21, two equal colours give 1, and the 0.05 keeps black from
    // dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Sidebar, MenuSymbolsStandOutFromTheMenu)
{
    std::unique_ptr<QMenu> menu(sidebar->makeMenu(sidebar->boardMenuEntries(studio.boards.first()), nullptr));
    const QColor background = menu->palette().color(QPalette::Window);
    for (QAction* action : menu->actions()) {
        // Separators and entries without a symbol have nothing to measure.
        if (action->icon().isNull())
            continue;
        SCOPED_TRACE(action->text().toStdString());
        // The most opaque pixel of the symbol is its colour.
        const QImage symbol = action->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        // Starts invalid, so the first pixel is taken whatever its alpha; after that a pixel has
        // to be more opaque than the best so far, which passes over the soft edges.
        QColor ink;
        for (int y = 0; y < symbol.height(); ++y) {
            for (int x = 0; x < symbol.width(); ++x) {
                const QColor pixel = symbol.pixelColor(x, y);
                if (!ink.isValid() || pixel.alpha() > ink.alpha())
                    ink = pixel;
            }
        }
        ASSERT_TRUE(ink.isValid());
        // WCAG's minimum for graphical objects is 3 to 1, lower than the one for normal text.
        EXPECT_GE(contrast(ink, background), 3.0) << ink.name().toStdString() << " on " << background.name().toStdString();
    }
}

TEST_F(Sidebar, DropsMoveBoardsAndReachTheWaitingRoom)
{
    const BoardInfo moodboard = studio.boards.first();
    // A board is dragged as its id in plain text, so the drop has to find the board again by that
    // id.
    std::unique_ptr<QMimeData> dragged(WorkspaceSidebar::boardDragData(moodboard));
    EXPECT_EQ(dragged->text(), uuidText(moodboard.id));
    // Onto its own project too: the store decides that nothing changes.
    EXPECT_TRUE(sidebar->dropOnProject(studio, *dragged));
    EXPECT_TRUE(sidebar->dropOnProject(archive, *dragged));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("move Moodboard ") + uuidText(studio.id), QStringLiteral("move Moodboard ") + uuidText(archive.id)}));

    calls.clear();
    // Three drops that carry no known board: text that is no id, a valid id that no board has, and
    // nothing at all. They are refused before an action runs.
    QMimeData notUuid;
    notUuid.setText(QStringLiteral("hello"));
    QMimeData unknown;
    unknown.setText(uuidText(makeUuid()));
    EXPECT_FALSE(sidebar->dropOnProject(archive, notUuid));
    EXPECT_FALSE(sidebar->dropOnProject(archive, unknown));
    EXPECT_FALSE(sidebar->dropOnProject(archive, QMimeData()));
    EXPECT_TRUE(calls.isEmpty());

    QMimeData references;
    // Items from the inbox are told by their own data type, not by text; an empty list will do,
    // since the action here just notes the call.
    references.setData(QString::fromLatin1(WorkspaceSidebar::inboxReferencesType), "[]");
    EXPECT_TRUE(sidebar->dropOnBoard(moodboard, references));
    // Plain text that is accepted nowhere else must not be filed into a board either.
    EXPECT_FALSE(sidebar->dropOnBoard(moodboard, notUuid));
    EXPECT_FALSE(sidebar->dropOnInbox(QMimeData()));
    QMimeData file;
    // The file is not created: the capture action gets the data and here merely notes the call.
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    EXPECT_TRUE(sidebar->dropOnInbox(file));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("file Moodboard"), QStringLiteral("capture")}));
}

TEST_F(Sidebar, AFocusRequestFocusesTheFilterAndIsAnswered)
{
    // A widget can have the keyboard focus just in the active window, so the window is activated
    // first.
    sidebar->activateWindow();
    bool request = true;
    QObject::connect(sidebar.get(), &WorkspaceSidebar::focusSearchChanged, [&](bool value) { request = value; });
    sidebar->setFocusSearch(true);
    // The sidebar signals false within the call, which takes the request back; the focus itself
    // may follow later, hence the wait below.
    EXPECT_FALSE(request);
    EXPECT_TRUE(processEventsUntil([&] { return sidebar->findChild<QLineEdit*>()->hasFocus(); }, std::chrono::milliseconds(500)));
}

// The filter's outline shows while the filter has the keyboard: focus that
// moves between other widgets (the window's board taking it from the paper
// it waited on) draws the filter again in no frame.
TEST_F(Sidebar, FocusMovingElsewhereLeavesTheFilterUndrawn)
{
    // A window with two more fields gives the focus somewhere to move without touching the filter.
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    row->addWidget(first);
    row->addWidget(second);
    sidebar->setParent(&window);
    row->addWidget(sidebar.get());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The first focus change and its repaints run before the counter is installed, so counting
    // starts from a settled panel.
    first->setFocus();
    QApplication::processEvents();
    QLineEdit* filter = sidebar->findChild<QLineEdit*>();
    QWidget* panel = filter->parentWidget();
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint ? 1 : 0;
            // False passes the event on, so the panel is still painted as usual.
            return false;
        }
    } paints;
    panel->installEventFilter(&paints);

    second->setFocus();
    QApplication::processEvents();
    first->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "nothing of the filter changed";

    // The count has to rise here; otherwise the zero above would prove nothing, as the counter
    // might not see the filter's painting at all.
    filter->setFocus();
    QApplication::processEvents();
    EXPECT_GT(paints.count, 0) << "the outline appears with the keyboard";
    panel->removeEventFilter(&paints);
    // The window deletes its children and the fixture's unique_ptr deletes the sidebar, so it is
    // taken out before the window goes.
    sidebar->setParent(nullptr);
}

TEST(FileManagerReveal, AsksForExactlyTheOneItem)
{
    // Commas in both the folder and the file name, so encoding just the last part would not be
    // enough.
    const QString path = QStringLiteral("/w/Refs, 2024/Mood,board.quorvel");
    const QStringList items = FileManagerReveal::showItemsArguments(path).filter(QStringLiteral("array:string:"));
    ASSERT_EQ(items.size(), 1);
    const QString item = items.first().mid(QStringLiteral("array:string:").size());
    // dbus-send would split the array at a comma.
    EXPECT_FALSE(item.contains(u','));
    // Decoding has to give back the very same path: the commas are encoded, not dropped or
    // replaced.
    EXPECT_EQ(QUrl(item).toLocalFile(), path);
}

} // namespace
} // namespace quorvel::testing
