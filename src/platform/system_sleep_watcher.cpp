/*
 * Subscribes to logind's sleep signal at most once and passes on its start as willSleep().
 */
#include "platform/system_sleep_watcher.h"

#include "platform/logging.h"

#include <QDBusConnection>

namespace quorvel {

SystemSleepWatcher& SystemSleepWatcher::shared()
{
    // Never deleted, so no destructor touches Qt's bus connection during static teardown.
    static auto* const watcher = new SystemSleepWatcher;
    return *watcher;
}

void SystemSleepWatcher::listen()
{
    if (askedTheBus_)
        return;
    // Set before the attempt, so a missing bus is not tried again.
    askedTheBus_ = true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCDebug(lcCanvas, "No system bus: the system's sleep is not watched");
        return;
    }
    listening_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
}

void SystemSleepWatcher::prepareForSleep(bool start)
{
    // The signal also comes with false on waking, which is ignored.
    if (start)
        Q_EMIT willSleep();
}

} // namespace quorvel
