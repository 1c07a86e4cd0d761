#pragma once

#include "platform/file_stamp.h"

#include <QString>

#include <optional>

namespace quorvel {

// The one canonical form of a workspace folder's path for everything the AI
// side keys by workspace (grant, records store, write service): absolute,
// clean, no trailing slash, symbolic links resolved. A folder that does not
// exist keeps its cleaned absolute path.
QString aiCanonicalWorkspacePath(const QString& folder);

// SHA-256 of the canonical path's UTF-8 bytes, 64 lower-case hex digits;
// the empty text for an empty path.
QString aiWorkspaceKey(const QString& folder);

// The identifier the read tools see: the "workspaceID" text of the folder's
// ".quorvel-workspace.json" when it holds one, else the workspace key.
QString aiWorkspaceIdentifier(const QString& folder);

// aiWorkspaceIdentifier for a caller that asks on every request: the
// workspace file is read again only when it was replaced or changed (its
// stamp differs) or another folder is asked about.
class AIWorkspaceIdentity {
public:
    QString identifier(const QString& folder);

private:
    QString folder_;
    std::optional<FileStamp> stamp_;
    QString identifier_;
};

// The last path component of the folder, as the tools title the workspace.
QString aiWorkspaceTitle(const QString& folder);

} // namespace quorvel
