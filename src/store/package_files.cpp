/*
 * Wraps the POSIX calls that inspect, list, read, create, copy, link and delete files; apart from
 * removal, which reports nothing, a failed call surfaces as a FileOperationError built from errno
 * and the path. Whole-file reads, copies and hashing share one opener that accepts regular files
 * only and one chunk loop. The tree operations walk folders recursively, collect what must be
 * flushed in a SyncBatch and finish it after the walk. No state is kept between calls.
 */
#include "store/package_files.h"

#include "platform/atomic_file.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/sync_batch.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

PackageFiles::Entry entryFrom(const struct stat& info)
{
    PackageFiles::Entry entry;
    entry.isLink = S_ISLNK(info.st_mode);
    entry.isDirectory = S_ISDIR(info.st_mode);
    entry.isRegular = S_ISREG(info.st_mode);
    entry.size = static_cast<qint64>(info.st_size);
    entry.modifiedNanoseconds = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return entry;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Only regular files are read: opening never blocks (a named pipe would
// wait for a writer for ever) and anything else is refused once open.
int openForReading(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw FileOperationError(errno, path);
    struct stat info {};
    // errno is saved here because the close below may overwrite it; an entry that opens but is not
    // a regular file becomes EINVAL.
    const int error = ::fstat(fd, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
    if (error != 0) {
        ::close(fd);
        throw FileOperationError(error, path);
    }
    return fd;
}

// Calls `consume` with successive pieces until end of file. One buffer is reused, so a view is
// valid only during its call and must be copied to be kept. An empty file yields no call at all.
template <typename Consume>
void readChunks(int fd, const QString& path, Consume&& consume)
{
    QByteArray buffer(1048576, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw FileOperationError(errno, path);
        }
        if (count == 0)
            return;
        consume(QByteArrayView(buffer.constData(), count));
    }
}

} // namespace

PackageFiles::Entry PackageFiles::inspect(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        throw FileOperationError(errno, path);
    return entryFrom(info);
}

std::optional<PackageFiles::Entry> PackageFiles::inspectIfPresent(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so nothing can exist below it:
        // absent, not a failure.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileOperationError(errno, path);
    }
    return entryFrom(info);
}

LinkCheck PackageFiles::linkState(const QString& path)
{
    return checkSymbolicLink(path);
}

QStringList PackageFiles::list(const QString& directory)
{
    const int fd = ::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw FileOperationError(errno, directory);
    // On success the DIR owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileOperationError(error, directory);
    }
    QStringList names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since the work in the loop may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw FileOperationError(error, directory);
    names.sort();
    return names;
}

QByteArray PackageFiles::readAll(const QString& path)
{
    FileDescriptor fd(openForReading(path));
    QByteArray bytes;
    readChunks(fd.get(), path, [&](QByteArrayView chunk) { bytes.append(chunk.data(), chunk.size()); });
    return bytes;
}

void PackageFiles::makeDirectory(const QString& path)
{
    if (::mkdir(native(path).constData(), 0755) != 0)
        throw FileOperationError(errno, path);
}

// Works down from the deepest existing ancestor: for /a/b/c with only /a present, the calls
// recurse to /a, then create /a/b and /a/b/c. The root is its own parent, which ends the
// recursion.
void PackageFiles::makePath(const QString& path)
{
    if (inspectIfPresent(path))
        return;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path)
        makePath(parent);
    // EEXIST is accepted because another thread or process may have made the folder after the
    // check above.
    if (::mkdir(native(path).constData(), 0755) != 0 && errno != EEXIST)
        throw FileOperationError(errno, path);
}

// lstat looks at the link itself, so a link is unlinked and its target left alone. Folders are
// emptied before rmdir, which takes empty folders only; whatever could not be listed or removed
// makes rmdir fail, and its folder stays.
void PackageFiles::removeTree(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(native(path).constData());
        return;
    }
    QStringList names;
    try {
        names = list(path);
    } catch (const FileOperationError&) {
    }
    for (const QString& name : names)
        removeTree(path + u'/' + name);
    ::rmdir(native(path).constData());
}

