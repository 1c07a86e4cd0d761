#pragma once

#include <QString>

namespace quorvel {

// The per-user application data folder "Quorvel": $QUORVEL_DATA_HOME when set
// (tests point it at a temporary folder), else "$XDG_DATA_HOME/Quorvel",
// else "~/.local/share/Quorvel". Not created by this call.
QString applicationDataFolder();

// A path inside the application data folder, e.g. "Working/<UUID>".
QString applicationDataPath(const QString& relative);

// Creates the folder (and missing parents) and gives the folder itself mode
// 0700. Returns false when it cannot be created or is not a directory.
bool ensurePrivateFolder(const QString& path);

} // namespace quorvel
