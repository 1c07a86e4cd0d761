#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quorvel {

// What changes whenever a file's bytes may have: its device and inode, size
// and modification and change times. A file that is only ever replaced
// whole (a staged write renamed into place) gets a new stamp on every
// replacement, so an equal stamp lets a reader keep what it decoded before.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of `path` itself (a symbolic link is not followed); nothing
    // unless it is a regular file.
    static std::optional<FileStamp> ofRegularFile(const QString& path);
};

} // namespace quorvel
