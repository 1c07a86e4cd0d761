#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// How far AI tools may go in one workspace; stored and sent by raw value.
enum class AIAccessLevel { Off, ReadOnly, DraftsOnly, EditWithUndo };

// One board's override of the workspace's level.
enum class BoardAIAccess { ReadWrite, ReadOnly, Hidden };

struct AIAccessLevels {
    // In listing order.
    static const QList<AIAccessLevel>& all();
    static QString toString(AIAccessLevel level); // "off", "readOnly", ...
    static std::optional<AIAccessLevel> fromString(const QString& raw);
    // The wording of the status line and the menu's options.
    static QString displayTitle(AIAccessLevel level);
    // Whether changing tools may run at all.
    static bool canWrite(AIAccessLevel level);
};

struct BoardAIAccesses {
    static const QList<BoardAIAccess>& all();
    static QString toString(BoardAIAccess access); // "readWrite", "readOnly", "hidden"
    static std::optional<BoardAIAccess> fromString(const QString& raw);
};

} // namespace quorvel
