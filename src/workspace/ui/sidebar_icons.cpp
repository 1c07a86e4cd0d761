/*
 * Draws SVG symbols from the compiled-in resources as icons of one colour. Both public functions
 * get their path from resourcePath, which registers the resources before the first lookup.
 */
#include "workspace/ui/sidebar_icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must not be used inside a namespace, so this helper stands outside quorvel.
static void initialiseSidebarIcons()
{
    Q_INIT_RESOURCE(sidebar_icons);
}

namespace quorvel {

namespace {

QString resourcePath(const QString& symbol)
{
    static const bool loaded = [] {
        initialiseSidebarIcons();
        return true;
    }();
    Q_UNUSED(loaded);
    return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg");
}

} // namespace

bool SidebarIcons::exists(const QString& symbol)
{
    return QFile::exists(resourcePath(symbol));
}

QIcon SidebarIcons::icon(const QString& symbol, const QColor& colour, int size)
{
    QSvgRenderer renderer(resourcePath(symbol));
    if (!renderer.isValid())
        return {};
    QIcon icon;
    // Size 16 gives pixmaps of 16 and 32 pixels, for normal and double-density screens.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // The symbols are single-colour shapes: keep their coverage, take
        // the requested colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        // Set after painting, so the drawing above works in real pixels; the 32-pixel pixmap then
        // counts as 16 wide.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quorvel
