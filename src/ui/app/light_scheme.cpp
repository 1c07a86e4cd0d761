#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace quorvel {

namespace {

// Fusion, with its tool bar extension arrows read as the PNG files they
// are. Every menu bar asks for that arrow as it is made, and Qt's own
// reading of an icon file loads every image format plugin to ask each
// whether it knows the file: the first window would wait for them.
class LightSchemeStyle : public QProxyStyle {
public:
    LightSchemeStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override
    {
        if (pixmap == SP_ToolBarHorizontalExtensionButton) {
            const bool rtl = (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
            return extensionArrow(rtl ? QStringLiteral("h-rtl") : QStringLiteral("h"), {8, 16, 32});
        }
        if (pixmap == SP_ToolBarVerticalExtensionButton)
            return extensionArrow(QStringLiteral("v"), {5, 10, 20});
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }

private:
    static QIcon extensionArrow(const QString& kind, std::initializer_list<int> sizes)
    {
        QIcon icon;
        for (const int size : sizes) {
            QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-%1-%2.png").arg(kind).arg(size),
                                QByteArrayLiteral("png"));
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        }
        return icon;
    }
};

} // namespace

void useLightScheme()
{
    // Fusion draws from the palette alone, so its standard palette is light
    // even where the desktop's own style would follow a dark theme.
    QApplication::setStyle(new LightSchemeStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
    // Dialogs take their icons from the desktop's icon theme. Under a plain
    // window manager there is none, and Fusion would fall back to its own
    // dated pictures: the freedesktop Adwaita set stands in, and fills any
    // icon a desktop theme lacks.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(QStringLiteral("icons"));
        if (!searchPaths.contains(icons) && QFileInfo(icons).isDir())
            searchPaths.append(icons);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    const QString desktopTheme = QIcon::themeName();
    if (desktopTheme.isEmpty() || desktopTheme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace quorvel
