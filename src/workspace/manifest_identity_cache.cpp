#include "workspace/manifest_identity_cache.h"

namespace quorvel {

QUuid ManifestIdentityCache::boardID(const QString& packagePath, const std::function<QUuid(const QString&)>& read)
{
    const QString manifestPath = packagePath + QStringLiteral("/manifest.json");
    const std::optional<FileStamp> stamp = FileStamp::ofRegularFile(manifestPath);
    if (stamp) {
        const auto it = entries_.constFind(packagePath);
        if (it != entries_.cend() && it->stamp == *stamp)
            return it->id;
    }
    // Only successful reads of a plain file are remembered: every failure is
    // read again next time, so a fixed package shows up at once.
    entries_.remove(packagePath);
    const QUuid id = read(packagePath);
    if (stamp && FileStamp::ofRegularFile(manifestPath) == stamp)
        entries_.insert(packagePath, Entry{*stamp, id});
    return id;
}

} // namespace quorvel
