/*
 * Runs several starts against one socket path and checks which of them becomes the instance, what
 * the others are told, and what happens to the requests they hand over. Later starts run in this
 * process, in a thread or through the real executable, while rivals that must be stopped, killed
 * or run as another user are child processes driven by Contender. A child reports one word or
 * request per line on its standard output, and reading that line is also how a test knows the
 * child has got that far. The last part starts the whole application and checks which socket file
 * remains after it quits.
 */
#include "ui/app/single_instance.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

// A would-be instance in a process of its own (see single_instance_child).
class Contender {
public:
    // Only prepares the process. Nothing runs until start(), so runAs() has to be called between
    // the two.
    explicit Contender(const QString& socket)
    {
        process_.setProgram(QStringLiteral(QUORVEL_SINGLE_INSTANCE_CHILD));
        process_.setArguments({socket});
        // Keeps error output out of the lines that line() reads and compares with exact words.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~Contender()
    {
        // A stopped child could not react to its input closing, so it is resumed before the
        // channel is closed. It then has five seconds to end by itself before it is killed, and
        // the last wait collects it so that no child outlives the test.
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
            process_.closeWriteChannel();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    // Runs the child as another user (root only).
    void runAs(uid_t user)
    {
        // The modifier runs in the child between fork and exec. The group is changed first,
        // because once the user is no longer root setgid would be refused. If either call fails,
        // _exit ends the child at once, without running exit handlers copied from the test
        // process, so it can never go on as root.
        process_.setChildProcessModifier([user] {
            if (::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(126);
        });
    }
    void start() { process_.start(); }
    bool started() { return process_.waitForStarted(5000); }
    // The next line the child writes (without its newline); empty when it
    // ended or wrote nothing within the safety limit.
    QByteArray line()
    {
        // A line that has already arrived is returned without waiting. Otherwise each wait for
        // more data gets its own ten seconds, so the limit applies to silence and not to the whole
        // call.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000))
                return {};
        }
        return process_.readLine().trimmed();
    }
    // Call it only while the child runs: processId() is 0 otherwise, and kill() with 0 signals the
    // whole process group of the test.
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    // Ask once after the signal that ends the child, since waitForFinished() also returns false
    // for a process already known to have finished.
    bool ended() { return process_.waitForFinished(10000); }

private:
    QProcess process_;
};

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirst)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("private/quorvel.sock"));
    SingleInstance first(socket);
    EXPECT_FALSE(first.handOff({}, 200).done()) << "nobody runs yet";
    ASSERT_TRUE(first.listen());

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &info), 0);
    // The mask covers the permission bits of group and others: a mode of 0600 gives 0, while 0660
    // would give 0060 and fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "only the user may connect";

    QList<QStringList> requests;
    QObject::connect(&first, &SingleInstance::requestReceived, [&](const QStringList& arguments) { requests.append(arguments); });

    // The second start runs in another thread, as another process would.
    SingleInstance::HandOff handed;
    // The first instance lives in this thread and needs its event loop to answer. A hand-off made
    // here would block that loop while waiting for the answer, so it runs elsewhere while this
    // thread processes events.
    QThread* second = QThread::create([&] { handed = SingleInstance(socket).handOff({QStringLiteral("/boards/Mood.quorvel")}); });
    second->start();
    processEventsUntil([&] { return second->isFinished(); });
    // Joining the thread makes its write to handed visible here and has to come before the delete.
    second->wait();
    delete second;
    EXPECT_TRUE(handed.done()) << handed.message.toStdString();
    // The test does not rely on the signal having arrived before the answer did, so it waits for
    // the request separately. The size check then rules out a second delivery.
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
        // Closing a QLocalServer removes its socket file, so an empty file is put back at the
        // path: something is there, but nobody accepts connections on it.
        writeFileBytes(socket, {});
    }
    SingleInstance next(socket);
    EXPECT_FALSE(next.handOff({}, 200).done());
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
    // This succeeds before the first instance has handled any event, because the system queues the
    // connection at the listening socket.
    ASSERT_TRUE(client.waitForConnected(1000));
    // The line is complete and well-formed JSON, so what has to be turned down is its content and
    // not its syntax.
    client.write("{\"request\":\"delete everything\"}\n");
    client.flush();
    // The closed connection ends the wait early; otherwise it ends after two seconds. Either way
    // the instance has had its events processed before the count is checked.
    processEventsUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(2));
    EXPECT_EQ(requests, 0);
}

