// Import failures reach the user: one alert, its text following the view's
// import error, gone with the error.
#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_import_alert.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Null means that no alert exists, which is how the tests see that it has closed.
QMessageBox* alertOf(const CanvasHarness& h)
{
    auto* alert = h.view->findChild<CanvasImportAlert*>();
    return alert ? alert->box() : nullptr;
}

// Counts visible message boxes in the whole application, so a second alert opened outside this
// view would be noticed as well.
int visibleAlerts()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++count;
    return count;
}

TEST(CanvasImportAlert, AFileThatIsNoImageIsToldAndOKClearsIt)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name says PNG but the content is text, so the failure has to come from reading the
    // content.
    file.write("this is plain text, not a picture");
    file.close();

    CanvasHarness h({});
    h.view->importFiles({ QUrl::fromLocalFile(path) }, QPointF(0, 0));
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    ASSERT_TRUE(h.view->importError());
    EXPECT_TRUE(h.document.elements().isEmpty());

    QMessageBox* box = alertOf(h);
    ASSERT_TRUE(box);
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->windowTitle(), CanvasImportAlert::title);
    EXPECT_EQ(box->text(), *h.view->importError());
    EXPECT_FALSE(box->text().isEmpty());

    box->button(QMessageBox::Ok)->click();
    // The alert may go away on a later turn of the event loop. From here on box may point to a
    // destroyed widget and must not be used.
    ASSERT_TRUE(processEventsUntil([&] { return !alertOf(h); }));
    EXPECT_FALSE(h.view->importError());
    EXPECT_EQ(visibleAlerts(), 0);
}

TEST(CanvasImportAlert, LaterFailuresUpdateTheOneAlertAndAClearedErrorClosesIt)
{
    CanvasHarness h({});
    // Hands the failure straight to commitImport, so no file is needed.
    h.view->commitImport({}, { QStringLiteral("b failed") }, QPointF(0, 0));
    QMessageBox* box = alertOf(h);
    ASSERT_TRUE(box);
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible(); }));
    h.view->commitImport({}, { QStringLiteral("c failed"), QStringLiteral("a failed") }, QPointF(0, 0));
    EXPECT_EQ(alertOf(h), box);
    // The second import's failures replace "b failed" instead of joining it, and they are sorted:
    // c then a went in, a then c is shown.
    EXPECT_EQ(box->text(), QStringLiteral("a failed\nc failed"));
    EXPECT_EQ(visibleAlerts(), 1);
    if (const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR"); !shots.isEmpty())
        box->grab().save(shots + QStringLiteral("/import_alert.png"));

    // Clears the error from the view's side, with no button pressed, and the alert has to follow.
    h.view->clearImportError();
    ASSERT_TRUE(processEventsUntil([&] { return !alertOf(h); }));
    EXPECT_EQ(visibleAlerts(), 0);
    EXPECT_FALSE(h.view->importError());
}

TEST(CanvasImportAlert, EscapeDismissesAndClearsTheError)
{
    CanvasHarness h({});
    h.view->commitImport({}, { QStringLiteral("failed") }, QPointF(0, 0));
    QMessageBox* box = alertOf(h);
    ASSERT_TRUE(box);
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible(); }));
    // Escape must do more than hide the box: the view's error has to go too, just as after OK.
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !alertOf(h); }));
    EXPECT_FALSE(h.view->importError());
}

} // namespace
} // namespace quorvel::testing
