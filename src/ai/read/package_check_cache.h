#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace quorvel {

// Remembers which closed board packages passed their check, by folder and
// by the size and change time of the files the check reads, so that an
// unchanged package is checked once rather than on every request.
class PackageCheckCache {
public:
    // The failure text of the package's check, or nullopt when it passes.
    std::optional<QString> failure(const QString& packagePath);
    int checks() const { return checks_; }

private:
    struct Entry {
        QString stamp;
        std::optional<QString> failure;
    };
    static QString stamp(const QString& packagePath);

    QHash<QString, Entry> entries_;
    int checks_ = 0;
};

} // namespace quorvel
