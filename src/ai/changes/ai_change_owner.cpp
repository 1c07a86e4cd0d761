/*
 * Decides whether a connection may undo a change set, going from the cheapest test to the dearest:
 * client name, exact connection name, then the user and process ids from parse(), and last a look
 * at the running processes.
 */
#include "ai/changes/ai_change_owner.h"

#include <cerrno>
#include <limits>

#include <signal.h>
#include <sys/types.h>

namespace quorvel {

std::optional<AIChangeOwner::Connection> AIChangeOwner::parse(const QString& connectionID)
{
    const qsizetype first = connectionID.indexOf(u':');
    const qsizetype second = first < 0 ? -1 : connectionID.indexOf(u':', first + 1);
    // Both colons are required, but the session after the second is not examined: "501:4242:a"
    // gives 501 and 4242, "501:4242" gives none.
    if (second < 0)
        return std::nullopt;
    bool uidRead = false;
    bool pidRead = false;
    const qint64 uid = QStringView(connectionID).left(first).toLongLong(&uidRead);
    const qint64 pid = QStringView(connectionID).mid(first + 1, second - first - 1).toLongLong(&pidRead);
    if (!uidRead || !pidRead || uid < 0 || pid < 1)
        return std::nullopt;
    return Connection{uid, pid};
}

bool AIChangeOwner::processRunning(qint64 pid)
{
    // kill() treats zero and negative ids as process groups, and a larger id would be cut to
    // another process's number. Signal 0 only probes.
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // A process of another user answers EPERM: it runs all the same.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool AIChangeOwner::mayUndo(const AIChangeSet& set, const QString& caller, const QString& client, const ProcessRunning& running)
{
    if (set.client != client)
        return false;
    if (set.owner == caller)
        return true;
    const std::optional<Connection> owner = parse(set.owner);
    const std::optional<Connection> asking = parse(caller);
    if (!owner || !asking || owner->uid != asking->uid || owner->pid == asking->pid)
        return false;
    // While the maker still runs, its sets stay its own.
    return !(running ? running(owner->pid) : processRunning(owner->pid));
}

} // namespace quorvel
