#pragma once

#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace quorvel {

// The one rule for which boards exist for AI tools, used by request routing,
// by the grant context of approvals and by the read service's refresh alike.
// A board is visible when it is not hidden, its package is not itself a
// symbolic link, and its package resolves to a place inside the workspace
// folder. A package whose link status cannot be read (gone, unreadable
// parent) is invisible: it cannot be shown to lie inside the folder.
QList<BoardInfo> aiVisibleBoards(const QList<BoardInfo>& containers, const QSet<QUuid>& excludedBoards,
                                 const QString& workspaceFolder);

// Whether one package passes the path rule (the hidden test aside).
bool aiPackageInsideWorkspace(const QString& packagePath, const QString& canonicalWorkspaceFolder);

// The projects in order, each keeping only the boards in `visible`. A
// project none of whose boards is visible is left out; a project that holds
// no board at all stays listed.
QList<ProjectInfo> aiVisibleProjects(const QList<ProjectInfo>& projects, const QSet<QUuid>& visible);

QSet<QUuid> aiBoardIDs(const QList<BoardInfo>& boards);

} // namespace quorvel
