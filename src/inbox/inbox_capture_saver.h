#pragma once

#include "values/canvas_element.h"
#include "values/canvas_imported_content.h"
#include "platform/clock.h"
#include "store/board_session_registry.h"
#include "workspace/board_info.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

namespace quorvel {

// Saves one capture into the Waiting Room board: lays the imported contents
// out, stamps them as one batch stacked above everything already there,
// commits the whole board under the reference-mutation lease and saves the
// package at once. A capture that finds the Waiting Room leased by another
// reference operation waits for that lease to end and then saves: the
// clipboard or drag source it came from may be gone by then, so its
// contents are never thrown away. Main thread only.
class InboxCaptureSaver {
public:
    struct Options {
        std::shared_ptr<Clock> clock; // the system clock when empty
        // Called each time the capture has to wait for the Waiting Room's lease.
        std::function<void()> onWaiting;
    };

    explicit InboxCaptureSaver(BoardSessionRegistry& registry);
    InboxCaptureSaver(BoardSessionRegistry& registry, Options options);

    // Called with the new elements as stored right after the commit, before
    // the package is saved.
    using Committed = std::function<void(const QList<CanvasElement>&)>;

    // The new elements as stored, in the store's order. Fails with
    // InboxError empty when the layout yields nothing, unavailable when the
    // lease does not yield the Waiting Room's store, and with the commit's
    // failure (the board unchanged). Once the commit succeeded the capture
    // counts as saved: a failing package save shows in the board's save
    // status and is retried by the store's next save.
    QFuture<QList<CanvasElement>> save(const BoardInfo& inbox, const QList<CanvasImportedContent>& contents,
                                       Committed committed = {});

    // The elements of one batch in layout order: stamps (`at` floored to a
    // whole second, `batchID`, ordinals from 0) and stacking from the
    // highest zIndex of `existing` (0 when empty) + 1.
    static QList<CanvasElement> stamp(QList<CanvasElement> laidOut, const QList<CanvasElement>& existing,
                                      const QUuid& batchID, const QDateTime& at);
    // The contents laid out as new elements around the origin, in layout order.
    static QList<CanvasElement> layOut(const QList<CanvasImportedContent>& contents);
    // "Saved 1 reference to the Waiting Room", "Saved 3 references …".
    static QString savedMessage(qsizetype count);

private:
    QFuture<BoardSessionRegistry::StoreMap> lease(const BoardInfo& inbox);

    BoardSessionRegistry& registry_;
    Options options_;
};

} // namespace quorvel
