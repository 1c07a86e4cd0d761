#pragma once

#include <QString>

namespace quorvel {

// Whether top-level windows can be see-through. On X11 that needs a
// compositing manager; without one a translucent window's clear parts
// show black, so floating panels draw themselves opaque instead.
class WindowTranslucency {
public:
    // For this application's display (asked once, then remembered).
    static bool available();
    // Whether a compositing manager runs on the X display `display`
    // (":1", or the environment's display when empty); false when the
    // display cannot be reached.
    static bool compositorRunsOn(const QString& display);
};

} // namespace quorvel
