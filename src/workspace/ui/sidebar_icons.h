#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quorvel {

// The sidebar's symbols, by the names the interface uses ("tray.fill",
// "folder", …), drawn in one colour so they read on the dark sidebar.
class SidebarIcons {
public:
    static QIcon icon(const QString& symbol, const QColor& colour, int size = 16);
    static bool exists(const QString& symbol);
};

} // namespace quorvel