// The lock, not the socket, decides: an instance that does not answer (here
// stopped) still keeps every later start from running beside it, and its
// socket is left alone for it.
TEST(SingleInstance, AStoppedInstanceKeepsItsPlace)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("data/quorvel.sock"));
    Contender first(socket);
    first.start();
    ASSERT_TRUE(first.started());
    // The child must be the instance before it is stopped. Stopped any earlier, it might not hold
    // the lock yet, and the later start could acquire it.
    ASSERT_EQ(first.line(), QByteArray("ready"));
    first.signal(SIGSTOP);

    SingleInstance later(socket);
    EXPECT_EQ(later.acquire(), SingleInstance::Claim::Held);
    EXPECT_FALSE(later.listen()) << "a later start must never listen in the instance's place";
    // Waiting on it is announced once, after the notice time, and giving up
    // says why.
    int notices = 0;
    later.setWaitingNotice(100, [&] { ++notices; });
    // The notice time of 100 ms lies well within the 500 ms limit, so the notice is due once
    // before the hand-off gives up. The system accepts the connection and buffers the request even
    // though the child is stopped, which is why the same request can turn up after SIGCONT.
    const SingleInstance::HandOff unanswered = later.handOff({QStringLiteral("/boards/A.quorvel")}, 500, 500);
    EXPECT_EQ(unanswered.outcome, SingleInstance::HandOff::Outcome::Unreachable);
    EXPECT_EQ(notices, 1);
    // The limit of 500 ms appears in the text as 0.5 seconds. The last sentence matters to the
    // user because giving up does not withdraw the request.
    EXPECT_EQ(unanswered.message.toStdString(),
              "Gave up after 0.5 seconds: the running Quorvel holds the data folder but did not answer (it may be stopped or busy). "
              "It may still open the request once it runs again.");

    first.signal(SIGCONT);
    // The request sent while it was stopped reaches it once it runs again.
    EXPECT_EQ(first.line(), QByteArray("request /boards/A.quorvel"));
    notices = 0;
    later.setWaitingNotice(10000, [&] { ++notices; });
    // This can be called directly in the test's thread, since the instance that has to answer is
    // another process.
    const SingleInstance::HandOff handed = later.handOff({QStringLiteral("/boards/B.quorvel")});
    EXPECT_TRUE(handed.done()) << handed.message.toStdString();
    EXPECT_EQ(first.line(), QByteArray("request /boards/B.quorvel"));
    EXPECT_EQ(notices, 0) << "an instance that answers at once is not waited on";
}

// A start that found the lock held while its holder was being killed is not
// left out: once the holder has ended, asking again makes it the instance,
// and the socket the killed one left behind is replaced.
TEST(SingleInstance, AStartThatFoundAnEndingInstanceTakesItsPlace)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("data/quorvel.sock"));
    Contender first(socket);
    first.start();
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.line(), QByteArray("ready"));

    SingleInstance later(socket);
    EXPECT_EQ(later.acquire(), SingleInstance::Claim::Held);
    first.signal(SIGKILL);
    // The end must be certain before asking again: the system releases a process's locks when it
    // ends, but it leaves the socket file in place.
    ASSERT_TRUE(first.ended());
    EXPECT_TRUE(QFileInfo(socket).exists()) << "a killed instance leaves its socket";
    // The socket file still exists but nobody listens behind it, so the outcome is the same as for
    // an instance that does not answer.
    EXPECT_EQ(later.handOff({}, 300, 300).outcome, SingleInstance::HandOff::Outcome::Unreachable);
    // The same object that was told Held may ask again; an earlier refusal is not remembered.
    EXPECT_EQ(later.acquire(), SingleInstance::Claim::Acquired);
    EXPECT_EQ(later.acquire(), SingleInstance::Claim::Acquired) << "the instance stays the instance";
    EXPECT_TRUE(later.listen());
}

