// A window's report shows what it is by its icon: a failure warns, news the
// user asked for (the capture shortcut turned on, or off on request)
// informs.
#include "app_test_support.h"
#include "ui/app/quorvel_canvas_app.h"
#include "ui/inbox/inbox_menu_bar_controller.h"

#include "ui/controls/title_sized_message_box.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The title is looked up in the box's main text. Boxes that are no longer visible are passed over,
// and null means that none is shown yet, so callers can poll this function.
QMessageBox* shownAlert(WorkspaceWindow& window, const QString& title)
{
    for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("window.alert"))) {
        if (box->text() == title && box->isVisible())
            return box;
    }
    return nullptr;
}

TEST(WindowAlert, TheIconTellsAFailureFromNews)
{
    WindowFixture fixture;
    WorkspaceWindow& window = fixture.makeWindow();
    window.show();
    struct Case {
        const char* name;
        bool askedOn;
        bool on;
        QString title;
        QString message;
        QMessageBox::Icon icon;
    };
    const QString failure = QStringLiteral("This desktop session does not let applications take a global shortcut.");
    // The title follows the state the shortcut ended up in, and the icon follows whether that
    // state is the one asked for. Asked on but stayed off therefore shares its title with the
    // second row, yet warns.
    const std::vector<Case> cases{
        {"turned on as asked", true, true, InboxMenuBarController::onTitle, InboxMenuBarController::onMessage, QMessageBox::Information},
        {"turned off as asked", false, false, InboxMenuBarController::offTitle, InboxMenuBarController::offMessage,
         QMessageBox::Information},
        {"asked on, stayed off", true, false, InboxMenuBarController::offTitle, failure, QMessageBox::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.setAlert(c.title, c.message, QuorvelCanvasApp::captureShortcutAlertKind(c.askedOn, c.on));
        QMessageBox* box = nullptr;
        // The condition also stores the box it finds, so the checks below use the same one that
        // ended the wait.
        ASSERT_TRUE(processEventsUntil([&] { return (box = shownAlert(window, c.title)) != nullptr; }));
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->informativeText(), c.message);
        // The window manager's title bar shows the whole title over a short
        // message ("Capture Shortcut On", not "Captu…On").
        EXPECT_GE(box->width(), QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(c.title)
                                    + TitleSizedMessageBox::kTitleBarRoom);
        EXPECT_EQ(box->windowTitle(), c.title);
        const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR");
        // Pictures are saved only when the variable names a folder. Spaces in the case name become
        // dashes, as in alert-turned-on-as-asked.png.
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            box->grab().save(QDir(shots).filePath(QStringLiteral("alert-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-'))));
        }
        window.dismissAlert();
        // Carries out deletions left pending by deleteLater(), which processing events here would
        // not necessarily do. The second and third rows have the same title, so a box left over
        // from one must not be taken for the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Any other report is a failure.
    window.setAlert(QStringLiteral("Couldn’t Save Board"), QStringLiteral("The disk is full."));
    QMessageBox* box = nullptr;
    // Called without a kind, setAlert() has to fall back to the warning icon.
    ASSERT_TRUE(processEventsUntil([&] { return (box = shownAlert(window, QStringLiteral("Couldn’t Save Board"))) != nullptr; }));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    window.dismissAlert();
}

} // namespace
} // namespace quorvel::testing
