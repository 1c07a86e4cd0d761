/*
 * Maps symbol names to SVG resources and draws them in a requested colour. Every lookup goes
 * through table(), which registers the resources on first use, so a path is never handed out
 * before its file can be opened. pixmap() renders a symbol once per colour, size and scale and
 * keeps the result in Qt's global pixmap cache; icon() builds on it.
 */
#include "ui/controls/symbol_icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE declares an external function and can't be used inside a namespace, so this
// wrapper stays at global scope.
static void initialiseSymbolIcons()
{
    Q_INIT_RESOURCE(symbol_icons);
}

namespace quorvel {

namespace {

// One row of the table: a symbol name and the file that draws it. Several symbols may share a
// file, as "square.stack" and "square.stack.3d.up" do.
struct SymbolFile {
    const char* symbol;
    const char* file;
};

// Symbol names of the interface → icon files in resources/icons (each a
// symbolic Adwaita icon; resources/icons/README.txt names its source).
constexpr SymbolFile kSymbols[] = {
    { "arrow.up.right.square", "arrow.up.right.square.svg" },
    { "arrow.uturn.backward", "arrow.uturn.backward.svg" },
    { "checkmark", "checkmark.svg" },
    { "chevron.down", "chevron.down.svg" },
    { "chevron.right", "chevron.right.svg" },
    { "doc.on.clipboard", "doc.on.clipboard.svg" },
    { "ellipsis", "ellipsis.svg" },
    { "ellipsis.circle", "ellipsis.circle.svg" },
    { "exclamationmark.triangle.fill", "exclamationmark.triangle.svg" },
    { "hand.raised.fill", "hand.raised.fill.svg" },
    { "sparkles", "sparkles.svg" },
    { "exclamationmark.circle.fill", "exclamationmark.circle.fill.svg" },
    { "exclamationmark.triangle", "exclamationmark.triangle.svg" },
    { "folder", "folder.svg" },
    { "folder.fill", "folder.fill.svg" },
    { "line.3.horizontal.decrease", "line.3.horizontal.decrease.svg" },
    { "line.3.horizontal.decrease.circle.fill", "line.3.horizontal.decrease.circle.fill.svg" },
    { "link", "link.svg" },
    { "macwindow.on.rectangle", "macwindow.on.rectangle.svg" },
    { "magnifyingglass", "magnifyingglass.svg" },
    { "minus.magnifyingglass", "minus.magnifyingglass.svg" },
    { "pencil", "pencil.svg" },
    { "plus", "plus.svg" },
    { "plus.magnifyingglass", "plus.magnifyingglass.svg" },
    { "plus.square.on.square", "plus.square.on.square.svg" },
    { "rectangle.on.rectangle", "rectangle.on.rectangle.svg" },
    { "sidebar.left", "sidebar.left.svg" },
    { "slider.horizontal.3", "slider.horizontal.3.svg" },
    { "square.and.arrow.up", "square.and.arrow.up.svg" },
    { "square.and.pencil", "square.and.pencil.svg" },
    { "square.stack", "square.stack.3d.up.svg" },
    { "square.stack.3d.up", "square.stack.3d.up.svg" },
    { "trash", "trash.svg" },
    { "tray", "tray.svg" },
    { "tray.and.arrow.down", "tray.and.arrow.down.svg" },
    { "tray.fill", "tray.fill.svg" },
    { "viewfinder", "viewfinder.svg" },
    { "xmark", "xmark.svg" },
    { "xmark.circle.fill", "xmark.circle.fill.svg" },
    { "sidebar.right", "sidebar.right.svg" },
    { "exclamationmark.circle", "exclamationmark.circle.svg" },
    { "clock", "clock.svg" },
    { "photo", "photo.svg" },
    { "video", "video.svg" },
    { "note.text", "note.text.svg" },
    { "paintpalette", "paintpalette.svg" },
    { "textformat", "textformat.svg" },
    { "doc.on.doc", "doc.on.doc.svg" },
    { "arrow.clockwise", "arrow.clockwise.svg" },
    { "play.fill", "play.fill.svg" },
    { "pause.fill", "pause.fill.svg" },
    { "speaker.wave.2.fill", "speaker.wave.2.fill.svg" },
    { "speaker.slash.fill", "speaker.slash.fill.svg" },
    { "camera", "camera.svg" },
    { "arrow.up.left.and.arrow.down.right", "arrow.up.left.and.arrow.down.right.svg" },
    { "eye", "eye.svg" },
    { "list.bullet.rectangle", "list.bullet.rectangle.svg" },
    { "chevron.up", "chevron.up.svg" },
    { "cursorarrow.click", "cursorarrow.click.svg" },
    { "checkmark.circle", "checkmark.circle.svg" },
    { "arrow.up.arrow.down", "arrow.up.arrow.down.svg" },
    { "list.bullet", "list.bullet.svg" },
    { "play.rectangle", "play.rectangle.svg" },
    { "rectangle.3.group", "rectangle.3.group.svg" },
    { "sparkles.rectangle.stack", "rectangle.3.group.svg" },
    { "scribble.variable", "square.and.pencil.svg" },
    { "square.grid.2x2", "square.grid.2x2.svg" },
    { "xmark.circle", "xmark.circle.svg" },
    { "play.fill", "play.fill.svg" },
    { "stop.fill", "stop.fill.svg" },
    { "lock.fill", "lock.fill.svg" },
    { "eye.slash", "eye.slash.svg" },
    { "arrow.right", "arrow.right.svg" },
    { "arrow.triangle.branch", "arrow.triangle.branch.svg" },
};

// Built on the first call and kept for the rest of the run. Registering the resources inside the
// initialiser makes that happen once too.
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> map = [] {
        initialiseSymbolIcons();
        QHash<QString, QString> m;
        // insert() replaces an earlier entry, so the last row wins if a symbol is listed twice.
        for (const SymbolFile& entry : kSymbols)
            m.insert(QString::fromLatin1(entry.symbol), QStringLiteral(":/symbols/") + QString::fromLatin1(entry.file));
        return m;
    }();
    return map;
}

} // namespace

