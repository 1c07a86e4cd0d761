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

} // namespace
