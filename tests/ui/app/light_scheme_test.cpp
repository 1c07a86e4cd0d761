// The application is light whatever the desktop's appearance.
#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(LightScheme, ADarkDesktopPaletteGivesWayToTheLightOne)
{
    // Set on the application first, as a dark desktop would leave it, so the light colours found
    // later must come from the call and not from a default.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(20, 20, 22));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    QApplication::setPalette(dark);

    quorvel::useLightScheme();

    const QPalette palette = QApplication::palette();
    // Lightness runs from 0 to 255. The dark window colour set above is near 31 and its text is
    // 235, so a colour left unchanged would fail its bound.
    EXPECT_GT(palette.color(QPalette::Window).lightness(), 200);
    EXPECT_GT(palette.color(QPalette::Base).lightness(), 200);
    EXPECT_LT(palette.color(QPalette::WindowText).lightness(), 80);
    EXPECT_LT(palette.color(QPalette::Text).lightness(), 80);
    const QStyle* style = QApplication::style();
    // The application's style may be a proxy around the real one, and it is the base style whose
    // name matters here.
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    EXPECT_EQ(style->name().toLower(), QStringLiteral("fusion"));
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
        // The name shows that the icon came from the theme by that key, and the pixmap shows that
        // the theme has a picture for it.
        EXPECT_EQ(icon.name(), QString::fromLatin1(c.themeName)) << c.themeName;
        EXPECT_FALSE(icon.pixmap(48, 48).isNull()) << c.themeName;
    }
}

} // namespace

TEST(LightScheme, ToolBarExtensionArrowsAreDrawn)
{
    quorvel::useLightScheme();
    for (const QStyle::StandardPixmap pixmap : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon icon = QApplication::style()->standardIcon(pixmap);
        ASSERT_FALSE(icon.isNull()) << pixmap;
        // An icon can be present and still paint nothing. In ARGB32 each pixel's alpha can be
        // read, and one pixel above 0 proves that something was drawn.
        const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << pixmap;
    }
}
