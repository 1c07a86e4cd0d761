/*
 * Keeps a map from cleaned workspace path to window records, loaded from the settings at
 * construction and saved back as one JSON string. Lookups and changes first pass the folder
 * through workspacePath, so different spellings reach the same records. createWindow adds records,
 * while update and close touch existing ones and do nothing once isTerminating is set.
 * restoredWorkspaces_ lives only in memory and limits additionalWindowIDs to one answer per
 * workspace.
 */
#include "workspace/workspace_session_store.h"

#include "platform/stored_json.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

// The whole stored value decodes or none of it does: a damaged value must
// not half-restore windows.
QMap<QString, QList<WorkspaceWindowSession>> decodeSessions(const std::optional<QJsonValue>& stored)
{
    QMap<QString, QList<WorkspaceWindowSession>> result;
    // An absent value, as on a first run, is no error and gives an empty map.
    if (!stored || !stored->isString())
        return result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored->toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return result;
    try {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isArray())
                return {};
            QList<WorkspaceWindowSession> list;
            for (const QJsonValue& value : it.value().toArray()) {
                if (!value.isObject())
                    return {};
                list.append(WorkspaceWindowSession::fromJson(value.toObject()));
            }
            result.insert(it.key(), list);
        }
    } catch (const JsonDecodingError&) {
        // Returns a new map because result may already hold workspaces decoded before the failure.
        return {};
    }
    return result;
}

} // namespace

// Only a reference to the settings is kept, so they must outlive the store.
WorkspaceSessionStore::WorkspaceSessionStore(UserDefaults& defaults)
    : defaults_(defaults)
    , sessions_(decodeSessions(defaults.value(QString::fromLatin1(key))))
{
}

WorkspaceSessionStore& WorkspaceSessionStore::shared()
{
    static WorkspaceSessionStore store(UserDefaults::standard());
    return store;
}

QString WorkspaceSessionStore::workspacePath(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // "/w/Plans/" and "/w/x/../Plans" both become "/w/Plans". Links are not resolved, so a linked
    // path keeps its own key.
    return QDir::cleanPath(folder);
}

QList<WorkspaceWindowSession> WorkspaceSessionStore::windows(const QString& workspace) const
{
    const QString path = workspacePath(workspace);
    if (path.isEmpty())
        return {};
    // value returns an empty list for an unknown path without adding it to the map.
    return sessions_.value(path);
}

QUuid WorkspaceSessionStore::initialWindowID(const QString& workspace)
{
    const QList<WorkspaceWindowSession> list = windows(workspace);
    if (!list.isEmpty())
        return list.first().id;
    const QUuid id = QUuid::createUuid();
    // Recording the new window makes the next call return the same ID. With an empty path nothing
    // is stored, so each call returns a fresh one.
    createWindow(workspace, std::nullopt, id);
    return id;
}

WorkspaceWindowSession WorkspaceSessionStore::createWindow(const QString& workspace, std::optional<QUuid> boardID, const QUuid& id)
{
    const QString path = workspacePath(workspace);
    // This copy predates the append below, so its emptiness later tells whether this is the
    // workspace's first window.
    const QList<WorkspaceWindowSession> list = windows(workspace);
    for (const WorkspaceWindowSession& existing : list) {
        // A known ID returns its stored record unchanged, and the boardID passed in is ignored.
        if (existing.id == id)
            return existing;
    }
    WorkspaceWindowSession session;
    session.id = id;
    session.boardID = boardID;
    // A new window starts from the expanded projects shared in the settings; entries that do not
    // parse as UUIDs are skipped.
    if (const std::optional<QJsonArray> expanded = defaults_.array(QString::fromLatin1(expandedProjectsKey))) {
        for (const QJsonValue& value : *expanded) {
            if (const std::optional<QUuid> project = parseUuid(value.toString()))
                session.expandedProjectIDs.insert(*project);
        }
    }
    // Closing the last window empties the list, so the next window opened without a board shows
    // the inbox again.
    session.showInbox = !boardID && list.isEmpty();
    if (!path.isEmpty()) {
        sessions_[path].append(session);
        save();
    }
    return session;
}

void WorkspaceSessionStore::update(const WorkspaceWindowSession& session, const QString& workspace)
{
    const QString path = workspacePath(workspace);
    // The contains test keeps the operator[] below from inserting an empty list for an unknown
    // workspace. An ID missing from the list is ignored too, so a late update cannot bring back a
    // closed window.
    if (isTerminating || path.isEmpty() || !sessions_.contains(path))
        return;
    QList<WorkspaceWindowSession>& list = sessions_[path];
    for (WorkspaceWindowSession& existing : list) {
        if (existing.id == session.id) {
            // Rewriting the settings file for a record it already holds
            // costs a rename and a flush to disk for nothing.
            if (existing == session)
                return;
            existing = session;
            save();
            return;
        }
    }
}

void WorkspaceSessionStore::close(const QUuid& windowID, const QString& workspace)
{
    const QString path = workspacePath(workspace);
    if (isTerminating || path.isEmpty())
        return;
    auto it = sessions_.find(path);
    // Removing the last window leaves an empty list under the path, which save writes as an empty
    // array.
    if (it != sessions_.end())
        it->removeIf([&](const WorkspaceWindowSession& session) { return session.id == windowID; });
    save();
}

QList<QUuid> WorkspaceSessionStore::additionalWindowIDs(const QString& workspace, const QUuid& excluding)
{
    const QString path = workspacePath(workspace);
    if (path.isEmpty() || restoredWorkspaces_.contains(path))
        return {};
    // Marked on the first call, whatever it finds, so later calls return nothing and windows are
    // not reopened twice. A new store starts unmarked.
    restoredWorkspaces_.insert(path);
    QList<QUuid> ids;
    for (const WorkspaceWindowSession& session : sessions_.value(path)) {
        if (session.id != excluding)
            ids.append(session.id);
    }
    return ids;
}

void WorkspaceSessionStore::save()
{
    // Rebuilds the value for all workspaces from memory, so a change made to the stored string
    // elsewhere since loading is overwritten.
    QJsonObject object;
    for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
        QJsonArray list;
        for (const WorkspaceWindowSession& session : it.value())
            list.append(session.toJson());
        object.insert(it.key(), list);
    }
    defaults_.setValue(QString::fromLatin1(key), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    defaults_.sync();
}

} // namespace quorvel
