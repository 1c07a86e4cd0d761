#pragma once

namespace quorvel {

// The whole application shows the light scheme, whatever the desktop's
// appearance: the canvas and its cards are drawn light, and the windows
// around them follow, and dialogs show the desktop's standard icons. Call
// once, after the QApplication exists.
void useLightScheme();

} // namespace quorvel
