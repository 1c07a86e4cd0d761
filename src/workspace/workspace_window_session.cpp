/*
 * Converts a window session to and from a JSON object. Reading checks the type of each value and
 * throws JsonDecodingError at the first bad one, so a caller never receives a half-filled session.
 * An optional without a value is not written, and its missing key reads back as an empty optional.
 */
#include "workspace/workspace_window_session.h"

#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace quorvel {

namespace {

// The type is checked first because toString() turns a non-string into an empty string, which
// would be reported as malformed instead of as the wrong type.
QUuid requireUuid(const QJsonValue& value, const char* what)
{
    if (!value.isString())
        throw JsonDecodingError(std::string("expected a UUID for ") + what);
    const std::optional<QUuid> id = parseUuid(value.toString());
    if (!id)
        throw JsonDecodingError(std::string("malformed UUID for ") + what);
    return *id;
}

// Only absence gives an empty result. A member that is present but malformed still throws.
std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& key)
{
    if (!hasMember(object, key))
        return std::nullopt;
    return requireUuid(object.value(key), key.toUtf8().constData());
}

} // namespace

QJsonObject WorkspaceWindowSession::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidText(id));
    if (boardID)
        object.insert(QStringLiteral("boardID"), uuidText(*boardID));
    if (focusedProjectID)
        object.insert(QStringLiteral("focusedProjectID"), uuidText(*focusedProjectID));
    // Sorted so equal sets always encode alike; readers ignore the order.
    QStringList expanded;
    for (const QUuid& project : expandedProjectIDs)
        expanded.append(uuidText(project));
    std::sort(expanded.begin(), expanded.end());
    object.insert(QStringLiteral("expandedProjectIDs"), QJsonArray::fromStringList(expanded));
    if (showInbox)
        object.insert(QStringLiteral("showInbox"), *showInbox);
    return object;
}

WorkspaceWindowSession WorkspaceWindowSession::fromJson(const QJsonObject& object)
{
    WorkspaceWindowSession session;
    session.id = requireUuid(requireMember(object, QStringLiteral("id")), "id");
    session.boardID = optionalUuid(object, QStringLiteral("boardID"));
    session.focusedProjectID = optionalUuid(object, QStringLiteral("focusedProjectID"));
    const QJsonArray expanded = requireArray(object, QStringLiteral("expandedProjectIDs"));
    // Repeated IDs collapse in the set, while one bad entry rejects the whole session.
    for (const QJsonValue& value : expanded)
        session.expandedProjectIDs.insert(requireUuid(value, "expandedProjectIDs"));
    if (hasMember(object, QStringLiteral("showInbox"))) {
        const QJsonValue value = object.value(QStringLiteral("showInbox"));
        // toBool() gives false for any other type, which would pass for a stored choice.
        if (!value.isBool())
            throw JsonDecodingError("expected a Boolean for showInbox");
        session.showInbox = value.toBool();
    }
    return session;
}

} // namespace quorvel
