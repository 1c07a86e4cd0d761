// The About window shows its title and its version line whole.
#include "ui/app/about_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;

TEST(AboutWindow, TitleAndVersionShowWhole)
{
    struct Case { const char* name; VersionInfo version; };
    VersionInfo plain;
    plain.shortVersion = QStringLiteral("0.1.0");
    VersionInfo long_ = plain;
    long_.shortVersion = QStringLiteral("12.34.567-beta.8+build.20261214");
    long_.buildNumber = QStringLiteral("4711");
    const Case cases[] = {{"a short version", plain}, {"a long version with a build", long_}};
    for (const Case& c : cases) {
        AboutWindow window(c.version);
        window.show();
        QApplication::processEvents();
        auto* label = window.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_TRUE(label) << c.name;
        // Two lines of text: the label is no taller than two lines.
        const int line = QFontMetrics(label->font()).lineSpacing();
        EXPECT_LE(label->height(), 2 * line + line / 2) << c.name;
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(
                      QStringLiteral("Version %1 (%2)").arg(c.version.label(), c.version.buildText()))) << c.name;
        // The window manager's title bar shows the whole title.
        const int title = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(AboutWindow::title());
        EXPECT_GE(window.width(), title + TitleSizedMessageBox::kTitleBarRoom) << c.name;
        // A later layout request (a window manager's frame, a font change)
        // sizes the box again: it keeps the title's room.
        QEvent layoutRequest(QEvent::LayoutRequest);
        QApplication::sendEvent(&window, &layoutRequest);
        QApplication::processEvents();
        EXPECT_GE(window.width(), title + TitleSizedMessageBox::kTitleBarRoom) << c.name << " after a layout request";
        if (const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR"); !shots.isEmpty())
            window.grab().save(shots + QStringLiteral("/about-%1.png").arg(&c - cases));
    }
}