QString SymbolIcons::resourceFor(const QString& symbol)
{
    return table().value(symbol);
}

bool SymbolIcons::exists(const QString& symbol)
{
    const QString path = resourceFor(symbol);
    // A name in the table isn't enough: the file must also be present in the resources.
    return !path.isEmpty() && QFile::exists(path);
}

QPixmap SymbolIcons::pixmap(const QString& symbol, const QColor& colour, double side, double devicePixelRatio)
{
    const QString path = resourceFor(symbol);
    if (path.isEmpty())
        return {};
    // Rounded up so that a fractional scale doesn't lose the edge: 15 points at 1.5 is 22.5, drawn
    // as 23 pixels. The minimum of 1 keeps a zero side from giving a null pixmap, which callers
    // read as an unknown symbol.
    const int pixels = std::max(1, int(std::ceil(side * devicePixelRatio)));
    // Painters ask for the same few symbols every frame: keep each drawing.
    const QString key = QStringLiteral("quorvel-symbol:%1:%2:%3:%4")
                            .arg(symbol, QString::number(colour.rgba64(), 16), QString::number(pixels),
                                QString::number(devicePixelRatio));
    // The key holds the scale as well as the pixel count because the cached pixmap carries its
    // ratio: 16 points at 2× and 32 points at 1× are both 32 pixels, but they differ in size on
    // screen. The colour part includes alpha.
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QSvgRenderer renderer(path);
    // A file that can't be read as SVG gives a null pixmap too, and nothing is cached for it.
    if (!renderer.isValid())
        return {};
    pixmap = QPixmap(pixels, pixels);
    // A new pixmap has undefined contents. The colouring step below relies on alpha being zero
    // wherever the symbol doesn't draw.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // The symbols are single-colour shapes: keep their coverage, take the
    // requested colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the new colour by the alpha already there: a half-covered edge pixel
    // gets the colour at half strength, and an empty one stays empty.
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    // Set only after painting, so that the renderer and fillRect() both work in plain pixels. Set
    // earlier, the painter would scale its coordinates, while pixmap.rect() still counts pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon SymbolIcons::icon(const QString& symbol, const QColor& colour, int side)
{
    QIcon icon;
    // With the default side of 16 this adds pixmaps of 16 and 32 pixels. Each carries its device
    // pixel ratio, so Qt can pick the one that suits the display.
    for (const int scale : { 1, 2 }) {
        const QPixmap p = pixmap(symbol, colour, side, scale);
        // One failed drawing drops the whole icon, so callers can test isNull() and never get an
        // icon with a single scale.
        if (p.isNull())
            return {};
        icon.addPixmap(p);
    }
    return icon;
}

} // namespace quorvel
