/*
 * Maps the two access enums to the texts they are stored under and back, and decides which levels
 * may write. Parsing walks the list from all() and compares the text with each toString result, so
 * a new value has to be added to both the list and the switch before its text can be read back.
 */
#include "ai/access/ai_access_level.h"

namespace quorvel {

const QList<AIAccessLevel>& AIAccessLevels::all()
{
    static const QList<AIAccessLevel> levels{AIAccessLevel::Off, AIAccessLevel::ReadOnly, AIAccessLevel::DraftsOnly,
                                             AIAccessLevel::EditWithUndo};
    return levels;
}

QString AIAccessLevels::toString(AIAccessLevel level)
{
    // The last case breaks out to the return below, so each path yields a text. With no default
    // label, the compiler can warn about an enumerator that has no case.
    switch (level) {
    case AIAccessLevel::Off:
        return QStringLiteral("off");
    case AIAccessLevel::ReadOnly:
        return QStringLiteral("readOnly");
    case AIAccessLevel::DraftsOnly:
        return QStringLiteral("draftsOnly");
    case AIAccessLevel::EditWithUndo:
        break;
    }
    return QStringLiteral("editWithUndo");
}

std::optional<AIAccessLevel> AIAccessLevels::fromString(const QString& raw)
{
    for (AIAccessLevel level : all()) {
        // The match is exact and case-sensitive: "readonly" finds nothing, and
        // AIGrantStore::storedLevel then moves on to the bare boolean.
        if (toString(level) == raw)
            return level;
    }
    return std::nullopt;
}

QString AIAccessLevels::displayTitle(AIAccessLevel level)
{
    switch (level) {
    case AIAccessLevel::Off:
        return QStringLiteral("Off");
    case AIAccessLevel::ReadOnly:
        return QStringLiteral("Read only");
    case AIAccessLevel::DraftsOnly:
        return QStringLiteral("Drafts only");
    case AIAccessLevel::EditWithUndo:
        break;
    }
    return QStringLiteral("Edit with undo");
}

bool AIAccessLevels::canWrite(AIAccessLevel level)
{
    return level == AIAccessLevel::DraftsOnly || level == AIAccessLevel::EditWithUndo;
}

const QList<BoardAIAccess>& BoardAIAccesses::all()
{
    static const QList<BoardAIAccess> accesses{BoardAIAccess::ReadWrite, BoardAIAccess::ReadOnly, BoardAIAccess::Hidden};
    return accesses;
}

QString BoardAIAccesses::toString(BoardAIAccess access)
{
    switch (access) {
    case BoardAIAccess::ReadWrite:
        return QStringLiteral("readWrite");
    case BoardAIAccess::ReadOnly:
        return QStringLiteral("readOnly");
    case BoardAIAccess::Hidden:
        break;
    }
    return QStringLiteral("hidden");
}

std::optional<BoardAIAccess> BoardAIAccesses::fromString(const QString& raw)
{
    for (BoardAIAccess access : all()) {
        if (toString(access) == raw)
            return access;
    }
    return std::nullopt;
}

} // namespace quorvel
