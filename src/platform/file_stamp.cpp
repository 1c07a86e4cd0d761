/*
 * Builds the stamp from a single lstat call, whose failure, as for a missing file, gives nullopt.
 */
#include "platform/file_stamp.h"

#include <QFile>

#include <sys/stat.h>

namespace quorvel {

std::optional<FileStamp> FileStamp::ofRegularFile(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<quint64>(info.st_dev);
    stamp.inode = static_cast<quint64>(info.st_ino);
    stamp.size = static_cast<qint64>(info.st_size);
    // Seconds and nanoseconds join in one integer: 2 s and 5 ns give 2000000005.
    stamp.modifiedNanoseconds = static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changedNanoseconds = static_cast<qint64>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
}

} // namespace quorvel
