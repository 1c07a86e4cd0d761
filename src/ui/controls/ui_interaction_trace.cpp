/*
 * Writes interaction steps to the points-of-interest log category and works out how old an input
 * event is, for the application's own events and for Qt's.
 */
#include "ui/controls/ui_interaction_trace.h"

#include "platform/clock.h"
#include "platform/logging.h"

#include <QDeadlineTimer>
#include <QInputEvent>

#include <algorithm>

namespace quorvel {

double UIInteractionTrace::eventAgeMs(const InputEvent& event)
{
    // Both times are in seconds: received at 12.000 and read at 12.016 gives 16 ms. A receipt time
    // ahead of the clock gives 0.
    return std::max(0.0, (Clock::system()->monotonicSeconds() - event.receivedAt) * 1000.0);
}

void UIInteractionTrace::pointerRouted(const InputEvent& event)
{
    qCInfo(lcPointsOfInterest, "PointerRouted event_age_ms=%.2f", eventAgeMs(event));
}

void UIInteractionTrace::deferredButtonCallback(const InputEvent* current)
{
    // -1 stands for a callback without a current event.
    qCInfo(lcPointsOfInterest, "DeferredButtonCallback event_type=%ld", current ? long(current->type) : -1L);
}

void UIInteractionTrace::action(const QString& name)
{
    qCInfo(lcPointsOfInterest, "UIAction %s", qUtf8Printable(name));
}

double UIInteractionTrace::eventAgeMs(const QInputEvent& event)
{
    // Event timestamps are milliseconds on the platform's monotonic clock.
    const qint64 now = QDeadlineTimer::current().deadline();
    return std::max<qint64>(0, now - qint64(event.timestamp()));
}

} // namespace quorvel
