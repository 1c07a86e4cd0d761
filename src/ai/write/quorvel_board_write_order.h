#pragma once

#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QUuid>

#include <list>
#include <memory>

namespace quorvel {

// The order of the AI writes of one workspace: the writes to one board take
// their turns in the order they arrived, and writes to boards no earlier
// write waits for go at once, side by side. A write holds its turn from
// before it leases its boards until it has let them go, so a later one
// waits for it instead of finding the boards leased. Main thread only.
class QuorvelBoardWriteOrder {
public:
    QuorvelBoardWriteOrder() = default;
    QuorvelBoardWriteOrder(const QuorvelBoardWriteOrder&) = delete;
    QuorvelBoardWriteOrder& operator=(const QuorvelBoardWriteOrder&) = delete;

    // A turn on `boards`, behind every turn taken earlier on any of them:
    // the future settles when it comes (at once when none is ahead), and is
    // cancelled when the order goes away first.
    struct Turn {
        quint64 id = 0;
        QFuture<void> ready;
    };
    Turn take(const QSet<QUuid>& boards);
    // Ends a turn, come or still waiting, and lets the next ones go.
    void leave(quint64 id);

    // Turns taken and not left (tests and diagnostics).
    qsizetype pending() const { return qsizetype(turns_.size()); }

private:
    struct Entry {
        quint64 id = 0;
        QSet<QUuid> boards;
        std::shared_ptr<QPromise<void>> promise;
        bool come = false;
    };
    void admit();

    std::list<Entry> turns_;
    quint64 next_ = 0;
};

} // namespace quorvel
