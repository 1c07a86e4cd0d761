#include "media/media_files.h"

#include "platform/uuid_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUuid>

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace MediaFiles {

namespace {

// Reads a regular file up to `maxBytes`: all of it (a file larger than the
// cap is refused) or, for a head, its first bytes.
std::optional<QByteArray> mediaFilesRead(const QString& path, qint64 maxBytes, bool wholeFile)
{
    if (maxBytes < 0)
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps open() of a FIFO without a writer from hanging; the
    // regular-file test below then refuses it.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (wholeFile && info.st_size > maxBytes)) {
        ::close(fd);
        return std::nullopt;
    }
    // A whole file is read one byte past the cap, so that one which grew
    // since fstat is refused once it passes it; a head stops at the size
    // fstat saw.
    const qint64 readLimit = wholeFile ? maxBytes + 1 : std::min<qint64>(maxBytes, info.st_size);
    QByteArray bytes(static_cast<qsizetype>(std::min<qint64>(info.st_size, readLimit)), Qt::Uninitialized);
    qint64 filled = 0;
    bool failed = false;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() >= readLimit)
                break;
            bytes.resize(bytes.size() + std::min<qint64>(65536, readLimit - bytes.size()));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (failed || filled > maxBytes)
        return std::nullopt;
    bytes.truncate(static_cast<qsizetype>(filled));
    return bytes;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    return mediaFilesRead(path, maxBytes, true);
}

std::optional<QByteArray> readRegularFileHead(const QString& path, qint64 maxBytes)
{
    return mediaFilesRead(path, maxBytes, false);
}

std::optional<qint64> regularFileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

QString privateTemporaryRoot()
{
    const QByteArray overridden = qgetenv("QUORVEL_CACHE_HOME");
    if (!overridden.isEmpty())
        return QDir(QString::fromLocal8Bit(overridden)).filePath(QStringLiteral("tmp"));
    QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(cache).filePath(QStringLiteral("Quorvel/tmp"));
}

namespace {

bool makePrivateDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace

namespace {

qint64 nowNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

const qint64 startedAt = nowNanoseconds();

// The lock file every instance holds shared in the private temporary root.
const QByteArray kInUseName = QByteArrayLiteral(".in-use");

qint64 modifiedNanoseconds(const struct stat& info)
{
    return static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// Removes a tree without following any link in it.
void removeTreeNoFollow(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    if (DIR* directory = ::opendir(path.constData())) {
        QList<QByteArray> names;
        while (const dirent* entry = ::readdir(directory)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(directory);
        for (const QByteArray& name : std::as_const(names))
            removeTreeNoFollow(path + '/' + name);
    }
    ::rmdir(path.constData());
}

} // namespace

int sweepPrivateTemporaryRoot()
{
    const QString rootPath = privateTemporaryRoot();
    if (!makePrivateDirectory(QFileInfo(rootPath).path()) || !makePrivateDirectory(rootPath))
        return 0;
    const QByteArray root = QFile::encodeName(rootPath);
    // The folder is the user's, shared by instances on other data folders:
    // each holds a shared lock on it for its life, and only a process that
    // finds no other holder may clear it.
    static QHash<QByteArray, int> held; // by root; kept open for the process's life
    int inUse = held.value(root, -1);
    if (inUse < 0) {
        inUse = ::open((root + '/' + kInUseName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (inUse < 0)
            return 0;
        held.insert(root, inUse);
    }
    const auto holdShared = qScopeGuard([inUse] { ::flock(inUse, LOCK_SH); });
    if (::flock(inUse, LOCK_EX | LOCK_NB) != 0)
        return 0;
    DIR* directory = ::opendir(root.constData());
    if (!directory)
        return 0;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(directory);
    int removed = 0;
    for (const QByteArray& name : std::as_const(names)) {
        if (name == kInUseName)
            continue;
        const QByteArray path = root + '/' + name;
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || modifiedNanoseconds(info) >= startedAt)
            continue; // possibly at work in this process
        removeTreeNoFollow(path);
        ++removed;
    }
    return removed;
}

std::optional<QString> makePrivateTemporaryFolder(const QString& prefix)
{
    const QString root = privateTemporaryRoot();
    // The "Quorvel" folder and "tmp" are ours: both private.
    if (!makePrivateDirectory(QFileInfo(root).path()) || !makePrivateDirectory(root))
        return std::nullopt;
    const QString folder = QDir(root).filePath(prefix + uuidText(QUuid::createUuid()));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::nullopt;
    return folder;
}

} // namespace MediaFiles

} // namespace quorvel
