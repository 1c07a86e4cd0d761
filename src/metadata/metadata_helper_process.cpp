#include "metadata/metadata_helper_process.h"

#include "colour/output/extraction_failures.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel {

namespace {

// How often a waiting extraction looks at its cancellation: the longest a
// stop, a user's cancel or a deadline waits before the helper is killed.
constexpr int kCancellationPollMilliseconds = 20;

void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

MetadataHelperProcess::MetadataHelperProcess(const QString& program, const QStringList& arguments)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec everywhere: no other child (another helper among them)
    // may keep a helper's pipe open, or it would never see its input end.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw ExtractionHelperFailed();
    if (::pipe2(out, O_CLOEXEC) != 0) {
        closeQuietly(in[0]);
        closeQuietly(in[1]);
        throw ExtractionHelperFailed();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The helper parses untrusted files: it gets no other descriptor of the
    // application (databases, sockets, lock files).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> texts{path};
    for (const QString& argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    closeQuietly(in[0]);
    closeQuietly(out[1]);
    if (spawned != 0) {
        closeQuietly(in[1]);
        closeQuietly(out[0]);
        throw ExtractionHelperFailed();
    }
    pid_ = pid;
    requests_ = in[1];
    answers_ = out[0];
}

MetadataHelperProcess::~MetadataHelperProcess()
{
    kill();
}

bool MetadataHelperProcess::stillRunning()
{
    if (pid_ <= 0)
        return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0)
        return true;
    pid_ = -1; // reaped (or not ours to wait for any more)
    kill();
    return false;
}

void MetadataHelperProcess::kill()
{
    closeQuietly(requests_);
    closeQuietly(answers_);
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void MetadataHelperProcess::await(int fd, short events, const CancellationCheck& isCancelled)
{
    for (;;) {
        if (isCancelled && isCancelled()) {
            kill();
            throw ExtractionCancelled();
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kCancellationPollMilliseconds);
        if (ready > 0)
            return; // readable, writable, or closed: the caller's read or write tells
        if (ready < 0 && errno != EINTR) {
            kill();
            throw ExtractionHelperFailed();
        }
    }
}

void MetadataHelperProcess::writeRequest(const QByteArray& request, const CancellationCheck& isCancelled)
{
    qsizetype written = 0;
    while (written < request.size()) {
        await(requests_, POLLOUT, isCancelled);
        // MSG_NOSIGNAL does not apply to pipes; SIGPIPE is ignored where the
        // helpers are started, so a dead helper shows as EPIPE here.
        const ssize_t count = ::write(requests_, request.constData() + written, size_t(request.size() - written));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0) {
            kill();
            throw ExtractionHelperFailed();
        }
        written += count;
    }
}

QByteArray MetadataHelperProcess::exchange(const QByteArray& request, qint64 maxAnswerBytes, const CancellationCheck& isCancelled)
{
    if (!usable())
        throw ExtractionHelperFailed();
    writeRequest(request, isCancelled);
    // One request, one answer line: nothing follows it until the next request.
    QByteArray answer;
    qsizetype scanned = 0;
    char buffer[65536];
    for (;;) {
        const qsizetype end = answer.indexOf('\n', scanned);
        if (end >= 0) {
            answer.truncate(end);
            return answer;
        }
        scanned = answer.size();
        if (answer.size() > maxAnswerBytes) {
            kill();
            throw ExtractionHelperFailed();
        }
        await(answers_, POLLIN, isCancelled);
        const ssize_t count = ::read(answers_, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0) {
            kill();
            throw ExtractionHelperFailed();
        }
        answer.append(buffer, count);
    }
}

} // namespace quorvel
