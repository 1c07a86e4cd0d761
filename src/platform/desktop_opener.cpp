/*
 * Tries a list of launcher commands one child process at a time, until one exits with code 0 or
 * the list runs out. The signals of each QProcess drive the next step, so the caller is not
 * blocked. The remaining commands and the shared callback travel from attempt to attempt.
 */
#include "platform/desktop_opener.h"

#include "platform/logging.h"

#include <QPointer>
#include <QProcess>

#include <memory>

namespace quorvel {

namespace {

void tryLauncher(QList<QStringList> remaining, const QUrl& url, QPointer<QObject> context,
                 std::shared_ptr<std::function<void(bool)>> answered)
{
    // The QPointer turns null once the context is destroyed, and an empty callback is skipped
    // because calling it would throw.
    const auto answer = [context, answered](bool opened) {
        if (context && *answered)
            (*answered)(opened);
    };
    if (remaining.isEmpty()) {
        qCInfo(lcWorkspace) << "no launcher opened" << url.toString(QUrl::FullyEncoded);
        answer(false);
        return;
    }
    const QStringList command = remaining.takeFirst();
    // No parent: a launcher still running when the application quits is
    // left to finish rather than killed.
    auto* process = new QProcess;
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto next = std::make_shared<bool>(false);
    const auto handOver = [=]() {
        if (*next)
            return;
        *next = true;
        // Deleted later, because this runs inside one of the process's own signals.
        process->deleteLater();
        tryLauncher(remaining, url, context, answered);
    };
    QObject::connect(process, &QProcess::finished, process, [=](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0) {
            *next = true;
            process->deleteLater();
            answer(true);
            return;
        }
        qCInfo(lcWorkspace) << command.first() << "could not open the address, exit code" << exitCode;
        handOver();
    });
    // A program that cannot start never emits finished, so it hands over here. A crash is left out
    // because finished follows it with CrashExit.
    QObject::connect(process, &QProcess::errorOccurred, process, [=](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            handOver();
    });
    process->start();
}

} // namespace

QList<QStringList> DesktopOpener::launchers(const QUrl& url)
{
    const QString address = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    return {{QStringLiteral("xdg-open"), address}, {QStringLiteral("gio"), QStringLiteral("open"), address}};
}

void DesktopOpener::open(const QUrl& url, QObject* context, std::function<void(bool opened)> answered)
{
    tryLauncher(launchers(url), url, context, std::make_shared<std::function<void(bool)>>(std::move(answered)));
}

} // namespace quorvel
