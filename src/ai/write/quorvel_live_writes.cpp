/*
 * Keeps at most one mark per board: set replaces an older mark, and clear then ignores that mark's
 * outdated token.
 */
#include "ai/write/quorvel_live_writes.h"

namespace quorvel {

void QuorvelLiveWrites::set(const QUuid& board, const LiveWrite& write)
{
    marks_.insert(board, write);
    Q_EMIT changed();
}

void QuorvelLiveWrites::clear(const QUuid& board, quint64 token)
{
    const auto it = marks_.constFind(board);
    if (it == marks_.constEnd() || it->token != token)
        return;
    marks_.erase(it);
    Q_EMIT changed();
}

} // namespace quorvel
