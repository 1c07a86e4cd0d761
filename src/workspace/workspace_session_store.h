#pragma once

#include "workspace/workspace_window_session.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvel {

class UserDefaults;

// Remembers, per workspace folder, which windows were open and what each
// showed. Main thread only. Every operation takes the workspace folder path;
// an empty path means no workspace is open, and then nothing is stored.
class WorkspaceSessionStore {
public:
    static constexpr const char* key = "quorvel.windowSessions.v1";
    static constexpr const char* expandedProjectsKey = "quorvel.expandedProjects";

    explicit WorkspaceSessionStore(UserDefaults& defaults);

    // The process-wide store over the standard user defaults.
    static WorkspaceSessionStore& shared();

    QList<WorkspaceWindowSession> windows(const QString& workspace) const;
    QUuid initialWindowID(const QString& workspace);
    WorkspaceWindowSession createWindow(const QString& workspace, std::optional<QUuid> boardID, const QUuid& id);
    void update(const WorkspaceWindowSession& session, const QString& workspace);
    void close(const QUuid& windowID, const QString& workspace);
    QList<QUuid> additionalWindowIDs(const QString& workspace, const QUuid& excluding);

    // Set by the application while it quits, so the windows the quit closes
    // keep their sessions.
    bool isTerminating = false;

    // The key under which a workspace folder's sessions are kept.
    static QString workspacePath(const QString& folder);

private:
    void save();

    UserDefaults& defaults_;
    QMap<QString, QList<WorkspaceWindowSession>> sessions_;
    QSet<QString> restoredWorkspaces_;
};

} // namespace quorvel
