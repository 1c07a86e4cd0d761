// The application is light whatever the desktop's appearance.
#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(LightScheme, ADarkDesktopPaletteGivesWayToTheLightOne)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(20, 20, 22));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    QApplication::setPalette(dark);

    quorvel::useLightScheme();

    const QPalette palette = QApplication::palette();
    EXPECT_GT(palette.color(QPalette::Window).lightness(), 200);
    EXPECT_GT(palette.color(QPalette::Base).lightness(), 200);
    EXPECT_LT(palette.color(QPalette::WindowText).lightness(), 80);
    EXPECT_LT(palette.color(QPalette::Text).lightness(), 80);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST(LightScheme, MessageBoxesShowTheDesktopsIcons)
{
    quorvel::useLightScheme();
    struct Case { QStyle::StandardPixmap pixmap; const char* themeName; };
    const Case cases[] = {
        {QStyle::SP_MessageBoxWarning, "dialog-warning"},
        {QStyle::SP_MessageBoxInformation, "dialog-information"},
        {QStyle::SP_MessageBoxCritical, "dialog-error"},
        {QStyle::SP_MessageBoxQuestion, "dialog-question"},
    };
    for (const Case& c : cases) {
        const QIcon icon = QApplication::style()->standardIcon(c.pixmap);
        EXPECT_EQ(icon.name(), QString::fromLatin1(c.themeName)) << c.themeName;
        EXPECT_FALSE(icon.pixmap(48, 48).isNull()) << c.themeName;
    }
}

} // namespace
