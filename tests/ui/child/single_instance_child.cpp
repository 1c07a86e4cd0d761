// A process that tries to become the one instance on a socket path, as a
// starting application does. On standard output, one line each:
//   "ready"            it holds the lock and listens
//   "held"             another process is the instance (it then exits 0)
//   "failed"           the lock could not be taken
//   "request <args>"   a later start's request (arguments joined by '|')
// A request whose first argument ends in "Missing.quorvel" is answered with
// a failure, every other one as done. It runs until standard input closes.
#include "ui/app/single_instance.h"

#include <QCoreApplication>
#include <QFuture>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace quorvel;

namespace {

void say(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    switch (instance.acquire()) {
    case SingleInstance::Claim::Held:
        say("held");
        return 0;
    case SingleInstance::Claim::Failed:
        say("failed");
        return 1;
    case SingleInstance::Claim::Acquired:
        break;
    }
    instance.setRequestHandler([](const QStringList& arguments) {
        say("request " + arguments.join(u'|').toUtf8());
        if (!arguments.isEmpty() && arguments.first().endsWith(QStringLiteral("Missing.quorvel")))
            return QtFuture::makeReadyFuture(QStringLiteral("The board file %1 does not exist.").arg(arguments.first()));
        return QtFuture::makeReadyFuture(QString());
    });
    if (!instance.listen()) {
        say("failed");
        return 1;
    }
    say("ready");
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
