#pragma once

#include "ai/changes/ai_change_records.h"

#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// Which AI connection may undo a change set. The bridge names a connection
// "user id:process id:session" after its peer's credentials, so a client
// that starts again (a new `quorvel --mcp` process) comes back under a new
// name. The connection that made a set may undo it; once that connection's
// process has ended, a later connection of the same user whose client name
// is the same may too. Any other client is refused.
class AIChangeOwner {
public:
    AIChangeOwner() = delete;

    // Whether a process with this id still runs (the real check when none
    // is given).
    using ProcessRunning = std::function<bool(qint64 pid)>;

    static bool mayUndo(const AIChangeSet& set, const QString& caller, const QString& client, const ProcessRunning& running = {});

    // The user id and process id of a bridge connection name; none when the
    // name is not of that form.
    struct Connection {
        qint64 uid = -1;
        qint64 pid = -1;
    };
    static std::optional<Connection> parse(const QString& connectionID);

    static bool processRunning(qint64 pid);
};

} // namespace quorvel
