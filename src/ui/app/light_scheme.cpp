#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

namespace quorvel {

void useLightScheme()
{
    // Fusion draws from the palette alone, so its standard palette is light
    // even where the desktop's own style would follow a dark theme.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
