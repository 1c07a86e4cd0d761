#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>

#include <unistd.h>

namespace quorvel {

// Writes one message of a command-line mode with one write where the
// descriptor allows, retrying after interruptions and short writes.
inline void writeCommandLineMessage(int fd, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return;
        written += step;
    }
}

} // namespace quorvel
