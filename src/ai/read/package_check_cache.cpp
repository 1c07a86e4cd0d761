#include "ai/read/package_check_cache.h"

#include "store/board_store.h"

#include <QDir>
#include <QFile>

#include <exception>

#include <sys/stat.h>

namespace quorvel {

bool PackageCheckCache::FileStamp::operator==(const FileStamp& other) const
{
    return exists == other.exists && inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec
        && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

PackageCheckCache::Stamp PackageCheckCache::stamp(const QString& packagePath)
{
    // Plain stat calls: a request may look at every closed board, and file
    // times made into local dates cost far more than the calls themselves.
    const QByteArray folder = QFile::encodeName(packagePath);
    Stamp made;
    const char* names[] = {"/manifest.json", "/canvas.sqlite", "/canvas.sqlite-wal", ""};
    for (size_t i = 0; i < made.size(); ++i) {
        struct stat info{};
        const QByteArray path = folder + names[i];
        if (::stat(path.constData(), &info) != 0)
            continue;
        made[i] = FileStamp{true, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    return made;
}

std::optional<QString> PackageCheckCache::failure(const QString& packagePath, const std::optional<quint64>& changes)
{
    const QString key = QDir::cleanPath(packagePath);
    const auto found = entries_.find(key);
    // Nothing heard of since the files were last looked at: the check then
    // still holds.
    if (found != entries_.end() && changes && found->stampedAt && *found->stampedAt >= *changes)
        return found->failure;
    ++stampings_;
    const Stamp current = stamp(key);
    if (found != entries_.end() && found->stamp == current) {
        found->stampedAt = changes;
        return found->failure;
    }
    Entry entry{current, std::nullopt, changes};
    ++checks_;
    try {
        BoardStore::validatePackage(key, false);
    } catch (const std::exception& error) {
        entry.failure = QString::fromUtf8(error.what());
    }
    entries_.insert(key, entry);
    return entry.failure;
}

} // namespace quorvel
