/*
 * Wraps POSIX and Linux calls that write, swap, move and flush files, with exceptions that carry
 * errno. An atomic write goes to a uniquely named file beside the target, is flushed, and is then
 * renamed over the target before the folder is flushed. Swapping and moving first try a single
 * renameat2() call and take several steps where that is not supported.
 */
#include "platform/atomic_file.h"

#include "platform/uuid_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The staging file has to be in the target's folder, because rename() cannot cross file systems.
// The fresh UUID keeps simultaneous writers apart.
QString siblingPath(const QString& path, const QString& prefix)
{
    const QFileInfo info(path);
    return info.absolutePath() + u'/' + prefix + uuidText(makeUuid()) + QStringLiteral(".tmp");
}

void writeAll(int fd, QByteArrayView bytes, const QString& path)
{
    const char* data = bytes.data();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        // write() may take fewer bytes than asked: if 4,096 of 10,000 are written, the next round
        // starts at byte 4,096 with 5,904 left. EINTR means nothing was written yet, so the same
        // call is repeated.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileOperationError(errno, path);
        }
        data += written;
        remaining -= written;
    }
}

int renameFlags(const QString& from, const QString& to, unsigned int flags)
{
    return ::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), flags);
}

void renameOrThrow(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw FileOperationError(errno, from);
}

} // namespace

// Text and context are joined, as in "File exists: /a/b"; the number is kept separately so callers
// can test for a certain error.
FileOperationError::FileOperationError(int errorNumber, const QString& context)
    : std::runtime_error((QString::fromLocal8Bit(std::strerror(errorNumber)) + QStringLiteral(": ") + context).toStdString())
    , errorNumber_(errorNumber)
{
}

QString FileOperationError::systemText() const
{
    return QString::fromLocal8Bit(std::strerror(errorNumber_));
}

void writeFileAtomically(const QString& path, QByteArrayView bytes, const AtomicWriteOptions& options)
{
    const QString staging = siblingPath(path, QStringLiteral(".staging-"));
    const QByteArray stagingNative = native(staging);
    // With O_EXCL an existing name, even a link, makes open() fail instead of being written into.
    // The process umask can still take away bits of the requested permissions.
    const int fd = ::open(stagingNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
    if (fd < 0)
        throw FileOperationError(errno, path);
    bool descriptorOpen = true;
    try {
        writeAll(fd, bytes, path);
        // Must come before the rename. Otherwise the new name could reach the disk ahead of the
        // content, and a power loss could leave an empty or short file.
        if (::fsync(fd) != 0)
            throw FileOperationError(errno, path);
        // close() releases the descriptor even when it fails; closing it a
        // second time could close a descriptor another thread just opened.
        descriptorOpen = false;
        if (::close(fd) != 0)
            throw FileOperationError(errno, path);
    } catch (...) {
        if (descriptorOpen)
            ::close(fd);
        ::unlink(stagingNative.constData());
        throw;
    }
    try {
        // The descriptor is closed by now, so a failure only has the staging name to remove. An
        // exception thrown by the hook takes the same way out and reaches the caller.
        if (options.beforeReplace)
            options.beforeReplace();
        renameOrThrow(staging, path);
    } catch (...) {
        ::unlink(stagingNative.constData());
        throw;
    }
    // The rename changed the folder's listing, so the folder is flushed to make the new name last
    // through a power loss.
    syncPath(QFileInfo(path).absolutePath());
}

void writeNewFile(const QString& path, QByteArrayView bytes, int permissions)
{
    const QByteArray nativePath = native(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (fd < 0)
        throw FileOperationError(errno, path);
    try {
        writeAll(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        ::unlink(nativePath.constData());
        throw;
    }
    if (::close(fd) != 0) {
        // Saved at once, because unlink() can overwrite errno.
        const int error = errno;
        ::unlink(nativePath.constData());
        throw FileOperationError(error, path);
    }
}

void exchangePaths(const QString& first, const QString& second, ExchangeMethod method)
{
    if (method == ExchangeMethod::Automatic) {
        if (renameFlags(first, second, RENAME_EXCHANGE) == 0) {
            syncPath(QFileInfo(first).absolutePath());
            return;
        }
        const int error = errno;
        // These three codes are taken as "not supported here" and lead to the fallback. Others,
        // such as ENOENT for a missing path, are final.
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            throw FileOperationError(error, first);
    }
    // The aside name is derived from the first path, so that a crash between
    // the renames can be repaired by whoever next looks for the first path
    // (restoreInterruptedExchange's callers).
    const QString aside = exchangeAsidePath(first);
    // With A at the first path and B at the second, A goes aside, B moves to the first path and A
    // then takes the second. After this line the first path is empty until the next rename
    // succeeds.
    renameOrThrow(first, aside);
    try {
        renameOrThrow(second, first);
    } catch (...) {
        ::rename(native(aside).constData(), native(first).constData());
        throw;
    }
    renameOrThrow(aside, second);
    syncPath(QFileInfo(first).absolutePath());
}

QString exchangeAsidePath(const QString& first)
{
    const QFileInfo info(first);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".exchange");
}

void moveNoReplace(const QString& from, const QString& to)
{
    if (renameFlags(from, to, RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        throw FileOperationError(error, to);
    // A file system without RENAME_NOREPLACE: link() refuses an existing
    // name atomically for files; folders get a checked rename.
    struct stat info {};
    if (::lstat(native(from).constData(), &info) != 0)
        throw FileOperationError(errno, from);
    if (!S_ISDIR(info.st_mode)) {
        // Between link() and unlink() the file has both names, so an interruption leaves an extra
        // name rather than no file.
        if (::link(native(from).constData(), native(to).constData()) != 0)
            throw FileOperationError(errno, to);
        ::unlink(native(from).constData());
        return;
    }
    // Folders cannot be hard-linked, and a plain rename() would silently replace an empty folder,
    // hence this test. lstat() also finds a dangling link at the destination.
    if (::lstat(native(to).constData(), &info) == 0)
        throw FileOperationError(EEXIST, to);
    renameOrThrow(from, to);
}

void syncPath(const QString& path)
{
    // Folders cannot be opened for writing, and fsync() accepts a read-only descriptor on Linux.
    // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer, and O_NOFOLLOW makes a
    // link as the last part fail.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw FileOperationError(errno, path);
    // EINVAL: this kind of file (or file system) has nothing to flush.
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    if (error != 0)
        throw FileOperationError(error, path);
}

LinkCheck checkSymbolicLink(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return LinkCheck::Unreadable;
    return S_ISLNK(info.st_mode) ? LinkCheck::Link : LinkCheck::NotLink;
}

} // namespace quorvel
