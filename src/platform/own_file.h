#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace quorvel {

// Files at fixed names in a folder other users can write to (the shared
// temporary folder): a name counts only when it is a regular file of this
// user, and no link planted there is ever followed.

// Opens `path` with `flags` (plus O_NOFOLLOW and O_CLOEXEC); -1 unless it is
// a regular file this user owns.
int openOwnRegularFile(const QString& path, int flags, mode_t mode = 0);

// Whether `path` itself (not a link's target) is a regular file this user owns.
bool ownRegularFileExists(const QString& path);

// Appends `bytes` to `path`, creating it 0600; does nothing where the path is
// not, or cannot become, a regular file of this user.
void appendToOwnRegularFile(const QString& path, const QByteArray& bytes);

} // namespace quorvel
