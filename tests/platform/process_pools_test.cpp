#include "platform/process_pools.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {
namespace {

// A loopback listener that takes connections and never answers them.
class ProcessPoolsSilentServer {
public:
    ProcessPoolsSilentServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~ProcessPoolsSilentServer()
    {
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }

    quint16 port() const { return port_; }

    // Accepts the first connection and reads its whole request, so the
    // client is known to be waiting for an answer. False if none came.
    bool takeRequest()
    {
        pollfd incoming { listener_, POLLIN, 0 };
        if (::poll(&incoming, 1, 60000) != 1)
            return false;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray request;
        while (client_ >= 0 && !request.contains("\r\n\r\n")) {
            pollfd readable { client_, POLLIN, 0 };
            char buffer[1024];
            if (::poll(&readable, 1, 60000) != 1)
                return false;
            const ssize_t got = ::read(client_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            request.append(buffer, got);
        }
        return client_ >= 0;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
};

// However the process ends (main's guard, the application object's end, or
// plain exit without an application), its pools stop first: endless work is
// told to end, a fetch from a server that never answers is cancelled instead
// of waiting out its hour-long limit, queued work is dropped or finished as
// its pool says, and nothing runs any more when static objects are destroyed.
class ProcessPoolsExit : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessPoolsExit, WorkEndsBeforeTheProcess)
{
    ProcessPoolsSilentServer server;
    ASSERT_NE(server.port(), 0);
    QProcess child;
    child.start(QStringLiteral(QUORVEL_PROCESS_POOLS_CHILD), {QString::fromLatin1(GetParam()), QString::number(server.port())});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(server.takeRequest()) << child.readAllStandardError().toStdString();

    child.write("quit\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(120000)) << "the child waits for its work";
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (const char* expected : {"work started", "slow task stopped", "fetch: cancelled",
                                 "queued task of the finishing pool ran", "statics: pools idle"})
        EXPECT_TRUE(lines.contains(QLatin1String(expected))) << expected << "\n" << output.toStdString();
    EXPECT_FALSE(lines.contains(QLatin1String("dropped task ran"))) << output.toStdString();
    EXPECT_EQ(lines.last().toStdString(), "statics: pools idle") << "static objects go last";
}

INSTANTIATE_TEST_SUITE_P(HowTheProcessEnds, ProcessPoolsExit, ::testing::Values("guard", "post", "atexit"));

} // namespace
} // namespace quorvel
