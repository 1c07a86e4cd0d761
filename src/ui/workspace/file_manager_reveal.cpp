#include "ui/workspace/file_manager_reveal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace quorvel {

void FileManagerReveal::show(const QString& path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    auto* call = new QProcess;
    QObject::connect(call, &QProcess::finished, call, [call, folder](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || exitCode != 0)
            QDesktopServices::openUrl(folder);
        call->deleteLater();
    });
    QObject::connect(call, &QProcess::errorOccurred, call, [call, folder](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            QDesktopServices::openUrl(folder);
            call->deleteLater();
        }
    });
    call->start(QStringLiteral("dbus-send"), showItemsArguments(path));
}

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
