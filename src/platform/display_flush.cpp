/*
 * Hooks an xcb_flush into the main thread's event dispatcher. Call it once the application exists;
 * each further call would add another connection.
 */
#include "platform/display_flush.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quorvel {

void flushDisplayBeforeSleeping()
{
    if (!qGuiApp)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qGuiApp->thread());
    if (!connection || !dispatcher)
        return;
    // Direct, since a queued call would wait for the very loop about to sleep.
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qGuiApp,
        [connection] { xcb_flush(connection); }, Qt::DirectConnection);
}

} // namespace quorvel
