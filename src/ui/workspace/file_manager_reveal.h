#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// "Show in File Manager": asks the desktop's file manager to show the item
// selected (the freedesktop FileManager1 ShowItems call); when no file
// manager answers, opens the folder that holds it.
class FileManagerReveal {
public:
    static void show(const QString& path);
    // The dbus-send arguments of the ShowItems call for the item.
    static QStringList showItemsArguments(const QString& path);
};

} // namespace quorvel
