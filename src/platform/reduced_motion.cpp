/*
 * Takes the environment's word on reduced motion first and asks the desktop only when that gives
 * none. The desktop's answer comes from a child process whose printed text is parsed, with no
 * usable answer counting as full motion. Both public functions share the one stored answer, so
 * whichever needs it first pays for the process.
 */
#include "platform/reduced_motion.h"

#include <QProcess>
#include <QStandardPaths>

namespace quorvel {

namespace {

bool askDesktop()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return false;
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
    // A desktop without the schema answers at once with an error; a hung
    // settings daemon must not hold the interface up.
    if (!process.waitForFinished(1000)) {
        // The short wait gives the killed child time to end before QProcess's destructor, which
        // waits far longer for one still running.
        process.kill();
        process.waitForFinished(200);
        return false;
    }
    return reducedMotionFromGSettings(QString::fromUtf8(process.readAllStandardOutput())).value_or(false);
}

} // namespace

std::optional<bool> reducedMotionFromGSettings(const QString& output)
{
    const QString answer = output.trimmed();
    if (answer == QLatin1String("false"))
        return true;
    if (answer == QLatin1String("true"))
        return false;
    return std::nullopt;
}

namespace {

std::optional<bool> reducedMotionOverride()
{
    const QByteArray override = qgetenv("QUORVEL_REDUCE_MOTION");
    if (override == "1")
        return true;
    if (override == "0")
        return false;
    return std::nullopt;
}

bool desktopAnswer()
{
    // Threads arriving during the first ask block here until it ends, then share its result.
    static const bool desktop = askDesktop();
    return desktop;
}

} // namespace

bool desktopReducesMotion()
{
    if (const std::optional<bool> override = reducedMotionOverride())
        return *override;
    return desktopAnswer();
}

std::function<bool()> desktopReducesMotionWhenAsked()
{
    if (const std::optional<bool> override = reducedMotionOverride())
        return [reduce = *override] { return reduce; };
    return desktopAnswer;
}

} // namespace quorvel
