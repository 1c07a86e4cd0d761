/*
 * Asks the desktop's file manager over the session bus to show an item, and opens the containing
 * folder if that request fails. The function returns at once and the outcome arrives by signal, so
 * the calling thread needs a running event loop.
 */
#include "workspace/ui/file_manager_reveal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace quorvel {

void FileManagerReveal::show(const QString& path)
{
    const QUrl item = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // It has no parent, so the handlers below must delete it.
    auto* call = new QProcess;
    QObject::connect(call, &QProcess::finished, call, [call, folder](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || exitCode != 0)
            QDesktopServices::openUrl(folder);
        call->deleteLater();
    });
    QObject::connect(call, &QProcess::errorOccurred, call, [call, folder](QProcess::ProcessError error) {
        // A process that never started emits no finished signal. Other errors are left alone,
        // because a crash also reaches the handler above and would open the folder twice.
        if (error == QProcess::FailedToStart) {
            QDesktopServices::openUrl(folder);
            call->deleteLater();
        }
    });
    call->start(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=2000"),
            QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("--type=method_call"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
            QStringLiteral("array:string:") + item.toString(QUrl::FullyEncoded), QStringLiteral("string:")});
}

} // namespace quorvel
