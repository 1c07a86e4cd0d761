/*
 * Sends wheel events from an unfocused control to the scroll area around it. A guard is a child of
 * its control and filters its events; those it doesn't redirect go on to the control.
 */
#include "ui/controls/scroll_wheel_guard.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace quorvel {

void ScrollWheelGuard::install(QWidget* control)
{
    // Wheel turns alone no longer give the control focus.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new ScrollWheelGuard(control));
}

bool ScrollWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || control->hasFocus())
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    QAbstractScrollArea* area = nullptr;
    // Climbs from the parent and stops at the first scroll area, so the innermost one scrolls.
    for (QWidget* up = control->parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(up);
    if (area) {
        QWidget* viewport = area->viewport();
        const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
        // The copy carries the position in the viewport's coordinates; the deltas and phase stay
        // as they were.
        QWheelEvent scrolled(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                             wheel->phase(), wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(viewport, &scrolled);
    }
    // Taken either way: an unfocused control never turns.
    return true;
}

} // namespace quorvel
