#include "ui/app/light_scheme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QImageReader>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <optional>

namespace quorvel {

namespace {

// Reads a tool bar extension arrow from Qt's own PNG files.
QIcon lightSchemeReadArrow(const QString& kind, const QList<int>& sizes)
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

// An arrow read on its first use. It shows only when a menu bar overflows,
// and even a PNG read by name makes Qt list every image format plugin first:
// the first window would wait for that.
class LightSchemeArrowEngine : public QIconEngine {
public:
    LightSchemeArrowEngine(QString kind, QList<int> sizes)
        : kind_(std::move(kind))
        , sizes_(std::move(sizes))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return loaded().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().availableSizes(mode, state);
    }
    QString key() const override { return QStringLiteral("quorvel-extension-arrow"); }
    QIconEngine* clone() const override { return new LightSchemeArrowEngine(*this); }

private:
    const QIcon& loaded()
    {
        if (!icon_)
            icon_ = lightSchemeReadArrow(kind_, sizes_);
        return *icon_;
    }

    QString kind_;
    QList<int> sizes_;
    std::optional<QIcon> icon_;
};

// Fusion, with its tool bar extension arrows read as the PNG files they
// are: Qt's own reading of an icon file loads every image format plugin to
// ask each whether it knows the file.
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
            return QIcon(new LightSchemeArrowEngine(rtl ? QStringLiteral("h-rtl") : QStringLiteral("h"), {8, 16, 32}));
        }
        if (pixmap == SP_ToolBarVerticalExtensionButton)
            return QIcon(new LightSchemeArrowEngine(QStringLiteral("v"), {5, 10, 20}));
        return QProxyStyle::standardIcon(pixmap, option, widget);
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
