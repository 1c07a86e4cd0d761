#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvel {

// Reading outside files and making private scratch folders for media work.
namespace MediaFiles {

// The bytes of a regular file of at most `maxBytes` bytes. Devices, FIFOs,
// sockets and folders are refused before anything is read (a dropped
// /dev/zero would otherwise never end), and the read itself stops one byte
// past the cap, so a file that grows while it is read is refused too.
// Files are read, never mapped: a mapped file that another program truncates
// kills the process.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// At most the first `maxBytes` bytes of a regular file (fewer when the file
// is shorter); refuses what readRegularFile refuses, whatever its size.
std::optional<QByteArray> readRegularFileHead(const QString& path, qint64 maxBytes);

// The size of a regular file (symbolic links followed), or nothing for
// anything else.
std::optional<qint64> regularFileSize(const QString& path);

// "$XDG_CACHE_HOME/Quorvel/tmp" (default "~/.cache/Quorvel/tmp"), overridable
// with QUORVEL_CACHE_HOME for tests. Not created by this call.
QString privateTemporaryRoot();

// Creates "<root>/<prefix><UUID>" with mode 0700 (the root and its parents
// inside the cache folder too) and returns its path, or nothing on failure.
std::optional<QString> makePrivateTemporaryFolder(const QString& prefix);

// Removes the entries of the private temporary root that predate this
// process: the temporary copies of runs that were killed. Only the one
// running instance may call it (others may still be using theirs). Returns
// how many entries went.
int sweepPrivateTemporaryRoot();

} // namespace MediaFiles

} // namespace quorvel
