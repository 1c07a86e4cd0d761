#pragma once

#include "colour/output/extraction_cancelled.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace quorvel {

// One processor helper: a child process started with the application's
// processor mode, fed one request line on its standard input and answering
// one line on its standard output, again and again while it stays warm.
// Used by one extraction at a time.
class MetadataHelperProcess {
public:
    // Starts `program` with `arguments`; throws ExtractionHelperFailed when
    // it cannot be started.
    MetadataHelperProcess(const QString& program, const QStringList& arguments);
    // Kills the helper (if it still runs) and reaps it.
    ~MetadataHelperProcess();
    MetadataHelperProcess(const MetadataHelperProcess&) = delete;
    MetadataHelperProcess& operator=(const MetadataHelperProcess&) = delete;

    // Sends `request` and returns the answer line. While it waits it tests
    // `isCancelled` a few times a second: once set, the helper is killed
    // (whatever it is stuck in) and ExtractionCancelled is thrown. A helper
    // that ends, or answers more than `maxAnswerBytes`, throws
    // ExtractionHelperFailed. Either way the helper is then spent.
    QByteArray exchange(const QByteArray& request, qint64 maxAnswerBytes, const CancellationCheck& isCancelled);

    // False once the helper was killed or ended; a spent helper is not reused.
    bool usable() const { return pid_ > 0; }
    // Whether the helper still runs, reaping it when it has ended on its own
    // while idle (the system may end an idle process to free memory).
    bool stillRunning();
    pid_t pid() const { return pid_; }
    void kill();

private:
    void writeRequest(const QByteArray& request, const CancellationCheck& isCancelled);
    // Waits until `fd` is ready for `events`, testing for cancellation.
    void await(int fd, short events, const CancellationCheck& isCancelled);

    pid_t pid_ = -1;
    int requests_ = -1; // our end of the helper's standard input
    int answers_ = -1;  // our end of its standard output
};

} // namespace quorvel
