/*
 * Logs selection events as points of interest, each line with a fresh id from one process-wide
 * counter.
 */
#include "ui/canvas/canvas_selection_trace.h"

#include "ui/controls/ui_interaction_trace.h"
#include "platform/logging.h"

#include <atomic>

namespace quorvel {

namespace {

quint64 nextSignpostId()
{
    // Ids start at 1, and the atomic increment keeps them distinct even across threads.
    static std::atomic<quint64> next { 1 };
    return next++;
}

} // namespace

void CanvasSelectionTrace::mouseDown(const InputEvent& event)
{
    qCInfo(lcPointsOfInterest, "MouseDown id=%llu event_age_ms=%.2f", nextSignpostId(),
        UIInteractionTrace::eventAgeMs(event));
}

void CanvasSelectionTrace::event(const char* name)
{
    qCInfo(lcPointsOfInterest, "%s id=%llu", name, nextSignpostId());
}

} // namespace quorvel
