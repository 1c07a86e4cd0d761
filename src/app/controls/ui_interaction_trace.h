#pragma once

#include "app/controls/input_event.h"

#include <QString>

namespace quorvel {

// Signposts of the interaction path ("com.quorvel.canvas" PointsOfInterest):
// the immediate router's routed actions, platform button callbacks and the
// named actions of floating panel buttons.
class UIInteractionTrace {
public:
    UIInteractionTrace() = delete;

    // The router is about to run a control's action for `event`.
    static void pointerRouted(const InputEvent& event);
    // A control's own button callback arrived while `current` was the
    // application's current event (none for a callback without one).
    static void deferredButtonCallback(const InputEvent* current);
    // A panel button is about to act.
    static void uiAction(const QString& name);

    // Milliseconds since the application received `event`, never negative.
    static double eventAgeMs(const InputEvent& event);
};

} // namespace quorvel
