#pragma once

#include <QString>

namespace quorvel {

// Moves a file or folder into the user's Trash (the desktop's Trash
// folders). The home Trash lives in the data folder ($XDG_DATA_HOME, by
// default ~/.local/share); Qt makes the Trash there only when that folder
// already exists, and when it cannot make one it puts the item into the
// process's current folder instead, where the user would never find it.
// So the data folder is made first, and a Trash that cannot be made
// refuses the move: the item stays where it was and false is returned.
namespace UserTrash {

bool moveToTrash(const QString& path);

} // namespace UserTrash

} // namespace quorvel
