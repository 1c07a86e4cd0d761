#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// Remembers the board identity read from each package manifest, keyed by
// the manifest file's inode, size and change times. Manifests are only ever
// replaced whole (a new inode), so an unchanged key means unchanged bytes;
// a scan then costs one lstat per board instead of decoding manifests that
// list thousands of asset hashes.
class ManifestIdentityCache {
public:
    // Returns the cached identity when the manifest is unchanged, else calls
    // `read` (which throws the manifest's error) and remembers its result.
    QUuid boardID(const QString& packagePath, const std::function<QUuid(const QString&)>& read);
    void clear() { entries_.clear(); }

private:
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        QUuid id;
    };
    static std::optional<Stamp> stampOf(const QString& manifestPath);

    QHash<QString, Entry> entries_;
};

} // namespace quorvel
