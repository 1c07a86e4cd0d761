/*
 * Helpers through which tests reach files, environment variables and the event loop. The two
 * scoped classes read a variable's old value in their initialisers, before the constructor body
 * overwrites it, and put it back in their destructors, so objects nested on the same variable must
 * end in reverse order. The other helpers report failure by a return value or a GoogleTest
 * failure, not by throwing.
 */
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>
#include <gtest/gtest.h>

namespace quorvel::testing {

int fileMode(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type: a regular file's 0100644 becomes 0644.
    return static_cast<int>(info.st_mode & 07777);
}


TempFolder::TempFolder()
{
    if (!dir_.isValid())
        ADD_FAILURE() << "cannot create a temporary folder";
}

ScopedDataHome::ScopedDataHome()
    : previous_(qgetenv("QUORVEL_DATA_HOME"))
    , hadPrevious_(qEnvironmentVariableIsSet("QUORVEL_DATA_HOME"))
{
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(folder_.path() + QStringLiteral("/Quorvel")));
}

ScopedDataHome::~ScopedDataHome()
{
    // An unset variable and an empty one both read as an empty array, so the flag decides between
    // restoring and unsetting.
    if (hadPrevious_)
        qputenv("QUORVEL_DATA_HOME", previous_);
    else
        qunsetenv("QUORVEL_DATA_HOME");
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QString* value)
    : name_(name)
    , hadPrevious_(qEnvironmentVariableIsSet(name))
    , previous_(qgetenv(name))
{
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadPrevious_)
        qputenv(name_, previous_);
    else
        qunsetenv(name_);
}

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    file.write(bytes);
}

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        // `done` is tested before the deadline, so a condition that already holds succeeds even
        // with a limit of zero.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

bool saveTestShot(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (folder.isEmpty())
        return true;
    const QString path = QDir(folder).filePath(name);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path);
}

} // namespace quorvel::testing
