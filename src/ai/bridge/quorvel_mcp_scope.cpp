/*
 * Writes a scope as JSON with its board ids as UUID text, and reads one back only if its type is
 * one of the three known words and all its board ids parse.
 */
#include "ai/bridge/quorvel_mcp_scope.h"

#include "platform/uuid_text.h"

namespace quorvel {

JsonValue QuorvelMCPScope::toJson() const
{
    JsonArray boards;
    for (const QUuid& board : boardIDs)
        boards.emplace_back(uuidText(board));
    return JsonValue(JsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("type"), type},
                                {QStringLiteral("boardIDs"), JsonValue(std::move(boards))}});
}

QuorvelMCPScope QuorvelMCPScope::fromJson(const JsonValue& value)
{
    const JsonValue& id = value[QStringLiteral("id")];
    const JsonValue& title = value[QStringLiteral("title")];
    const JsonValue& type = value[QStringLiteral("type")];
    const JsonValue& boards = value[QStringLiteral("boardIDs")];
    // The members above are looked up first and judged only here, so a value that is no object
    // gives the same error as a missing key.
    if (!value.isObject() || !id.isString() || !title.isString() || !type.isString() || !boards.isArray())
        throw JsonValueError("A scope needs id, title, type and boardIDs.");
    const QString kind = type.toString();
    // The comparison is exact: "Board" is refused.
    if (kind != u"workspace" && kind != u"project" && kind != u"board")
        throw JsonValueError("A scope's type is workspace, project or board.");
    QuorvelMCPScope scope{id.toString(), title.toString(), kind, {}};
    for (const JsonValue& board : boards.toArray()) {
        // An entry that is no string takes the same way out as text that is no UUID.
        const std::optional<QUuid> parsed = board.isString() ? parseUuid(board.toString()) : std::nullopt;
        if (!parsed)
            throw JsonValueError("A scope's boardIDs must be UUIDs.");
        // Repeated ids collapse in the set, so a list of A, A, B covers two boards. An empty list
        // is accepted and covers none.
        scope.boardIDs.insert(*parsed);
    }
    return scope;
}

} // namespace quorvel
