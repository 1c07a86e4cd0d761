#include "store/pinned_folder.h"

#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

PinnedFolder::PinnedFolder(const QString& path)
    : descriptor_(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

PinnedFolder::~PinnedFolder()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::optional<QString> PinnedFolder::currentPath() const
{
    if (descriptor_ < 0)
        return std::nullopt;
    // A removed folder keeps its descriptor but has no link left.
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || info.st_nlink == 0)
        return std::nullopt;
    // The kernel keeps the descriptor's path up to date through renames.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor_);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || length == ssize_t(sizeof target) || target[0] != '/')
        return std::nullopt;
    return QFile::decodeName(QByteArray(target, qsizetype(length)));
}

} // namespace quorvel
