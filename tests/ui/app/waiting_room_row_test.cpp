/*
 * Checks that the count in the window's sidebar follows the inbox model when items are captured or
 * undone outside the window. Each change is left to settle with events processed, and then the
 * visible label is read and compared.
 */
#include "ui/app/workspace_window.h"
#include "app_test_support.h"
#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QLabel>
#include <QMimeData>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The count the user sees on the Waiting Room row of the window's sidebar.
QStringList shownCounts(WorkspaceWindow& window)
{
    // Returns a list so that a missing or doubled label fails the comparison too. isVisibleTo()
    // works here although the test never shows the window.
    QStringList texts;
    for (QLabel* label : window.sidebar()->findChildren<QLabel*>(QStringLiteral("sidebar.inbox.count"))) {
        if (label->isVisibleTo(window.sidebar()))
            texts.append(label->text());
    }
    return texts;
}

template <typename T>
void settle(QFuture<T> future)
{
    // Events are processed while waiting, since a plain blocking wait would stall work that needs
    // this thread's event loop.
    processEventsUntil([&] { return future.isFinished(); });
    future.waitForFinished();
}


TEST(WaitingRoomRow, CountsWhatIsCapturedIntoTheWaitingRoom)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    window.restoreSession();
    InboxModel& inbox = InboxModel::of(*fixture.store);
    settle(inbox.load());
    EXPECT_EQ(shownCounts(window), QStringList {QStringLiteral("0")});

    // Captures made outside the window (the popover, another window's drop)
    // reach the row as well.
    for (const QString& text : {QStringLiteral("Warm dusk tones"), QStringLiteral("Soft grain")}) {
        QMimeData drop;
        drop.setText(text);
        ASSERT_TRUE(InboxCaptureService::of(inbox).captureDrop(drop));
        processEventsUntil([&] { return inbox.pending() == 0; });
        settle(inbox.idle());
    }
    processEventsUntil([&] { return shownCounts(window) == QStringList {QStringLiteral("2")}; });
    EXPECT_EQ(shownCounts(window), QStringList {QStringLiteral("2")});

    // Takes back only the later of the two captures, so the count goes from 2 to 1.
    inbox.undo();
    settle(inbox.idle());
    processEventsUntil([&] { return shownCounts(window) == QStringList {QStringLiteral("1")}; });
    EXPECT_EQ(shownCounts(window), QStringList {QStringLiteral("1")});
}

} // namespace
} // namespace quorvel::testing
