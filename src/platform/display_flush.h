#pragma once

namespace quorvel {

// Sends whatever requests the X connection still holds before the main
// thread goes to sleep. Qt's xcb backend can queue a request (the release
// of a short server grab, say) outside its own event handling; with no event
// arriving to flush it, the whole display waits for a process that is
// itself waiting for events. Does nothing on other platforms.
void flushDisplayBeforeSleeping();

} // namespace quorvel
