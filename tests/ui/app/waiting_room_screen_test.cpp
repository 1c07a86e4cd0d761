#include "ui/app/workspace_window.h"
#include "app_test_support.h"
#include "ui/app/canvas_pill.h"
#include "ui/inbox/inbox_header.h"
#include "ui/inbox/inbox_view.h"
#include "ui/search/reference_search_view.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The Waiting Room screen takes the window's main area while the Waiting
// Room is shown; its search text belongs to the window and outlives a visit
// to a board.
TEST(WaitingRoomScreen, ShownInTheMainAreaWithTheWindowsSearchText)
{
    WindowFixture fixture;
    const ProjectInfo project = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo board = fixture.createBoard(QStringLiteral("Moodboard"), project.id);
    WorkspaceWindow& window = fixture.makeWindow();
    window.show();
    window.restoreSession();
    window.openInbox();
    processEventsUntil([&] { return window.showsInbox(); });
    auto* area = window.findChild<QStackedWidget*>(QStringLiteral("main.area"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->currentWidget(), window.inboxView());

    window.inboxView()->setSearch(QStringLiteral("dusk"));
    EXPECT_EQ(window.inboxSearch(), QStringLiteral("dusk"));
    window.open(board, true);
    processEventsUntil([&] { return !window.showsInbox(); });
    EXPECT_NE(area->currentWidget(), window.inboxView());
    window.openInbox();
    processEventsUntil([&] { return window.showsInbox(); });
    EXPECT_EQ(window.inboxView()->search(), QStringLiteral("dusk"));
}

// The magnifier of the window's pill searches what is shown: on the Waiting
// Room that is its own search field.
TEST(WaitingRoomScreen, TheMagnifierFocusesTheWaitingRoomSearch)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    window.show();
    window.activateWindow();
    window.restoreSession();
    window.openInbox();
    ASSERT_TRUE(processEventsUntil([&] { return window.showsInbox(); }));
    window.inboxView()->setSearch(QStringLiteral("dusk"));
    auto* find = window.pill()->findChild<QToolButton*>(QStringLiteral("pill.find"));
    ASSERT_TRUE(find);
    Q_EMIT find->pressed();
    QLineEdit* field = window.inboxView()->header()->searchField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search Waiting Room"));
    EXPECT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->selectedText(), QStringLiteral("dusk"));
}

} // namespace
} // namespace quorvel::testing
