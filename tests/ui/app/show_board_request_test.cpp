// "Show" on an AI surface asks the windows to show a board: exactly one of
// them opens it and selects the named elements; the window's AI status
// follows the board it shows.
#include "app_test_support.h"

#include "document/canvas_document.h"
#include "platform/notification_hub.h"
#include "ui/canvas/ai_canvas_status.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Puts two windows on one store and posts a request that names neither of them, then counts how
// many show the board.
TEST(ShowBoardRequest, ExactlyOneWindowOpensTheBoardAndSelects)
{
    WindowFixture fixture;
    const ProjectInfo project = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo a = fixture.createBoard(QStringLiteral("A"), project.id);
    const BoardInfo b = fixture.createBoard(QStringLiteral("B"), project.id);
    fixture.store->refresh();
    WorkspaceWindow& first = fixture.makeWindow();
    WorkspaceWindow second(*fixture.store, QUuid::createUuid(), fixture.services());
    first.restoreSession();
    second.restoreSession();
    first.show();
    second.show();
    QCoreApplication::processEvents();
    first.open(a, true);
    QCoreApplication::processEvents();
    // Fatal, because the request must find one window already busy with another board.
    ASSERT_EQ(first.activeBoard()->id, a.id);
    EXPECT_EQ(first.aiStatus()->board()->id, a.id);

    // The element was added to no board, so the check below covers the ID handed to the selection
    // and not an existing note.
    const QUuid element = QUuid::createUuid();
    NotificationHub::instance().post(QStringLiteral("quorvel.showBoard"),
                                     {{QStringLiteral("board"), b.id}, {QStringLiteral("elements"), QVariantList{element}}});
    // Two turns of the event loop, so that work queued while the first one handles the request can
    // still run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // A window may have no active board, so that is tested before the ID is read.
    const auto shows = [&](const WorkspaceWindow& window) { return window.activeBoard() && window.activeBoard()->id == b.id; };
    // Each answer counts as 0 or 1: a sum of 0 means nobody opened the board, and 2 that both did.
    EXPECT_EQ(int(shows(first)) + int(shows(second)), 1) << "exactly one window answers";
    WorkspaceWindow& shower = shows(first) ? first : second;
    ASSERT_TRUE(shower.document());
    EXPECT_EQ(shower.document()->selection(), QSet<QUuid>{element});
    EXPECT_EQ(shower.aiStatus()->board()->id, b.id) << "the status follows the shown board";

    // An unknown board changes nothing.
    NotificationHub::instance().post(QStringLiteral("quorvel.showBoard"),
                                     {{QStringLiteral("board"), QUuid::createUuid()}, {QStringLiteral("elements"), QVariantList{}}});
    QCoreApplication::processEvents();
    EXPECT_EQ(shower.activeBoard()->id, b.id);
}

} // namespace
} // namespace quorvel::testing
