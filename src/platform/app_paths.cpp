/*
 * Works out where the application keeps its data, from two environment variables with a default
 * under the home folder, and creates folders that only their owner can enter. The path functions
 * merely build text; ensurePrivateFolder() is the one that touches the disk.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace quorvel {

QString applicationDataFolder()
{
    const QByteArray overridden = qgetenv("QUORVEL_DATA_HOME");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : QString::fromLocal8Bit(xdg);
    return QDir::cleanPath(base + QStringLiteral("/Quorvel"));
}

QString applicationDataPath(const QString& relative)
{
    return QDir::cleanPath(applicationDataFolder() + u'/' + relative);
}

bool ensurePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat() does not follow links, so a link to a folder is refused here, before chmod() would
    // follow it.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return ::chmod(native.constData(), 0700) == 0;
}

} // namespace quorvel
