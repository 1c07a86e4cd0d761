#pragma once

#include "ai/write/quorvel_board_write_order.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace quorvel {

class AIChangeCenter;
class BoardSessionRegistry;
class Clock;
class QuorvelLiveWrites;
class ReferenceIndex;
class WorkspaceStore;

// What the board tools' handlers and the edit transaction work with beside
// the call (whose change set is the call's own): the workspace and its
// index, the boards' registry, the change journal's center, the clock, the
// live marks and the turns of the writes to each board. One per write
// service, which owns it; work that holds it needs no more of the service,
// and work that outlives the service finds it gone. Main thread only.
struct QuorvelWriteContext {
    WorkspaceStore* workspace = nullptr;
    std::shared_ptr<ReferenceIndex> index;
    QString workspaceKey;
    BoardSessionRegistry* registry = nullptr;
    AIChangeCenter* center = nullptr;
    QuorvelLiveWrites* liveWrites = nullptr; // no live marks when null
    std::shared_ptr<Clock> clock;
    // Told after each durable write (crash tests stop the process there).
    std::function<void(const QString&)> afterWrite;
    QuorvelBoardWriteOrder order;

    void wrote(const QString& step) const
    {
        if (afterWrite)
            afterWrite(step);
    }
    // Clears the boards' live marks of `token` once they have lingered.
    void scheduleLiveClear(const QList<QUuid>& boards, quint64 token, double linger) const;
};

} // namespace quorvel
