#pragma once

#include "platform/atomic_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace quorvel {

// The file-system steps of package work, each throwing FileOperationError
// (the system's own text) instead of answering false. Nothing here follows a
// symbolic link.
class PackageFiles {
public:
    struct Entry {
        bool isLink = false;
        bool isDirectory = false;
        bool isRegular = false;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0; // since 1970
    };

    static Entry inspect(const QString& path);
    // Nothing when the path does not exist; other failures throw.
    static std::optional<Entry> inspectIfPresent(const QString& path);
    static LinkCheck linkState(const QString& path);

    // Every entry name of a folder, hidden ones included.
    static QStringList list(const QString& directory);
    static QByteArray readAll(const QString& path);

    // mkdir of one folder (its parent must exist); fails when it exists.
    static void makeDirectory(const QString& path);
    // mkdir -p
    static void makePath(const QString& path);
    // Best effort; never throws.
    static void removeTree(const QString& path);

    // Copies a regular file's bytes to a new file (which must not exist),
    // flushed.
    static void copyFile(const QString& from, const QString& to);
    // Hard link, or a copy where linking is refused (another volume).
    static void linkOrCopy(const QString& from, const QString& to);
    // The tree copies take regular files and folders only (a link, pipe,
    // socket or device fails them) and flush each folder they fill and each
    // file they copy (together, see SyncBatch) before they return.
    // Asset folder "assets/xx/hash" layout copied by links (or copies).
    static void linkTree(const QString& fromDirectory, const QString& toDirectory);
    // Copies a whole folder tree.
    static void copyTree(const QString& fromDirectory, const QString& toDirectory);

    // SHA-256 of a file read in chunks of at most 1 MiB, lower-case hex.
    static QString streamHash(const QString& path);

    // A failure met in a board's private files (its working copy, a hidden
    // staging folder) as the user should read it: a file error, a full disk
    // or an I/O error is reported against the board's own package, never the
    // hidden path. Any other failure is the one being handled: call it inside
    // the handler that caught `error`.
    static std::exception_ptr failureNamingPackage(const std::exception& error, const QString& packagePath);
};

} // namespace quorvel
