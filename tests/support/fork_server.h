#pragma once

// The two halves of the crash tests' child protocol: a child program that
// forks one worker per request line, and the test that reads the lines the
// workers write.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::forkserver {

// One line on standard output, written whole so that a kill never leaves
// half a line behind.
inline void report(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    if (::write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
        ::_exit(4);
}

// Threads of this process: a fork copies only the calling one, so a lock
// another thread held would stay locked for ever in the child.
inline int threadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Starts one worker per tab-separated request line read from standard input,
// reporting "PID <pid>" and, once it ended, "EXIT". Forking here spares each
// worker the start of a new program (and whatever the caller set up before
// serving, as long as it started no thread: a server with a second thread
// stops with exit code 8 rather than fork). `accepts` refuses a malformed
// request (exit code 2); `work` runs in the forked child and gives its exit
// code.
inline int serve(const std::function<bool(const QList<QByteArray>&)>& accepts,
                 const std::function<int(const QList<QByteArray>&)>& work)
{
    char request[8192];
    while (std::fgets(request, sizeof request, stdin)) {
        const QList<QByteArray> fields = QByteArray(request).trimmed().split('\t');
        if (!accepts(fields))
            return 2;
        if (threadCount() != 1) {
            std::fprintf(stderr, "fork server: %d threads, refusing to fork\n", threadCount());
            return 8;
        }
        const pid_t pid = ::fork();
        if (pid < 0)
            return 7;
        if (pid == 0)
            ::_exit(work(fields));
        report("PID " + QByteArray::number(pid));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // How a worker ended unasked goes to standard error, which a failing
        // test shows.
        if (WIFEXITED(status))
            std::fprintf(stderr, "fork server: worker %d exited with code %d\n", pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
            std::fprintf(stderr, "fork server: worker %d ended by signal %d\n", pid, WTERMSIG(status));
        report("EXIT");
    }
    return 0;
}

// Reads whole lines of a server until `done` holds; false when the worker
// (or the server) ended or went quiet for `timeoutMs` first. `Report` takes
// each line and says whether its worker `exited`.
template <typename Report>
bool readUntil(QProcess& server, Report& report, const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        while (server.canReadLine()) {
            report.take(server.readLine().trimmed());
            if (done())
                return true;
        }
        if (report.exited || server.state() != QProcess::Running || timer.elapsed() > timeoutMs)
            return false;
        server.waitForReadyRead(100);
    }
    return true;
}

} // namespace quorvel::forkserver
