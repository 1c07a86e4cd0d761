/*
 * Inspects, names, moves and deletes items in a workspace folder through functions that hold no
 * state between calls. Both listings run through list, which gives each name a kind from kindOf;
 * only listVisible drops dot names and sorts. Existence and kind are tested with lstat, so a link
 * is judged as itself, while resolvedPath deliberately follows links. Listing and moving report
 * failure by throwing, but removeItem returns false.
 */
#include "workspace/workspace_folder.h"

#include "platform/atomic_file.h"
#include "platform/uuid_text.h"
#include "workspace/workspace_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace quorvel {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses the type readdir already supplied, so lstat runs only where the file system reports
// DT_UNKNOWN. An entry that vanishes before that lstat becomes Other.
WorkspaceFolder::EntryKind kindOf(const QString& path, unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return WorkspaceFolder::EntryKind::Folder;
    case DT_REG:
        return WorkspaceFolder::EntryKind::File;
    case DT_LNK:
        return WorkspaceFolder::EntryKind::SymbolicLink;
    case DT_UNKNOWN:
        break;
    default:
        return WorkspaceFolder::EntryKind::Other;
    }
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return WorkspaceFolder::EntryKind::Other;
    if (S_ISDIR(info.st_mode))
        return WorkspaceFolder::EntryKind::Folder;
    if (S_ISREG(info.st_mode))
        return WorkspaceFolder::EntryKind::File;
    if (S_ISLNK(info.st_mode))
        return WorkspaceFolder::EntryKind::SymbolicLink;
    return WorkspaceFolder::EntryKind::Other;
}

std::vector<WorkspaceFolder::Entry> list(const QString& folder, bool includeHidden)
{
    DIR* directory = ::opendir(native(folder).constData());
    if (!directory)
        throw FileOperationError(errno, folder);
    std::vector<WorkspaceFolder::Entry> entries;
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    while (const dirent* item = ::readdir(directory)) {
        const QString name = QFile::decodeName(item->d_name);
        if (name == u"." || name == u"..")
            continue;
        if (!includeHidden && name.startsWith(u'.'))
            continue;
        const QString path = folder + u'/' + name;
        entries.push_back({name, path, kindOf(path, item->d_type)});
        // Only readdir's own failure ends the listing: the lstat above may
        // have failed on an entry that vanished meanwhile.
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(directory);
    if (error != 0)
        throw FileOperationError(error, folder);
    return entries;
}

} // namespace

std::vector<WorkspaceFolder::Entry> WorkspaceFolder::listVisible(const QString& folder)
{
    std::vector<Entry> entries = list(folder, false);
    // readdir promises no order; sorting lets repeated scans meet the same entries in the same
    // sequence.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

std::vector<WorkspaceFolder::Entry> WorkspaceFolder::listAll(const QString& folder)
{
    return list(folder, true);
}

QString WorkspaceFolder::validName(const QString& proposed)
{
    const QString name = proposed.trimmed();
    // Length is counted in UTF-8 bytes after trimming: 60 three-byte characters make 180 and pass,
    // 61 make 183 and are refused.
    const bool refused = name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u':')
        || name.startsWith(u'.') || name.toUtf8().size() > 180
        // A folder named like a package would be taken for a board by
        // every scan.
        || hasPackageExtension(name);
    if (refused)
        throwInvalidName();
    return name;
}

void WorkspaceFolder::moveItem(const QString& from, const QString& to)
{
    if (exists(to))
        throw FileOperationError(EEXIST, to);
    // An item can appear at the destination after the check above, so a plain rename, which may
    // overwrite, must not replace this call.
    moveNoReplace(from, to);
}

bool WorkspaceFolder::exists(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

bool WorkspaceFolder::isDirectory(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WorkspaceFolder::hasPackageExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && name.mid(dot + 1).compare(QLatin1String(packageExtension), Qt::CaseInsensitive) == 0;
}

QString WorkspaceFolder::baseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 is no extension: ".notes" stays whole, while "plan.v2.quorvel" becomes
    // "plan.v2".
    return dot > 0 ? name.left(dot) : name;
}

QString WorkspaceFolder::lastPathComponent(const QString& path)
{
    QString trimmed = path;
    // "/a/b//" yields "b". The size test keeps a lone "/", which then yields an empty name.
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

QString WorkspaceFolder::parentFolder(const QString& path)
{
    // Without cleanPath, a trailing slash would make "/a/b/" its own parent.
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}

QString WorkspaceFolder::numberedFreePath(const QString& folder, const QString& base, const QString& suffix)
{
    QString candidate = folder + u'/' + base + suffix;
    // With "Plan.quorvel" and "Plan 2.quorvel" taken, the result is "Plan 3.quorvel". Nothing
    // reserves it, so callers must still create or move without replacing.
    for (int number = 2; exists(candidate); ++number)
        candidate = folder + u'/' + base + u' ' + QString::number(number) + suffix;
    return candidate;
}

bool WorkspaceFolder::removeItem(const QString& path)
{
    struct stat info {};
    // An item that is already gone counts as removed; other lstat failures return false.
    if (::lstat(native(path).constData(), &info) != 0)
        return errno == ENOENT;
    // A link to a folder is not S_ISDIR under lstat, so it reaches unlink and its target stays.
    if (S_ISDIR(info.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(native(path).constData()) == 0;
}

QString WorkspaceFolder::resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList tail;
    // Climbs to the nearest existing ancestor. If "/link" points to "/data" and "a" is missing,
    // "/link/a/b" leaves the tail a, b and gives "/data/a/b". A dangling link counts as missing
    // here and joins the tail.
    while (!existing.isEmpty() && existing != u"/" && !QFileInfo::exists(existing)) {
        tail.prepend(lastPathComponent(existing));
        existing = parentFolder(existing);
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString& part : tail)
        resolved += u'/' + part;
    return QDir::cleanPath(resolved);
}

} // namespace quorvel
