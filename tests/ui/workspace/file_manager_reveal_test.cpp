// "Show in File Manager" with stand-in launchers on PATH: the file manager's
// ShowItems call first, then the folder opened, and words for the window
// when the desktop has neither.
#include "ui/workspace/file_manager_reveal.h"

#include "support/desktop_launchers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

namespace quorvel::testing {
namespace {

// Runs the reveal action against launchers that answer with the codes of a case and record how
// they were called. First comes a ShowItems call through dbus-send, then xdg-open on the folder
// that holds the board, and at last a message to the callback that names the place. A failing case
// waits for that message. The others wait for the record of the last launcher needed, and then a
// little longer to see that no message follows.
TEST(FileManagerReveal, AskedInTurnAndAFailureIsToldWithThePlace)
{
    TempFolder workspace;
    const QString board = workspace.file(QStringLiteral("Studio/First.quorvel"));
    ASSERT_TRUE(QDir().mkpath(board));
    struct Case {
        const char* name;
        DesktopLaunchers::Codes codes;
        bool failed;
        bool folderOpened;
    };
    const Case cases[] = {
        {"the file manager shows it", {0, 0, 0}, false, false},
        {"no file manager service, the folder opens", {0, 0, 1}, false, true},
        {"nothing answers", {3, 2, 1}, true, true},
        {"no launcher installed at all", {std::nullopt, std::nullopt, std::nullopt}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopLaunchers launchers(c.codes);
        QObject context;
        std::optional<QString> told;
        // Stays false, so the wait on it below runs its full 300 milliseconds and a late message
        // has time to arrive.
        bool settled = false;
        FileManagerReveal::show(board, &context, [&](const QString& message) { told = message; });
        if (c.failed) {
            ASSERT_TRUE(processEventsUntil([&] { return told.has_value(); }));
            EXPECT_EQ(*told, FileManagerReveal::failureMessage(board));
            EXPECT_TRUE(told->contains(QFileInfo(board).absoluteFilePath()));
        } else {
            const QString last = c.folderOpened ? QStringLiteral("xdg-open") : QStringLiteral("dbus-send");
            ASSERT_TRUE(processEventsUntil([&] { return !launchers.calls(last).isEmpty(); }));
            // Let the answers that follow the last record arrive.
            processEventsUntil([&] { return settled; }, std::chrono::milliseconds(300));
            EXPECT_FALSE(told);
        }
        // Without a dbus-send there is no record to look into.
        if (c.codes.dbusSend) {
            EXPECT_TRUE(launchers.calls(QStringLiteral("dbus-send")).contains(QStringLiteral("org.freedesktop.FileManager1.ShowItems")));
        }
        // The folder is opened, not the board: for Studio/First.quorvel the argument is the Studio
        // folder.
        EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).trimmed(),
                  c.folderOpened ? QFileInfo(board).absolutePath() : QString());
    }
}

} // namespace
} // namespace quorvel::testing
