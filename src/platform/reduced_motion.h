#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// Whether the desktop asks for less motion: GNOME's
// "org.gnome.desktop.interface enable-animations" turned off. The
// environment variable QUORVEL_REDUCE_MOTION ("1" or "0") overrides the
// desktop (tests, sessions without GNOME settings). The desktop is asked
// once per process; the override is read on every call.
bool desktopReducesMotion();
// The same answer, with the override read now and the desktop asked only
// when the returned function is first called: asking the desktop starts a
// process and waits for it, which nothing drawn before its first animation
// should wait for.
std::function<bool()> desktopReducesMotionWhenAsked();

// The answer that `gsettings get ... enable-animations` printed: "false"
// means reduced motion, "true" means none; anything else is no answer.
std::optional<bool> reducedMotionFromGSettings(const QString& output);

} // namespace quorvel
