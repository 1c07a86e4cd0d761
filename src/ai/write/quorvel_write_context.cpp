/*
 * Clears the given boards' live marks for one token after a delay on the clock, and does nothing
 * if the marks are gone by then.
 */
#include "ai/write/quorvel_write_context.h"

#include "ai/write/quorvel_live_writes.h"
#include "platform/clock.h"

#include <QPointer>

namespace quorvel {

void QuorvelWriteContext::scheduleLiveClear(const QList<QUuid>& boards, quint64 token, double linger) const
{
    if (!liveWrites)
        return;
    QPointer<QuorvelLiveWrites> marks(liveWrites);
    clock->schedule(linger, liveWrites, [marks, boards, token] {
        if (!marks)
            return;
        for (const QUuid& id : boards)
            marks->clear(id, token);
    });
}

} // namespace quorvel