TEST(SingleInstance, OfManySimultaneousStartsExactlyOneBecomesTheInstance)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("data/quorvel.sock"));
    constexpr int kStarts = 14;
    std::vector<std::unique_ptr<Contender>> contenders;
    for (int i = 0; i < kStarts; ++i)
        contenders.push_back(std::make_unique<Contender>(socket));
    // All children are prepared before the first one starts, so that the starts lie as close
    // together as possible.
    for (auto& contender : contenders)
        contender->start();
    int instances = 0;
    int held = 0;
    // Answers wait in each child's pipe until they are read, so the reading order does not matter.
    // The contenders stay in the vector until the test ends, so the winner is not shut down while
    // others are still asking.
    for (auto& contender : contenders) {
        ASSERT_TRUE(contender->started());
        const QByteArray answer = contender->line();
        // A comparison adds 1 or 0, and an empty or unexpected answer adds to neither count. The
        // totals of 1 and 13 therefore also show that all 14 children answered properly.
        instances += answer == "ready";
        held += answer == "held";
    }
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(held, kStarts - 1);
}

TEST(SingleInstance, NothingIsHandedToAListenerInAFolderOthersCanReach)
{
    TempFolder folder;
    const QString socket = folder.file(QStringLiteral("data/quorvel.sock"));
    Contender first(socket);
    first.start();
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.line(), QByteArray("ready"));
    // The folder is opened up only after the child is listening, so the later start has to look at
    // the folder's permissions itself at the time of the hand-off. The outcome is Refused and not
    // Unreachable, although a live instance is there.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file(QStringLiteral("data"))).constData(), 0777), 0);
    const SingleInstance::HandOff refused = SingleInstance(socket).handOff({QStringLiteral("/boards/A.quorvel")}, 500, 500);
    EXPECT_EQ(refused.outcome, SingleInstance::HandOff::Outcome::Refused);
    EXPECT_TRUE(refused.message.contains(folder.file(QStringLiteral("data")))) << refused.message.toStdString();
}

// A listener of another user, its socket put where ours would be, is handed
// nothing: the request could carry paths and the answer could lie.
TEST(SingleInstance, NothingIsHandedToAListenerOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a listener as another user";
    constexpr uid_t kNobody = 65534;
    TempFolder shared;
    // The other user needs write access here to create the folder for its socket.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString foreignSocket = shared.file(QStringLiteral("theirs/quorvel.sock"));
    Contender foreign(foreignSocket);
    foreign.runAs(kNobody);
    foreign.start();
    ASSERT_TRUE(foreign.started());
    ASSERT_EQ(foreign.line(), QByteArray("ready"));

    TempFolder folder;
    const QString ours = folder.file(QStringLiteral("data/quorvel.sock"));
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("data"))));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file(QStringLiteral("data"))).constData(), 0700), 0);
    // A renamed socket file still leads to the process that bound it. The folder around it now
    // belongs to this user with mode 0700, so the folder's permissions give no reason to refuse
    // and the foreign owner has to be noticed.
    ASSERT_EQ(::rename(QFile::encodeName(foreignSocket).constData(), QFile::encodeName(ours).constData()), 0);

    const SingleInstance::HandOff refused = SingleInstance(ours).handOff({QStringLiteral("/boards/A.quorvel")}, 1000, 1000);
    EXPECT_EQ(refused.outcome, SingleInstance::HandOff::Outcome::Refused) << refused.message.toStdString();
}

TEST(SingleInstanceArguments, PackagePathsAreMadeAbsoluteWhereTheStartRan)
{
    // Relative package paths are joined to the given folder and tidied: "../up/Up.quorvel/" seen
    // from /home/me/B becomes /home/me/up/Up.quorvel, without the trailing slash. Absolute paths
    // and options pass through unchanged.
    const QStringList made = SingleInstance::absoluteArguments(
        {QStringLiteral("Other.quorvel"), QStringLiteral("../up/Up.quorvel/"), QStringLiteral("/abs/A.quorvel"), QStringLiteral("--flag")},
        QStringLiteral("/home/me/B"));
    EXPECT_EQ(made, QStringList({QStringLiteral("/home/me/B/Other.quorvel"), QStringLiteral("/home/me/up/Up.quorvel"),
                                 QStringLiteral("/abs/A.quorvel"), QStringLiteral("--flag")}));
}