namespace {

// A regular file's bytes into a new file (which must not exist); flushed
// here when `flush`, else left for the caller's batch. A failure removes the
// partial copy.
void copyContents(const QString& from, const QString& to, bool flush)
{
    FileDescriptor source(openForReading(from));
    FileDescriptor target(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // Thrown outside the try block: when O_EXCL refuses an existing file, the cleanup below must
    // not delete it.
    if (target.get() < 0)
        throw FileOperationError(errno, to);
    try {
        readChunks(source.get(), from, [&](QByteArrayView chunk) {
            const char* data = chunk.data();
            qsizetype remaining = chunk.size();
            while (remaining > 0) {
                // write may take less than asked: 4096 of 1048576 bytes leave 1044480 for the next
                // round.
                const ssize_t written = ::write(target.get(), data, static_cast<size_t>(remaining));
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    throw FileOperationError(errno, to);
                }
                data += written;
                remaining -= written;
            }
        });
        if (flush && ::fsync(target.get()) != 0)
            throw FileOperationError(errno, to);
        // close can report a late write error, so its result counts. release comes first, as the
        // destructor must not close the same number again.
        if (::close(target.release()) != 0)
            throw FileOperationError(errno, to);
    } catch (...) {
        ::unlink(native(to).constData());
        throw;
    }
}

enum class Placement { Link, Copy };

// Recreates a folder tree, refusing links: files are hard-linked (copied
// where linking is refused) or copied. Every copied file and every folder
// filled is handed to `flushes` once complete.
void rebuildTree(const QString& fromDirectory, const QString& toDirectory, Placement placement, SyncBatch& flushes)
{
    if (placement == Placement::Link)
        PackageFiles::makePath(toDirectory); // linking may fill a folder that already holds some files
    else
        PackageFiles::makeDirectory(toDirectory);
    for (const QString& name : PackageFiles::list(fromDirectory)) {
        const QString from = fromDirectory + u'/' + name;
        const QString to = toDirectory + u'/' + name;
        const PackageFiles::Entry entry = PackageFiles::inspect(from);
        if (entry.isLink)
            throw FileOperationError(ELOOP, from);
        if (entry.isDirectory) {
            rebuildTree(from, to, placement, flushes);
        } else if (entry.isRegular) {
            // A new hard link shares the source's bytes, so only its folder entry needs flushing,
            // which the folder's own flush covers. Any refusal falls through to the copy, whose
            // O_EXCL also rejects a name already taken.
            if (placement == Placement::Link && ::link(native(from).constData(), native(to).constData()) == 0)
                continue;
            copyContents(from, to, false);
            flushes.add(to);
        } else {
            throw FileOperationError(EINVAL, from); // pipes, sockets, devices
        }
    }
    flushes.add(toDirectory);
}

// The new entries (and copied bytes) reach the disk before anyone relies on
// them; the flushes run together rather than one disk round trip each.
void rebuildTreeDurably(const QString& fromDirectory, const QString& toDirectory, Placement placement)
{
    SyncBatch flushes;
    rebuildTree(fromDirectory, toDirectory, placement, flushes);
    flushes.finish();
}

} // namespace

void PackageFiles::copyFile(const QString& from, const QString& to)
{
    copyContents(from, to, true);
}

// After a link both names share one file, so a later write in place through either shows in both;
// after a copy they are independent.
void PackageFiles::linkOrCopy(const QString& from, const QString& to)
{
    if (::link(native(from).constData(), native(to).constData()) == 0)
        return;
    copyFile(from, to);
}

void PackageFiles::linkTree(const QString& fromDirectory, const QString& toDirectory)
{
    rebuildTreeDurably(fromDirectory, toDirectory, Placement::Link);
}

void PackageFiles::copyTree(const QString& fromDirectory, const QString& toDirectory)
{
    rebuildTreeDurably(fromDirectory, toDirectory, Placement::Copy);
}

QString PackageFiles::streamHash(const QString& path)
{
    FileDescriptor fd(openForReading(path));
    Sha256 hash;
    readChunks(fd.get(), path, [&](QByteArrayView chunk) { hash.addData(chunk); });
    return hash.hexResult();
}

// Returns the failure for the caller to rethrow. A file error keeps its number and changes only
// its path. In the last case std::current_exception gives null outside a handler.
std::exception_ptr PackageFiles::failureNamingPackage(const std::exception& error, const QString& packagePath)
{
    if (const auto* file = dynamic_cast<const FileOperationError*>(&error))
        return std::make_exception_ptr(FileOperationError(file->errorNumber(), packagePath));
    if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) {
        // The low byte of an extended SQLite code is its primary code: SQLITE_IOERR_WRITE is 778,
        // and 778 & 0xff is 10, SQLITE_IOERR.
        if ((database->resultCode() & 0xff) == SQLITE_FULL)
            return std::make_exception_ptr(FileOperationError(ENOSPC, packagePath));
        if ((database->resultCode() & 0xff) == SQLITE_IOERR)
            return std::make_exception_ptr(FileOperationError(EIO, packagePath));
    }
    return std::current_exception();
}

} // namespace quorvel
