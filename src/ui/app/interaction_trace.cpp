/*
 * Filters the events of the whole application and picks out those that concern one window. Left
 * presses and releases go to the latency trace with the time they happened and to the log, while
 * the showing and hiding of its menus is only logged.
 */
#include "ui/app/interaction_trace.h"

#include "annotations/annotation_open_latency_trace.h"
#include "platform/logging.h"
#include "ui/controls/ui_interaction_trace.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMouseEvent>

namespace quorvel {

WindowInteractionTraceMonitor::WindowInteractionTraceMonitor(QWidget* window)
    : QObject(window)
    , window_(window)
{
    // Installed on the application because a menu is a window of its own, whose events do not pass
    // through this one.
    qApp->installEventFilter(this);
}

bool WindowInteractionTraceMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Each press reaches every widget up the chain: count it at the window.
        if (widget && widget->isWindow() && widget == window_ && mouse->button() == Qt::LeftButton) {
            // The age is in milliseconds and the uptime in seconds: an event 12 ms old at uptime
            // 5.000 happened at 4.988.
            const double happened = AnnotationOpenLatencyTrace::uptime() - UIInteractionTrace::eventAgeMs(*mouse) / 1000;
            AnnotationOpenLatencyTrace::pointerEvent(type == QEvent::MouseButtonPress, happened,
                reinterpret_cast<quintptr>(window_));
            if (type == QEvent::MouseButtonPress)
                qCDebug(lcPointsOfInterest, "WindowMouseDown event_age_ms=%.2f", UIInteractionTrace::eventAgeMs(*mouse));
            else
                qCDebug(lcPointsOfInterest, "WindowMouseUp");
        }
    } else if (auto* menu = qobject_cast<QMenu*>(watched); menu && (type == QEvent::Show || type == QEvent::Hide)
               && menu->parentWidget() && menu->parentWidget()->window() == window_) {
        // A submenu whose parent is another menu is not logged, since its parent's window is that
        // menu.
        qCDebug(lcPointsOfInterest, type == QEvent::Show ? "MenuTrackingBegan" : "MenuTrackingEnded");
    }
    return false;
}

} // namespace quorvel
