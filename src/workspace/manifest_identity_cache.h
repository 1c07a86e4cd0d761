#pragma once

#include "platform/file_stamp.h"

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
    struct Entry {
        FileStamp stamp;
        QUuid id;
    };

    QHash<QString, Entry> entries_;
};

} // namespace quorvel
