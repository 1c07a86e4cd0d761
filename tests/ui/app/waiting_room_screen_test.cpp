#include "ui/app/workspace_window.h"
#include "app_test_support.h"
#include "ui/inbox/inbox_view.h"

#include <QStackedWidget>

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

} // namespace
} // namespace quorvel::testing
