/*
 * Relays each named post to the slots connected to one hub, created on first use and never
 * deleted.
 */
#include "platform/notification_hub.h"

namespace quorvel {

NotificationHub& NotificationHub::instance()
{
    static NotificationHub* hub = new NotificationHub;
    return *hub;
}

void NotificationHub::post(const QString& name, const QVariantMap& userInfo)
{
    Q_EMIT posted(name, userInfo);
}

} // namespace quorvel
