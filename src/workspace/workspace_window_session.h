#pragma once

#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace quorvel {

// What one workspace window showed, kept so the next launch can reopen it.
struct WorkspaceWindowSession {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> boardID;
    std::optional<QUuid> focusedProjectID;
    QSet<QUuid> expandedProjectIDs;
    std::optional<bool> showInbox;

    bool operator==(const WorkspaceWindowSession&) const = default;

    // "id" and "expandedProjectIDs" are always written; the optional members
    // only when they hold a value.
    QJsonObject toJson() const;
    // Throws JsonDecodingError when "id" or "expandedProjectIDs" is missing
    // or malformed.
    static WorkspaceWindowSession fromJson(const QJsonObject& object);
};

} // namespace quorvel
