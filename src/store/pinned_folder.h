#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// A folder held open by a descriptor, so that it is found again after it was
// renamed or moved within its volume: a package that moves while it is read
// (its project renamed, the board moved to another project) is read on at its
// new place instead of failing at the old one.
class PinnedFolder {
public:
    // A folder that cannot be opened is held by nothing: its place is then
    // never known.
    explicit PinnedFolder(const QString& path);
    ~PinnedFolder();
    PinnedFolder(const PinnedFolder&) = delete;
    PinnedFolder& operator=(const PinnedFolder&) = delete;

    // The folder's path now; nothing once it was removed or when it could
    // not be held.
    std::optional<QString> currentPath() const;

private:
    int descriptor_ = -1;
};

} // namespace quorvel
