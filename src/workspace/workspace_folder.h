#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvel {

// File rules of the workspace folder shared by the scan and the operations.
class WorkspaceFolder {
public:
    static constexpr const char* systemFolderName = ".quorvel-system";
    static constexpr const char* packageExtension = "quorvel";

    enum class EntryKind { Folder, File, SymbolicLink, Other };

    struct Entry {
        QString name;
        QString path;
        EntryKind kind;
    };

    // The direct entries of a folder whose names do not begin with ".",
    // sorted by full path in plain code-unit order. Symbolic links are
    // reported as links, never followed. Throws FileOperationError.
    static std::vector<Entry> listVisible(const QString& folder);
    // Every direct entry (hidden ones too) in the platform's listing order.
    static std::vector<Entry> listAll(const QString& folder);

    // Trims the proposed board or project name and checks it; throws the
    // invalid-package error with the fixed naming reason when refused.
    static QString validName(const QString& proposed);

    // Moves without ever replacing: an existing destination fails with the
    // file-exists error and both items stay untouched.
    static void moveItem(const QString& from, const QString& to);

    // True when anything (even a dangling link) exists at the path.
    static bool exists(const QString& path);
    static bool isDirectory(const QString& path); // not following links

    // The name has the package extension, in any letter case.
    static bool hasPackageExtension(const QString& name);
    // The name without its last extension.
    static QString baseName(const QString& name);
    static QString lastPathComponent(const QString& path);
    static QString parentFolder(const QString& path);

    // `folder`/`base` + `suffix`, else `base` N + `suffix` for N = 2, 3, …:
    // the first path where nothing exists.
    static QString numberedFreePath(const QString& folder, const QString& base, const QString& suffix);

    // Removes a file, link or folder tree without following links inside it.
    static bool removeItem(const QString& path);

    // The path with every symbolic link resolved as far as the path exists
    // (the missing tail is appended as written).
    static QString resolvedPath(const QString& path);
};

} // namespace quorvel
