#pragma once

#include "ui/controls/input_event.h"

namespace quorvel {

// Signposts of the selection path ("com.quorvel.canvas" PointsOfInterest).
class CanvasSelectionTrace {
public:
    CanvasSelectionTrace() = delete;

    // "MouseDown" with the press's age.
    static void mouseDown(const InputEvent& event);
    // Any other named event of the selection path ("MouseUp",
    // "FocusApplied", …), each with a new id.
    static void event(const char* name);
};

} // namespace quorvel
