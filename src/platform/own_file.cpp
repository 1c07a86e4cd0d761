#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

int openOwnRegularFile(const QString& path, int flags, mode_t mode)
{
    const QByteArray native = path.toLocal8Bit();
    // Something other than a regular file at the path is never opened.
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return -1;
    // Opened without waiting: a FIFO planted at the path would otherwise
    // hold the caller until someone opens its other end.
    const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool ownRegularFileExists(const QString& path)
{
    struct stat info {};
    const QByteArray native = path.toLocal8Bit();
    return ::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void appendToOwnRegularFile(const QString& path, const QByteArray& bytes)
{
    const int fd = openOwnRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

} // namespace quorvel
