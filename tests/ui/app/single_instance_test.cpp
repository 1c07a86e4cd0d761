#include "ui/app/single_instance.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel::testing {
namespace {

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirst)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("private/quorvel.sock"));
    SingleInstance first(socket);
    EXPECT_FALSE(first.handOff({}, 200)) << "nobody runs yet";
    ASSERT_TRUE(first.listen());

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "only the user may connect";

    QList<QStringList> requests;
    QObject::connect(&first, &SingleInstance::requestReceived, [&](const QStringList& arguments) { requests.append(arguments); });

    // The second start runs in another thread, as another process would.
    bool handed = false;
    QThread* second = QThread::create([&] { handed = SingleInstance(socket).handOff({QStringLiteral("/boards/Mood.quorvel")}); });
    second->start();
    processEventsUntil([&] { return second->isFinished(); });
    second->wait();
    delete second;
    EXPECT_TRUE(handed);
    processEventsUntil([&] { return !requests.isEmpty(); });
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first(), QStringList {QStringLiteral("/boards/Mood.quorvel")});
}

TEST(SingleInstance, ASocketLeftByACrashIsTakenOver)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("quorvel.sock"));
    {
        // A listener that goes away without removing its socket file.
        QLocalServer crashed;
        crashed.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(crashed.listen(socket));
        crashed.close();
        writeFileBytes(socket, {});
    }
    SingleInstance next(socket);
    EXPECT_FALSE(next.handOff({}, 200));
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstance, AGarbledRequestIsDropped)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("quorvel.sock"));
    SingleInstance first(socket);
    ASSERT_TRUE(first.listen());
    int requests = 0;
    QObject::connect(&first, &SingleInstance::requestReceived, [&] { ++requests; });
    QLocalSocket client;
    client.connectToServer(socket);
    ASSERT_TRUE(client.waitForConnected(1000));
    client.write("{\"request\":\"delete everything\"}\n");
    client.flush();
    processEventsUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(2));
    EXPECT_EQ(requests, 0);
}

} // namespace
} // namespace quorvel::testing