// The real executable as a later start, run in another folder than the
// instance: it hands over absolute paths and reports what the instance
// could not do with its exit status and a message.
TEST(SingleInstanceLauncher, HandsOverAbsolutePathsAndFailsWhenTheInstanceCould)
{
    TempFolder folder;
    const QString data = folder.file(QStringLiteral("data"));
    const QString elsewhere = folder.file(QStringLiteral("B"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The launcher is given only the data folder through its environment, so the child must listen
    // at the path the executable derives from that folder.
    Contender instance(data + QStringLiteral("/quorvel.sock"));
    instance.start();
    ASSERT_TRUE(instance.started());
    ASSERT_EQ(instance.line(), QByteArray("ready"));

    struct Case {
        const char* argument;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"Other.quorvel", 0, ""},
        {"Missing.quorvel", 3, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), data);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(elsewhere);
        launcher.start(QStringLiteral(QUORVEL_EXECUTABLE), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), c.exitCode);
        // The instance sees the full path in folder B although the launcher was given just the
        // file name. This holds for the failing case too: the request arrives, and the failure
        // comes back as exit status 3.
        EXPECT_EQ(instance.line(), "request " + QFile::encodeName(elsewhere + u'/' + QString::fromLatin1(c.argument)));
        // An empty expected message is contained in any output, so for the first case only the
        // status and the request count.
        EXPECT_TRUE(launcher.readAllStandardError().contains(c.message));
    }
}

#ifdef QUORVEL_EXECUTABLE

bool singleInstanceBridgeSocketAppears(const QString& path, QProcess& app)
{
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired() && app.state() == QProcess::Running) {
        if (QFile::exists(path))
            return true;
        QThread::msleep(50);
    }
    // One last look catches a socket that appeared after the final check inside the loop.
    return QFile::exists(path);
}

// The AI bridge socket in the data folder goes with a normal quit, unless
// another instance bound its own socket at that path meanwhile.
TEST(BridgeSocketQuit, ANormalQuitRemovesItsOwnSocketAndLeavesAnotherInstances)
{
    struct Case {
        const char* name;
        // Another instance bound a socket at the path while this one ran.
        bool replaced;
    };
    const Case cases[] = {{"own socket", false}, {"another instance's socket", true}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempFolder root;
        // Data, cache, configuration and home all point into the temporary folder, so the
        // application neither reads nor changes what belongs to the user running the tests.
        for (const char* folder : {"data", "cache", "config", "home", "workspace"})
            QDir(root.path()).mkpath(QString::fromLatin1(folder));
        const QString socket = root.file(QStringLiteral("data/MCP/bridge.sock"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), root.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.file(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), root.file(QStringLiteral("home")));
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), root.file(QStringLiteral("workspace")));
        environment.insert(QStringLiteral("QUORVEL_SKIP_ONBOARDING"), QStringLiteral("1"));
        environment.remove(QStringLiteral("QUORVEL_MCP_QA_BRIDGE"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUORVEL_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(singleInstanceBridgeSocketAppears(socket, app)) << "the application's bridge did not start";

        QLocalServer other;
        if (item.replaced) {
            // The file must go first, because listening on a path that already exists fails. The
            // application keeps its own socket open, but the path now leads to the other server.
            ASSERT_TRUE(QFile::remove(socket));
            ASSERT_TRUE(other.listen(socket)) << other.errorString().toStdString();
        }
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(30000));
        // terminate() sends SIGTERM, whose default action would count as a crash exit. NormalExit
        // shows that the application handled the signal and quit by itself.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(QFile::exists(socket), item.replaced);
        // The other server stays open until after the check, since closing it removes its socket
        // file.
        other.close();
    }
}

#endif

} // namespace
} // namespace quorvel::testing
