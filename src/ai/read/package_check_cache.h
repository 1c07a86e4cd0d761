#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <optional>

#include <sys/types.h>
#include <time.h>

namespace quorvel {

// Remembers which closed board packages passed their check, by folder and
// by the size and change time of the files the check reads, so that an
// unchanged package is checked once rather than on every request.
//
// A caller that counts the changes it has heard of (the workspace watcher,
// commits, the board list) has a package's files looked at again only once
// that count has moved past the one they were last looked at under; without
// a count they are looked at on every call.
class PackageCheckCache {
public:
    // The failure text of the package's check, or nullopt when it passes.
    std::optional<QString> failure(const QString& packagePath, const std::optional<quint64>& changes = std::nullopt);
    // How many checks have run, and how many times a package's files were
    // looked at to see whether its last check still holds.
    int checks() const { return checks_; }
    int stampings() const { return stampings_; }

private:
    // What the check depends on, as the file system reports it: the three
    // files it reads and the folder holding them.
    struct FileStamp {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& other) const;
    };
    using Stamp = std::array<FileStamp, 4>;
    struct Entry {
        Stamp stamp;
        std::optional<QString> failure;
        std::optional<quint64> stampedAt; // the change count it was last looked at under
    };
    static Stamp stamp(const QString& packagePath);

    QHash<QString, Entry> entries_;
    int checks_ = 0;
    int stampings_ = 0;
};

} // namespace quorvel
