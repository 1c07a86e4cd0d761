#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// What a program printed and how it ended.
struct QuorvelCommandResult {
    // Exit status; the signal number when a signal ended it; -1 when it did
    // not start.
    int status = -1;
    // Standard output and standard error together, or why it did not start.
    QString output;

    bool operator==(const QuorvelCommandResult&) const = default;
};

// Starts an outside program and waits for it. Blocks the calling thread, so
// callers on the GUI thread hand it to a worker. Never throws.
class QuorvelCommandRunning {
public:
    virtual ~QuorvelCommandRunning() = default;
    virtual QuorvelCommandResult run(const QString& program, const QStringList& arguments) const = 0;
};

// Runs a program inside the user's login shell, so the folders the user's
// start-up files add to PATH reach it, in a session of its own with standard
// input from /dev/null. At the deadline the whole process group gets SIGTERM,
// then SIGKILL after `killGrace`, and reading stops; once the program itself
// has ended, reading stops too, even while something it started still holds
// the output open.
class QuorvelProcessRunner : public QuorvelCommandRunning {
public:
    explicit QuorvelProcessRunner(double timeout = 20.0, double killGrace = 2.0);

    double timeout = 20.0;
    double killGrace = 2.0;
    // The login shell: the user's account shell, else /bin/sh.
    QString shell;

    QuorvelCommandResult run(const QString& program, const QStringList& arguments) const override;

    // The shell of the user's account entry, else "/bin/sh".
    static QString loginShell();
    // The argument list (after the shell itself) that makes `shell` a login
    // shell which replaces itself with the program and its arguments.
    static QStringList shellArguments(const QString& shell, const QString& program, const QStringList& arguments);
};

} // namespace quorvel
