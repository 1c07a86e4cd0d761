#include "ai/access/ai_visible_boards.h"

#include "ai/access/ai_workspace_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace quorvel {

bool aiPackageInsideWorkspace(const QString& packagePath, const QString& canonicalWorkspaceFolder)
{
    if (packagePath.isEmpty() || canonicalWorkspaceFolder.isEmpty())
        return false;
    struct stat status {};
    const QByteArray native = QFile::encodeName(QDir::cleanPath(packagePath));
    if (::lstat(native.constData(), &status) != 0 || S_ISLNK(status.st_mode))
        return false;
    const QString resolved = QFileInfo(packagePath).canonicalFilePath();
    if (resolved.isEmpty())
        return false;
    const QString prefix = canonicalWorkspaceFolder.endsWith(u'/') ? canonicalWorkspaceFolder : canonicalWorkspaceFolder + u'/';
    return resolved.startsWith(prefix);
}

QList<BoardInfo> aiVisibleBoards(const QList<BoardInfo>& containers, const QSet<QUuid>& excludedBoards,
                                 const QString& workspaceFolder)
{
    const QString folder = aiCanonicalWorkspacePath(workspaceFolder);
    QList<BoardInfo> visible;
    for (const BoardInfo& board : containers) {
        if (!excludedBoards.contains(board.id) && aiPackageInsideWorkspace(board.url, folder))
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
