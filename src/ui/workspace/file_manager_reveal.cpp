/*
 * Runs dbus-send as a separate process and treats its exit as the file manager's answer. A failed
 * start, a crash or a nonzero exit code leads to one fallback, which opens the folder through
 * DesktopOpener; only when that fails too does the caller's callback get a message. The call
 * returns at once, and the process object deletes itself when it is done.
 */
#include "ui/workspace/file_manager_reveal.h"

#include "platform/desktop_opener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

namespace quorvel {

void FileManagerReveal::show(const QString& path, QObject* context, std::function<void(const QString&)> failed)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QPointer<QObject> guard(context);
    // Remembers whether a context was given. Later a null guard alone could not tell "none given",
    // where the application object stands in, from "destroyed meanwhile", where the fallback is
    // dropped.
    const bool hasContext = context != nullptr;
    const auto openFolder = [folder, path, guard, hasContext, failed] {
        QObject* answerContext = hasContext ? guard.data() : qApp;
        if (!answerContext)
            return;
        DesktopOpener::open(folder, answerContext, [path, failed](bool opened) {
            if (!opened && failed)
                failed(failureMessage(path));
        });
    };
    auto* call = new QProcess;
    call->setStandardInputFile(QProcess::nullDevice());
    call->setStandardOutputFile(QProcess::nullDevice());
    call->setStandardErrorFile(QProcess::nullDevice());
    // The exit code is meaningful because the arguments ask for a reply, which makes dbus-send
    // wait for it.
    QObject::connect(call, &QProcess::finished, call, [call, openFolder](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || exitCode != 0)
            openFolder();
        call->deleteLater();
    });
    QObject::connect(call, &QProcess::errorOccurred, call, [call, openFolder](QProcess::ProcessError error) {
        // A process that failed to start never emits finished, so fallback and cleanup happen
        // here. A crash does emit finished; handling it here as well would open the folder twice.
        if (error == QProcess::FailedToStart) {
            openFolder();
            call->deleteLater();
        }
    });
    call->start(QStringLiteral("dbus-send"), showItemsArguments(path));
}

QString FileManagerReveal::failureMessage(const QString& path)
{
    return QStringLiteral("No file manager answered on this computer. The item is here:\n%1")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// The encoded URI leaves commas as they are, so "a,b.txt" has to become "a%2Cb.txt" or it would
// arrive as two items. The reply timeout is in milliseconds.
QStringList FileManagerReveal::showItemsArguments(const QString& path)
{
    // dbus-send splits array items at commas and has no escape for them; an
    // encoded comma means the same URI.
    const QString item = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                             .toString(QUrl::FullyEncoded)
                             .replace(u',', QStringLiteral("%2C"));
    return {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=2000"),
        QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("--type=method_call"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
        QStringLiteral("array:string:") + item, QStringLiteral("string:")};
}

} // namespace quorvel
