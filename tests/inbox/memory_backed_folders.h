#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>

namespace quorvel::testing {

// A SIGKILL ends the process, not the machine: what it wrote stays in the
// page cache whether or not it was synced. The boards of these tests live in
// memory-backed folders where a sync costs nothing, so that hundreds of kills
// take seconds rather than minutes of waiting for the disk.
class MemoryBackedTemporaryFolders {
protected:
    MemoryBackedTemporaryFolders()
        : previous_(qgetenv("TMPDIR"))
        , hadPrevious_(qEnvironmentVariableIsSet("TMPDIR"))
    {
        const QFileInfo shared(QStringLiteral("/dev/shm"));
        if (shared.isDir() && shared.isWritable())
            qputenv("TMPDIR", "/dev/shm");
    }

    ~MemoryBackedTemporaryFolders()
    {
        if (hadPrevious_)
            qputenv("TMPDIR", previous_);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray previous_;
    bool hadPrevious_;
};

} // namespace quorvel::testing
