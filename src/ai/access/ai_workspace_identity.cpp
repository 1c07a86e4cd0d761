/*
 * Derives a workspace's identity from its folder: a canonical path, a hash of that path used as a
 * settings key, and an identifier read from the workspace file that can outlast a move. When the
 * file gives no identifier, the path hash stands in. AIWorkspaceIdentity remembers the last answer
 * and reuses it while the folder and the file's stamp stay the same.
 */
#include "ai/access/ai_workspace_identity.h"

#include "platform/sha256.h"
#include "workspace/workspace_metadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

// The workspace file is a few hundred bytes; anything far larger is not ours.
constexpr qint64 kIdentityFileLimit = 1 << 20;

} // namespace

QString aiCanonicalWorkspacePath(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    const QString resolved = QFileInfo(absolute).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a missing folder still gets a
    // stable absolute path, with its links unresolved.
    return resolved.isEmpty() ? absolute : QDir::cleanPath(resolved);
}

QString aiWorkspaceKey(const QString& folder)
{
    const QString path = aiCanonicalWorkspacePath(folder);
    if (path.isEmpty())
        return {};
    return sha256Hex(path.toUtf8());
}

QString aiWorkspaceIdentifier(const QString& folder)
{
    const QString path = aiCanonicalWorkspacePath(folder);
    if (path.isEmpty())
        return {};
    const QFileInfo info(QDir(path).filePath(QString::fromLatin1(WorkspaceMetadata::fileName)));
    // isFile follows links, so a link to a regular file needs its own test to be turned away.
    if (info.isFile() && !info.isSymLink() && info.size() <= kIdentityFileLimit) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(file.read(kIdentityFileLimit));
            const QJsonValue id = document.object().value(QStringLiteral("workspaceID"));
            if (document.isObject() && id.isString())
                return id.toString();
        }
    }
    // Reached when the file is missing, refused, unreadable or holds no string identifier; the
    // identity then changes if the folder moves.
    return aiWorkspaceKey(path);
}

QString AIWorkspaceIdentity::identifier(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    const QString file = QDir(folder).filePath(QString::fromLatin1(WorkspaceMetadata::fileName));
    const std::optional<FileStamp> before = FileStamp::ofRegularFile(file);
    if (before && folder == folder_ && before == stamp_)
        return identifier_;
    const QString identifier = aiWorkspaceIdentifier(folder);
    // Kept only when the file stood still while it was read; a missing file
    // is asked about again every time, so the file appearing is seen at once.
    const bool steady = before && FileStamp::ofRegularFile(file) == before;
    // All three fields are set or cleared together. An empty folder_ cannot match a later call,
    // because an empty folder returns early.
    folder_ = steady ? folder : QString();
    stamp_ = steady ? before : std::nullopt;
    identifier_ = steady ? identifier : QString();
    return identifier;
}

QString aiWorkspaceTitle(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // Cleaning drops a trailing slash, after which fileName would be empty: "/home/Work/" gives
    // "Work".
    return QFileInfo(QDir::cleanPath(folder)).fileName();
}

} // namespace quorvel
