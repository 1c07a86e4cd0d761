/*
 * Runs an outside program through the user's login shell and gathers its output until it ends or
 * its time is up. The run method builds the argument and environment arrays, spawns the shell with
 * both output streams on one pipe, and then loops over poll, drain and waitpid. The loop ends when
 * the child is reaped, not when its output closes. Signals go to the child's process group, which
 * exists because the child is spawned in a new session.
 */
#include "ai/connect/quorvel_process_runner.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A pid descriptor becomes readable when the process ends, so poll can wake on the exit. Where the
// call is not available the result is -1, and run falls back to short waits.
int pidDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Ends the child's whole process group, first asking, then forcing.
void stopGroup(pid_t pid, int signal)
{
    ::kill(-pid, signal);
    ::kill(pid, signal);
}

// Copies the environment but replaces PATH, putting the program's own folder first. For
// /opt/tool/bin/x and a PATH of /usr/bin the child gets /opt/tool/bin:/usr/bin, so helpers beside
// the program are found. An unset PATH falls back to the two system folders.
std::vector<std::string> childEnvironment(const QString& program)
{
    const QByteArray path = qgetenv("PATH");
    const QByteArray newPath = QFileInfo(program).absolutePath().toLocal8Bit() + ':'
        + (path.isNull() ? QByteArray("/usr/bin:/bin") : path);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back("PATH=" + newPath.toStdString());
    return entries;
}

// Owns both ends of a pipe. A closed end is set to -1, so closing it early and again in the
// destructor does no harm to a descriptor number reused in between.
class Pipe {
public:
    Pipe() { valid = ::pipe2(fds, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
    bool valid = false;
};

// Reads what is there without waiting; false at end of file.
bool drain(int fd, QByteArray& into)
{
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, got);
            continue;
        }
        if (got == 0)
            return false;
        if (errno == EINTR)
            continue;
        // An empty pipe that is still open counts as true; any other error ends the reading like
        // end of file.
        return errno == EAGAIN || errno == EWOULDBLOCK ? true : false;
    }
}

// An exit code of 9 and an end by SIGKILL both give 9, so the number alone does not tell them
// apart.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

} // namespace

QuorvelProcessRunner::QuorvelProcessRunner(double timeout, double killGrace)
    : timeout(timeout)
    , killGrace(killGrace)
    , shell(loginShell())
{
}

QString QuorvelProcessRunner::loginShell()
{
    // The strings in the entry point into this buffer, so it has to live until the shell's path is
    // copied.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell
        && *found->pw_shell) {
        const QString shell = QString::fromLocal8Bit(found->pw_shell);
        // An account shell that cannot be executed is passed over for /bin/sh.
        if (QFileInfo(shell).isExecutable())
            return shell;
    }
    return QStringLiteral("/bin/sh");
}

QStringList QuorvelProcessRunner::shellArguments(const QString& shell, const QString& program,
                                                 const QStringList& arguments)
{
    const QString name = QFileInfo(shell).fileName();
    // fish passes the words after the command as $argv, not as $0 and $@.
    if (name == QLatin1String("fish"))
        return QStringList{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("exec $argv"), program} + arguments;
    // The program and its arguments travel as separate words, so the shell neither splits nor
    // expands them. With /bin/bash, program /usr/bin/x and argument "a b", the words after the
    // command are bash as $0, then /usr/bin/x and "a b" as $@. Since exec replaces the shell, the
    // pid that run watches becomes the program's.
    return QStringList{QStringLiteral("-lc"), QStringLiteral("exec \"$@\""), name, program} + arguments;
}

QuorvelCommandResult QuorvelProcessRunner::run(const QString& program, const QStringList& arguments) const
{
    Pipe output;
    if (!output.valid)
        return {-1, QString::fromLocal8Bit(std::strerror(errno))};

    std::vector<std::string> argumentTexts{shell.toStdString()};
    for (const QString& argument : shellArguments(shell, program, arguments))
        argumentTexts.push_back(argument.toStdString());
    // These pointers reach into argumentTexts, which must not grow or go away before the spawn;
    // the same holds for envp and environmentTexts.
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = childEnvironment(program);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDERR_FILENO);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The new session gives the child a group numbered like its pid, which stopGroup needs to
    // reach its descendants.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this side kept a write end open, the read end would never report end of file.
    output.closeWrite();
    if (spawnError != 0)
        return {-1, QStringLiteral("%1: %2").arg(shell, QString::fromLocal8Bit(std::strerror(spawnError)))};

    ::fcntl(output.fds[0], F_SETFL, ::fcntl(output.fds[0], F_GETFL) | O_NONBLOCK);
    const int exitWatch = pidDescriptor(pid);
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));
    // With the default values SIGTERM goes out after 20 seconds and SIGKILL after 22.
    const auto killAt = deadline + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(killGrace));
    bool terminated = false;
    bool killed = false;
    bool reading = true;
    bool exited = false;
    int waitStatus = 0;
    QByteArray bytes;

    while (!exited) {
        const auto now = SteadyClock::now();
        if (!terminated && now >= deadline) {
            stopGroup(pid, SIGTERM);
            terminated = true;
            // What is written after the deadline is left out of the result, and the final drain is
            // skipped too.
            reading = false;
        }
        if (terminated && !killed && now >= killAt) {
            stopGroup(pid, SIGKILL);
            killed = true;
        }
        // Sleeps until the next step that is due: the deadline, then the kill time, then every 50
        // ms until the killed child can be reaped.
        const auto next = !terminated ? deadline : (!killed ? killAt : now + std::chrono::milliseconds(50));
        int wait = int(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        // Without a pid descriptor nothing wakes poll on the exit, so the wait is capped at 20 ms.
        if (exitWatch < 0)
            wait = std::min(wait, 20);
        pollfd watched[2];
        nfds_t count = 0;
        if (reading)
            watched[count++] = {output.fds[0], POLLIN, 0};
        if (exitWatch >= 0)
            watched[count++] = {exitWatch, POLLIN, 0};
        // Once reading has stopped and there is no pid descriptor, count is 0 and poll serves as a
        // plain sleep.
        const int ready = ::poll(watched, count, std::max(wait, 0));
        if (ready < 0 && errno != EINTR)
            break;
        if (reading && !drain(output.fds[0], bytes))
            reading = false;
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            exited = true;
        } else if (done < 0 && errno != EINTR) {
            // The child can no longer be waited for, so its status is unknown and the result
            // carries -1 with the output read so far.
            break;
        }
    }
    if (exitWatch >= 0)
        ::close(exitWatch);
    // A program stopped at its deadline takes what it started with it.
    if (terminated && !killed)
        ::kill(-pid, SIGKILL);
    // What the program wrote before it ended is in the pipe already; whatever
    // it left running may hold the pipe open, so only what is there is read.
    if (reading)
        drain(output.fds[0], bytes);
    if (!exited)
        return {-1, QString::fromUtf8(bytes)};
    return {statusOf(waitStatus), QString::fromUtf8(bytes)};
}

} // namespace quorvel
