#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quorvel {

// The interface's symbols by the names the controls use ("viewfinder",
// "plus.magnifyingglass", …), drawn from the symbolic Adwaita icons in one
// colour.
class SymbolIcons {
public:
    // The icon file behind a symbol name, or an empty string for a symbol
    // the table does not know.
    static QString resourceFor(const QString& symbol);
    static bool exists(const QString& symbol);

    // The symbol in `colour`, `side` points square, at `devicePixelRatio`;
    // a null pixmap for an unknown symbol.
    static QPixmap pixmap(const QString& symbol, const QColor& colour, double side, double devicePixelRatio);
    // The symbol as an icon in `colour` at 1× and 2×; a null icon for an
    // unknown symbol.
    static QIcon icon(const QString& symbol, const QColor& colour, int side = 16);
};

} // namespace quorvel
