#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorvel {

// "Show in File Manager": asks the desktop's file manager to show the item
// selected (the freedesktop FileManager1 ShowItems call); when no file
// manager answers, opens the folder that holds it; when that fails too,
// tells `failed` (on the main thread, while `context` lives) what the user
// should read.
class FileManagerReveal {
public:
    static void show(const QString& path, QObject* context = nullptr, std::function<void(const QString& message)> failed = {});
    // The dbus-send arguments of the ShowItems call for the item.
    static QStringList showItemsArguments(const QString& path);

    static inline const QString failureTitle = QStringLiteral("Couldn’t Show in File Manager");
    // Where the item is, for a desktop where nothing could show it.
    static QString failureMessage(const QString& path);
};

} // namespace quorvel
