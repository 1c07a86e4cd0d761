#include "workspace/manifest_identity_cache.h"

#include <QFile>

#include <sys/stat.h>

namespace quorvel {

std::optional<ManifestIdentityCache::Stamp> ManifestIdentityCache::stampOf(const QString& manifestPath)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(manifestPath).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    Stamp stamp;
    stamp.device = static_cast<quint64>(info.st_dev);
    stamp.inode = static_cast<quint64>(info.st_ino);
    stamp.size = static_cast<qint64>(info.st_size);
    stamp.modifiedNanoseconds = static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changedNanoseconds = static_cast<qint64>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
}

QUuid ManifestIdentityCache::boardID(const QString& packagePath, const std::function<QUuid(const QString&)>& read)
{
    const QString manifestPath = packagePath + QStringLiteral("/manifest.json");
    const std::optional<Stamp> stamp = stampOf(manifestPath);
    if (stamp) {
        const auto it = entries_.constFind(packagePath);
        if (it != entries_.cend() && it->stamp == *stamp)
            return it->id;
    }
    // Only successful reads of a plain file are remembered: every failure is
    // read again next time, so a fixed package shows up at once.
    entries_.remove(packagePath);
    const QUuid id = read(packagePath);
    if (stamp && stampOf(manifestPath) == stamp)
        entries_.insert(packagePath, Entry{*stamp, id});
    return id;
}

} // namespace quorvel
