/*
 * Makes sure the home Trash exists before Qt is asked to move anything, and refuses the move
 * otherwise.
 */
#include "platform/user_trash.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvel {

bool UserTrash::moveToTrash(const QString& path)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString trash = dataHome + QStringLiteral("/Trash");
    // mkdir() succeeds only if it made the folder itself, so the owner-only permissions are never
    // forced on a Trash that was already there.
    if (!dataHome.isEmpty() && !QFileInfo(trash).isDir() && QDir().mkpath(dataHome) && QDir(dataHome).mkdir(QStringLiteral("Trash")))
        QFile::setPermissions(trash, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Looks at the disk again, so a Trash that another process made meanwhile counts.
    if (dataHome.isEmpty() || !QFileInfo(trash).isDir()) {
        qCWarning(lcWorkspace) << "No Trash can be made in" << dataHome << "so" << path << "stays where it is";
        return false;
    }
    return QFile::moveToTrash(path);
}

} // namespace quorvel
