#pragma once

#include <QString>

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

// The last path component of the folder, as the tools title the workspace.
QString aiWorkspaceTitle(const QString& folder);

} // namespace quorvel
