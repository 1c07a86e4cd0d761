#include "ai/access/ai_visible_boards.h"

#include "ai/access/ai_workspace_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace quorvel {

namespace {

// The canonical form of a package path. A clean path whose last part is no
// link resolves as its folder does, with its own name after it: the boards
// of one project share one resolution of their folder (in `folders`).
QString canonicalPackagePath(const QString& packagePath, const QString& cleaned, QHash<QString, QString>& folders)
{
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    if (cleaned != packagePath || slash <= 0)
        return QFileInfo(packagePath).canonicalFilePath();
    const QString parent = cleaned.left(slash);
    auto folder = folders.constFind(parent);
    if (folder == folders.cend())
        folder = folders.insert(parent, QFileInfo(parent).canonicalFilePath());
    if (folder->isEmpty())
        return {};
    return (*folder == u"/" ? QString() : *folder) + cleaned.mid(slash);
}

bool packageInside(const QString& packagePath, const QString& canonicalWorkspaceFolder, QHash<QString, QString>& folders)
{
    if (packagePath.isEmpty() || canonicalWorkspaceFolder.isEmpty())
        return false;
    struct stat status {};
    const QString cleaned = QDir::cleanPath(packagePath);
    const QByteArray native = QFile::encodeName(cleaned);
    if (::lstat(native.constData(), &status) != 0 || S_ISLNK(status.st_mode))
        return false;
    const QString resolved = canonicalPackagePath(packagePath, cleaned, folders);
    if (resolved.isEmpty())
        return false;
    const QString prefix = canonicalWorkspaceFolder.endsWith(u'/') ? canonicalWorkspaceFolder : canonicalWorkspaceFolder + u'/';
    return resolved.startsWith(prefix);
}

} // namespace

bool aiPackageInsideWorkspace(const QString& packagePath, const QString& canonicalWorkspaceFolder)
{
    QHash<QString, QString> folders;
    return packageInside(packagePath, canonicalWorkspaceFolder, folders);
}

QList<BoardInfo> aiVisibleBoards(const QList<BoardInfo>& containers, const QSet<QUuid>& excludedBoards,
                                 const QString& workspaceFolder)
{
    const QString folder = aiCanonicalWorkspacePath(workspaceFolder);
    // Resolved afresh on every call: a folder swapped for a link since the
    // last request is seen at once.
    QHash<QString, QString> folders;
    QList<BoardInfo> visible;
    for (const BoardInfo& board : containers) {
        if (!excludedBoards.contains(board.id) && packageInside(board.url, folder, folders))
            visible.append(board);
    }
    return visible;
}

QList<ProjectInfo> aiVisibleProjects(const QList<ProjectInfo>& projects, const QSet<QUuid>& visible)
{
    QList<ProjectInfo> narrowed;
    narrowed.reserve(projects.size());
    for (ProjectInfo project : projects) {
        QList<BoardInfo> kept;
        for (const BoardInfo& board : project.boards) {
            if (visible.contains(board.id))
                kept.append(board);
        }
        // A project whose boards are all hidden is hidden with them; one
        // that holds no board at all hides nothing and stays listed.
        if (kept.isEmpty() && !project.boards.isEmpty())
            continue;
        project.boards = kept;
        narrowed.append(project);
    }
    return narrowed;
}

QSet<QUuid> aiBoardIDs(const QList<BoardInfo>& boards)
{
    QSet<QUuid> ids;
    for (const BoardInfo& board : boards)
        ids.insert(board.id);
    return ids;
}

} // namespace quorvel
