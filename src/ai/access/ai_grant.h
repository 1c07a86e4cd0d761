#pragma once

#include "ai/access/ai_access_level.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvel {

class UserDefaults;

// One workspace's grant to AI tools: the level and the two per-board sets.
// A board in neither set is read-write; one in both reads as hidden.
struct AIGrant {
    AIAccessLevel level = AIAccessLevel::EditWithUndo;
    QSet<QUuid> excludedBoards;
    QSet<QUuid> readOnlyBoards;

    BoardAIAccess access(const QUuid& board) const;
    // Moves the board out of both sets and into the one its access names.
    void setAccess(const QUuid& board, BoardAIAccess access);

    bool operator==(const AIGrant&) const = default;
};

// Where grants live in the user settings: "quorvel.mcp.grant." and the
// workspace key, with the suffixes ".level", ".excluded", ".readonly" and
// the older bare boolean and ".inbox".
//
// The key follows the folder's path, so a renamed or moved workspace
// would lose its grant and fall back to the most permissive level. Every
// write therefore also remembers, under the workspace's own identifier,
// which key holds its grant; a path that has no grant of its own takes that
// one over. A workspace that never had a grant keeps the default.
class AIGrantStore {
public:
    explicit AIGrantStore(UserDefaults& defaults);

    static constexpr const char* kPrefix = "quorvel.mcp.grant.";
    static constexpr const char* kWorkspacePrefix = "quorvel.mcp.grantOfWorkspace.";

    // "quorvel.mcp.grant." + the workspace key; empty for an empty path.
    static QString grantKey(const QString& workspacePath);
    // ".level" when it names a level, else the bare boolean, else
    // editWithUndo.
    static AIAccessLevel storedLevel(const QString& key, const UserDefaults& defaults);
    // Canonical upper-case UUID texts in ascending order.
    static QStringList sortedIDs(const QSet<QUuid>& ids);

    // The grant of the folder: level off for an empty path. `inbox` is the
    // Waiting Room board (for the older ".inbox" flag), `workspaceID` the
    // folder's identity (it carries a grant across a rename or move).
    AIGrant load(const QString& workspacePath, const std::optional<QUuid>& inbox, const QString& workspaceID);

    // Both write at once; nothing happens for an empty path.
    void storeLevel(const QString& workspacePath, AIAccessLevel level, const QString& workspaceID);
    void storeBoards(const QString& workspacePath, const AIGrant& grant, const QString& workspaceID);

private:
    QSet<QUuid> loadIDs(const QString& key) const;
    void writeIDs(const QString& key, const QSet<QUuid>& ids);
    bool hasGrant(const QString& key) const;
    void adoptMovedGrant(const QString& key, const QString& workspaceID);
    void rememberOwner(const QString& key, const QString& workspaceID);

    UserDefaults& defaults_;
};

} // namespace quorvel
