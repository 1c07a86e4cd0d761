#include "ai/write/quorvel_board_write_order.h"

namespace quorvel {

QuorvelBoardWriteOrder::Turn QuorvelBoardWriteOrder::take(const QSet<QUuid>& boards)
{
    Entry entry{++next_, boards, std::make_shared<QPromise<void>>(), false};
    entry.promise->start();
    Turn turn{entry.id, entry.promise->future()};
    turns_.push_back(std::move(entry));
    admit();
    return turn;
}

void QuorvelBoardWriteOrder::leave(quint64 id)
{
    for (auto it = turns_.begin(); it != turns_.end(); ++it) {
        if (it->id == id) {
            if (!it->come)
                it->promise->future().cancel();
            it->promise->finish();
            turns_.erase(it);
            break;
        }
    }
    admit();
}

void QuorvelBoardWriteOrder::admit()
{
    // A turn comes once no turn ahead of it, come or waiting, names one of
    // its boards: a waiting write is never overtaken on its own boards.
    QSet<QUuid> ahead;
    for (Entry& entry : turns_) {
        if (!entry.come && !entry.boards.intersects(ahead)) {
            entry.come = true;
            entry.promise->finish();
        }
        ahead.unite(entry.boards);
    }
}

} // namespace quorvel
