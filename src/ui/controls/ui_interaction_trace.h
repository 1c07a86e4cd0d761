#pragma once

#include "ui/controls/input_event.h"

#include <QString>

class QInputEvent;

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
    // A user action on a named control ("SidebarToggle", "OpenBoard", a
    // panel button about to act, …).
    static void action(const QString& name);

    // Milliseconds since the application received `event`, never negative.
    static double eventAgeMs(const InputEvent& event);
    // How long ago a Qt input event happened, in milliseconds, never negative.
    static double eventAgeMs(const QInputEvent& event);
};

} // namespace quorvel
