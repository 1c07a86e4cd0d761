/*
 * Hands a board's metadata announcement to the main thread, where the one shared sender, created
 * on first use, emits it.
 */
#include "store/board_notifications.h"

#include "platform/main_thread.h"

namespace quorvel {

BoardNotifications& BoardNotifications::instance()
{
    static BoardNotifications* notifications = [] {
        auto* object = new BoardNotifications;
        if (QCoreApplication::instance())
            object->moveToThread(QCoreApplication::instance()->thread());
        return object;
    }();
    return *notifications;
}

void BoardNotifications::postMetadataChanged(const QUuid& boardID)
{
    // Without an application object the announcement is dropped, not kept for later.
    if (!QCoreApplication::instance())
        return;
    runOnMainThread([boardID] { Q_EMIT instance().metadataChanged(boardID); });
}

} // namespace quorvel
