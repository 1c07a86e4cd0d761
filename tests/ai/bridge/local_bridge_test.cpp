/*
 * Runs the bridge over real Unix domain sockets, usually with client and server in one process. A
 * started bridge takes one frame per connection, four length bytes and a JSON request, hands the
 * request to a handler and sends the reply back as a frame on the same connection. Many tests use
 * echo as the handler and the bridge's own call as the client; those about framing write raw bytes
 * instead. Handlers that have to block wait on a shared future until the test releases them.
 * Limits come from the fixture's timing, which a test changes before it builds its bridge.
 */
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_server.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Builds a request with empty arguments and both optional fields unset. Tests that need arguments
// add them to the result.
QuorvelMCPRequest requestNamed(const QString& name, const QString& connection = QStringLiteral("C"))
{
    return {name, {}, connection, std::nullopt, std::nullopt};
}

// A handler that echoes what reached it.
QuorvelMCPResponse echo(const QuorvelMCPRequest& request)
{
    // The connection is returned as the handler saw it, which is not what the client sent: the
    // bridge puts the peer's user and process id in front.
    return {JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                       {QStringLiteral("name"), request.name},
                       {QStringLiteral("connection"), request.connectionID}},
            {},
            false};
}

// Returns a connected descriptor that the caller has to close. The zeroed address supplies the NUL
// after the copied path.
int connectTo(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A read that gets nothing for ten seconds fails, so a bridge that does not answer cannot hang
    // the test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Writes raw bytes and reads everything until the server closes.
QByteArray rawExchange(const QString& path, const QByteArray& bytes)
{
    const int fd = connectTo(path);
    // MSG_NOSIGNAL makes a write to a connection the server has already closed an error instead of
    // a SIGPIPE that would end the test process. The shutdown after it ends only the sending half:
    // the server sees the end of input while the reply can still be read.
    if (!bytes.isEmpty())
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    QByteArray received;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        received.append(buffer, got);
    ::close(fd);
    return received;
}

// The length header of a frame, highest byte first: 131073 becomes 00 02 00 01. It is separate
// from the body so that tests can announce a length they do not send.
QByteArray prefix(quint32 length)
{
    QByteArray out;
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return out;
}

// Skips the four length bytes and decodes the rest, without comparing the length with the body.
QuorvelMCPResponse replyIn(const QByteArray& frame)
{
    return QuorvelMCPResponse::decode(frame.mid(4));
}

class LocalBridge : public ::testing::Test {
protected:
    testing::TempFolder folder;
    // Built from folder, which therefore has to be declared before it. The MCP folder does not
    // exist yet; start creates it.
    QString socket = folder.file(QStringLiteral("MCP/bridge.sock"));
    QuorvelMCPLocalBridge::Timing timing{2000ms, 10000ms, 10ms};
};

// A later instance that found this bridge dead binds its own socket at the
// same path: this bridge's stop leaves that socket where it is.
TEST_F(LocalBridge, StopLeavesTheSocketAnotherBridgeBoundSince)
{
    QuorvelMCPLocalBridge first(socket, timing);
    first.start(echo);
    // Unlinking removes the name alone. The first bridge goes on listening on a socket no path
    // leads to, and the second can bind the same path.
    ASSERT_EQ(::unlink(QFile::encodeName(socket).constData()), 0);
    QuorvelMCPLocalBridge second(socket, timing);
    second.start(echo);

    first.stop();
    EXPECT_TRUE(QFile::exists(socket)) << "the other bridge's socket stays";
    EXPECT_EQ(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("still")), socket).payload.at(QStringLiteral("name")),
              JsonValue(QStringLiteral("still")));
    second.stop();
    // The second bridge bound this file itself, so its own stop does remove it.
    EXPECT_FALSE(QFile::exists(socket));
}

TEST_F(LocalBridge, ServesOneRequestPerConnectionFromAPrivateFolder)
{
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(folder.file(QStringLiteral("MCP"))).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode has to be
    // exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const QuorvelMCPResponse reply = QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("__access"), QStringLiteral("abc")), socket);
    // The id reaches the handler as user id, process id and the client's own text: user 1000 in
    // process 4242 sending abc gives 1000:4242:abc. Client and bridge share this process, so its
    // own ids are expected.
    EXPECT_EQ(reply.payload.at(QStringLiteral("connection")),
              JsonValue(QStringLiteral("%1:%2:abc").arg(::geteuid()).arg(::getpid())));

    bridge.stop();
    EXPECT_FALSE(QFile::exists(socket));
    // A second stop must be harmless, and a call after it fails because there is no socket left to
    // connect to.
    bridge.stop();
    EXPECT_THROW(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("x")), socket), QuorvelMCPBridgeError);
}

TEST_F(LocalBridge, ReadsFramesUpToTheBudgetAndRefusesOthersBeforeTheirBody)
{
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);

    // A request of exactly 131,072 bytes: the name pads it.
    QByteArray body = R"({"arguments":{},"connectionID":"C","name":""})";
    // Inserting two bytes before the end lands between the quotes of the empty name. The body has
    // 45 bytes without padding, so 131,027 letters fill it to the budget.
    body.insert(body.size() - 2, QByteArray(QuorvelMCPLocalBridge::kRequestBudget - body.size(), 'n'));
    ASSERT_EQ(body.size(), QuorvelMCPLocalBridge::kRequestBudget);
    const QuorvelMCPResponse served = replyIn(rawExchange(socket, prefix(quint32(body.size())) + body));
    EXPECT_FALSE(served.isError);

    const QuorvelMCPResponse invalid = QuorvelMCPLocalBridge::invalidRequestReply();
    // Announced lengths alone, no body: the reply comes without waiting for one.
    EXPECT_EQ(replyIn(rawExchange(socket, prefix(0))), invalid);
    // One byte over the budget is refused from the header alone.
    EXPECT_EQ(replyIn(rawExchange(socket, prefix(131073))), invalid);
    // A body that is not JSON and one that is JSON but lacks the needed fields get the same reply
    // as a bad length.
    EXPECT_EQ(replyIn(rawExchange(socket, prefix(5) + "{bad}")), invalid);
    EXPECT_EQ(replyIn(rawExchange(socket, prefix(2) + "{}")), invalid);
    // A client that sends nothing and leaves does not stop the loop.
    EXPECT_EQ(replyIn(rawExchange(socket, prefix(1).left(2))), invalid);
    EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("after")), socket).isError);
}

TEST_F(LocalBridge, ClosesSilentlyOnAnOverlongConnectionID)
{
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);
    // The limit of 128 applies to the id as the client sent it: with the ids the bridge puts in
    // front, the handler sees a longer one.
    EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n"), QString(128, u'x')), socket).isError);
    const QByteArray body = requestNamed(QStringLiteral("n"), QString(129, u'x')).encoded();
    // Here the connection is closed without a reply frame, unlike the malformed frames, which are
    // answered with invalidRequestReply.
    EXPECT_EQ(rawExchange(socket, prefix(quint32(body.size())) + body), QByteArray());
    try {
        QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n"), QString(129, u'x')), socket);
        ADD_FAILURE() << "an overlong connection id was served";
    } catch (const QuorvelMCPBridgeError& error) {
        // The client side finds the connection closed where it expected a frame and reports that
        // as a failed read.
        EXPECT_STREQ(error.what(), "Bridge read failed");
    }
}

TEST_F(LocalBridge, AdmitsOnlyPeersOfTheSameUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    QuorvelMCPLocalBridge bridge(socket, timing);
    // Atomic because the handler runs on a thread of the bridge while the test reads the count on
    // its own.
    std::atomic<int> served{0};
    bridge.start([&](const QuorvelMCPRequest& request) {
        ++served;
        return echo(request);
    });
    // Open the way so the only guard left is the credential check.
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder.file(QStringLiteral("MCP"))).constData(), 0755);
    ::chmod(QFile::encodeName(socket).constData(), 0666);

    // The frame and the path are built before the fork. The bridge's threads do not exist in the
    // child, and a lock one of them held, such as the allocator's, would stay locked there, so the
    // child must not allocate.
    const QByteArray body = requestNamed(QStringLiteral("n")).encoded();
    const QByteArray frame = prefix(quint32(body.size())) + body;
    const QByteArray path = QFile::encodeName(socket);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    // The group is given up before the user, since without root setgid would fail. The child
    // leaves through _exit, which skips the test framework's cleanup; status 2 means the switch of
    // user failed, 3 that connecting did.
    if (child == 0) {
        // As nobody: connect, send, report how many bytes came back.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        char buffer[256];
        long total = 0;
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            total += got;
        [[maybe_unused]] ssize_t wrote = ::write(channel[1], &total, sizeof total);
        ::_exit(0);
    }
    ::close(channel[1]);
    // Starts at -1 so that it cannot pass for the expected zero. The parent has closed its own
    // write end, so a child that dies early makes the read return 0 instead of blocking.
    long received = -1;
    ASSERT_EQ(::read(channel[0], &received, sizeof received), ssize_t(sizeof received));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(channel[0]);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Refusal is silent: no byte came back and the handler was not entered, although the child
    // could connect.
    EXPECT_EQ(received, 0);
    EXPECT_EQ(served.load(), 0);
    // The refused peer must not have stopped the bridge from serving its own user.
    EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), socket).isError);
}

TEST_F(LocalBridge, StartRefusesUnsafeOrBusyPathsAndReplacesStaleSockets)
{
    // Tries to start a bridge on the path and returns the text of the exception, or an empty
    // string when it started. The bridge lives only as long as this call.
    const auto startError = [&](const QString& path) -> std::string {
        try {
            QuorvelMCPLocalBridge bridge(path, timing);
            bridge.start(echo);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    };
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("MCP"))));
    // An ordinary file at the socket's path is neither replaced nor changed.
    testing::writeFileBytes(socket, "keep me");
    EXPECT_EQ(startError(socket), "Unsafe existing bridge");
    EXPECT_EQ(testing::readFileBytes(socket), QByteArray("keep me"));
    QFile::remove(socket);

    {
        QuorvelMCPLocalBridge live(socket, timing);
        live.start(echo);
        EXPECT_EQ(startError(socket), "Another Quorvel bridge is already running");
        // The refused newcomer must leave the live bridge's socket file in place, or this call
        // would find nothing to connect to.
        EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), socket).isError);
    }

    // A socket file nobody listens on, as a crashed application leaves it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, QFile::encodeName(socket).constData(), size_t(QFile::encodeName(socket).size()));
    // Binding creates the socket file and closing the descriptor does not remove it. Without a
    // listener a connect is refused, which sets this file apart from the live bridge above.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    {
        QuorvelMCPLocalBridge replacement(socket, timing);
        replacement.start(echo);
        EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), socket).isError);
    }

    // Path lengths: 103 bytes serve, 104 are refused on both sides.
    const QString base = folder.file(QStringLiteral("p/"));
    // The limit counts encoded bytes and not characters. With a base of 40 bytes, 63 letters fill
    // the path to 103.
    const QString fits = base + QString(QuorvelMCPLocalBridge::kMaximumPathBytes - base.toUtf8().size(), u's');
    ASSERT_EQ(fits.toUtf8().size(), 103);
    {
        QuorvelMCPLocalBridge bridge(fits, timing);
        bridge.start(echo);
        EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), fits).isError);
    }
    // One more letter makes 104 bytes, which start refuses here and call refuses below, both with
    // the same text.
    EXPECT_EQ(startError(fits + u's'), "Bridge path is too long");
    try {
        QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), fits + u's');
        ADD_FAILURE();
    } catch (const QuorvelMCPBridgeError& error) {
        EXPECT_STREQ(error.what(), "Bridge path is too long");
    }

    // A socket or a folder of another user is never taken over.
    if (::geteuid() == 0) {
        // Only root can give files away, hence the guard around this part.
        const QString foreign = folder.file(QStringLiteral("foreign/bridge.sock"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(foreign).path()));
        const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un otherAddress{};
        otherAddress.sun_family = AF_UNIX;
        std::memcpy(otherAddress.sun_path, QFile::encodeName(foreign).constData(), size_t(QFile::encodeName(foreign).size()));
        ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&otherAddress), sizeof otherAddress), 0);
        ::close(other);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_EQ(startError(foreign), "Unsafe existing bridge");
        EXPECT_TRUE(QFile::exists(foreign));
        // Now the folder belongs to the other user too. The message changes although the socket is
        // still foreign, so the folder is judged before the socket inside it.
        ASSERT_EQ(::chown(QFile::encodeName(QFileInfo(foreign).path()).constData(), 65534, 65534), 0);
        EXPECT_EQ(startError(foreign), "Unsafe bridge directory");
    }

    // The socket's own folder may not be a symbolic link.
    const QString real = folder.file(QStringLiteral("real"));
    // The target is an ordinary folder of this user, so the link is the only thing left to refuse.
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, folder.file(QStringLiteral("linked"))));
    EXPECT_EQ(startError(folder.file(QStringLiteral("linked/bridge.sock"))), "Unsafe bridge directory");
}

TEST_F(LocalBridge, ASlowHandlerGetsTheTimeoutReplyAndStillFinishes)
{
    // Far shorter than the handler's wait, which ends only when the test releases it, so the slow
    // call is sure to run into this limit.
    timing.replyWait = 50ms;
    QuorvelMCPLocalBridge bridge(socket, timing);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;
    // The shared future is captured by value, so the handler holds its own handle on the signal;
    // finished is captured by reference and must outlive the handler's use of it.
    bridge.start([&, released](const QuorvelMCPRequest& request) {
        if (request.name == u"slow") {
            released.wait();
            finished.set_value();
        }
        return echo(request);
    });
    EXPECT_EQ(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("slow")), socket), QuorvelMCPLocalBridge::timeoutReply());
    // The first handler is still blocked here, so this answer shows that a timed-out request does
    // not hold up later ones.
    EXPECT_FALSE(QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("fast")), socket).isError);
    release.set_value();
    // The caller has long had the timeout reply, yet the handler is not cut off: it runs to its
    // end once released.
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
}

TEST(LocalBridgeTiming, TheMcpSideWaitsLongerThanTheApplication)
{
    // With the default limits the application gives up after 30 seconds and the other side after
    // 35. If the order were reversed, the client would leave before the timeout reply could reach
    // it.
    const QuorvelMCPLocalBridge::Timing standard;
    EXPECT_EQ(standard.replyWait, 30s);
    EXPECT_EQ(standard.clientWait(), 35s);
    EXPECT_GT(standard.clientWait(), standard.replyWait);
}

TEST_F(LocalBridge, AHandlerHeldPastTheApplicationsLimitReachesTheMcpSideAsTimeout)
{
    // The --mcp side's wait follows the application's limit, scaled down here
    // with the same margin as in use.
    timing.replyWait = 200ms;
    timing.socketTimeout = 10s;
    QuorvelMCPLocalBridge bridge(socket, timing);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bridge.start([released](const QuorvelMCPRequest& request) {
        released.wait();
        return echo(request);
    });
    // The client gets its own Timing that shares only the reply wait and keeps the defaults
    // otherwise, so its total wait is worked out from the same limit the bridge uses.
    QuorvelMCPLocalBridge::Timing client;
    client.replyWait = timing.replyWait;
    EXPECT_EQ(QuorvelMCPServer::call(requestNamed(QStringLiteral("slow")), socket, client), QuorvelMCPLocalBridge::timeoutReply());
    release.set_value();
}

TEST_F(LocalBridge, KeepsAcceptingAfterRunningOutOfDescriptors)
{
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);

    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    // The client's socket exists and the server has no descriptor left to
    // accept it with.
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    std::vector<int> fillers;
    // Only the soft limit is lowered, so the original can be set again afterwards without special
    // rights.
    rlimit tight = original;
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Takes every descriptor still free below 64, until open fails. From then on an accept in this
    // process has no number to give out.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Connecting works although the bridge cannot accept: the kernel completes the connection and
    // queues it on the listening socket.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Let the loop meet EMFILE a few times before descriptors come back.
    for (int i = 0; i < 5; ++i)
        std::this_thread::sleep_for(timing.acceptPause);
    // Frees the descriptors, after which the queued connection can be accepted without the client
    // connecting again.
    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);

    const QByteArray body = requestNamed(QStringLiteral("n")).encoded();
    const QByteArray frame = prefix(quint32(body.size())) + body;
    ::send(client, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The client was connected by hand, so the reply is read with the bridge's own frame reader,
    // which hands back the body that decode needs.
    const QByteArray reply = QuorvelMCPLocalBridge::readFrame(client, QuorvelMCPLocalBridge::kResponseBudget);
    ::close(client);
    EXPECT_FALSE(QuorvelMCPResponse::decode(reply).isError);
    EXPECT_TRUE(bridge.isListening());
}

TEST_F(LocalBridge, RepliesOverTheBudgetAreNotWritten)
{
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start([](const QuorvelMCPRequest& request) {
        QuorvelMCPResponse reply = echo(request);
        // The request says how long the blob should be, so the test can set the size of the reply
        // to the byte.
        reply.payload[QStringLiteral("blob")] = QString(int(request.arguments.at(QStringLiteral("size")).toInteger()), u'x');
        return reply;
    });
    const auto sized = [](qsizetype size) {
        QuorvelMCPRequest request = requestNamed(QStringLiteral("n"));
        request.arguments[QStringLiteral("size")] = int64_t(size);
        return request;
    };
    // The frame of exactly 6 MiB: measure the reply without its blob first.
    const qsizetype overhead = echo(requestNamed(QStringLiteral("n"), QStringLiteral("%1:%2:C").arg(::geteuid()).arg(::getpid())))
                                   .encoded()
                                   .size()
        + qsizetype(QByteArray(R"(,"blob":"")").size());
    const QuorvelMCPResponse largest = QuorvelMCPLocalBridge::call(sized(QuorvelMCPLocalBridge::kResponseBudget - overhead), socket);
    EXPECT_EQ(largest.encoded().size(), QuorvelMCPLocalBridge::kResponseBudget);
    // A blob as long as the whole budget exceeds it by the overhead, and the client gets the fixed
    // reply instead of a cut one.
    EXPECT_EQ(QuorvelMCPLocalBridge::call(sized(QuorvelMCPLocalBridge::kResponseBudget), socket),
              QuorvelMCPLocalBridge::invalidRequestReply());
}

// A peer that connects and then sends too little: the bridge waits for the
// rest and goes on with everyone else.
int slowPeer(const QString& path, const QByteArray& sent)
{
    const int fd = connectTo(path);
    if (!sent.isEmpty())
        ::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL);
    return fd;
}

// Tells whether the server has sent something or closed the connection, without waiting. A result
// of 0 is a close and counts as answered; EAGAIN means open and silent. Peeking leaves the byte in
// place, so the check can be repeated.
bool answered(int fd)
{
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(LocalBridge, ASlowPeerHoldsOnlyItsOwnConnection)
{
    // Long enough that every slow peer is still pending when the others
    // are answered; short client waits, so a bridge that served the slow
    // ones first fails the calls instead of passing late.
    timing.socketTimeout = 60s;
    // The peers get pieces of this valid frame, so what holds them up is the missing rest and not
    // a malformed start.
    const QByteArray body = requestNamed(QStringLiteral("slow")).encoded();
    const QByteArray frame = prefix(quint32(body.size())) + body;
    struct Case {
        const char* name;
        QList<QByteArray> peers;
    };
    const Case cases[] = {
        {"half a frame", {frame.left(frame.size() / 2)}},
        {"the header alone", {frame.left(4)}},
        {"a connection that sends nothing", {QByteArray()}},
        {"three half frames", {frame.left(frame.size() / 2), frame.left(frame.size() / 2), frame.left(frame.size() / 2)}},
    };
    for (const Case& c : cases) {
        // Every case starts a new bridge on the same path, which works because the stop at the end
        // of the previous one removed the socket file.
        QuorvelMCPLocalBridge bridge(socket, timing);
        bridge.start(echo);
        std::vector<int> slow;
        for (const QByteArray& sent : c.peers)
            slow.push_back(slowPeer(socket, sent));
        // Side by side, from two other connections.
        auto access = std::async(std::launch::async, [&] {
            // Five seconds against the 60 the bridge grants a slow peer: waiting for even one of
            // them would make this call fail.
            return QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("__access"), QStringLiteral("A")), socket, 5s);
        });
        auto read = std::async(std::launch::async, [&] {
            return QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("quorvel_find_references"), QStringLiteral("B")), socket, 5s);
        });
        QuorvelMCPResponse accessReply;
        QuorvelMCPResponse readReply;
        // The future passes on an exception thrown by the call, so a client that timed out is
        // reported here with the name of its case.
        ASSERT_NO_THROW(accessReply = access.get()) << c.name;
        ASSERT_NO_THROW(readReply = read.get()) << c.name;
        EXPECT_EQ(accessReply.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("__access"))) << c.name;
        EXPECT_EQ(readReply.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("quorvel_find_references"))) << c.name;
        for (const int fd : slow)
            EXPECT_FALSE(answered(fd)) << c.name << ": the slow peer is still being waited for";
        // Stopping ends the waits on the slow peers at once.
        bridge.stop();
        // The check does not wait, so stop must have ended these connections by the time it
        // returns.
        for (const int fd : slow) {
            EXPECT_TRUE(answered(fd)) << c.name;
            ::close(fd);
        }
    }
}

// The threads this process runs now.
int threadsNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Everything after the eight characters of the label is the count, with a tab in front
        // that trimming removes. A result of -1 means it could not be read.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// A request still on its way holds a buffer of the bridge and no thread:
// however many peers trickle, the bridge runs as many threads as it did
// before they came.
TEST_F(LocalBridge, PeersStillSendingHoldNoThreads)
{
    timing.socketTimeout = 60s;
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);
    const auto call = [&] { return QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("n")), socket, 5s); };
    ASSERT_FALSE(call().isError); // the bridge and a handler's thread run
    // Counted after a first call, so that threads the bridge starts only when needed are already
    // in the number.
    const int before = threadsNow();
    ASSERT_GT(before, 0);
    const QByteArray body = requestNamed(QStringLiteral("slow")).encoded();
    const QByteArray frame = prefix(quint32(body.size())) + body;
    std::vector<int> slow;
    // Twelve peers stop halfway through a frame and twelve send nothing at all.
    for (int i = 0; i < 24; ++i)
        slow.push_back(slowPeer(socket, i % 2 == 0 ? frame.left(frame.size() / 2) : QByteArray()));
    // Connections are taken in the order they came: once this is answered,
    // every slow peer is being read.
    EXPECT_FALSE(call().isError);
    // Leaves room for up to three threads that come and go with the calls, far fewer than one for
    // each of the 24 peers.
    EXPECT_LT(threadsNow(), before + 4);
    for (const int fd : slow)
        EXPECT_FALSE(answered(fd));
    bridge.stop();
    for (const int fd : slow)
        ::close(fd);
}

// The read time runs from a frame's first byte: a peer that trickles its
// bytes, each well within any per-read wait, is cut off all the same.
TEST_F(LocalBridge, AFrameMustArriveWholeWithinItsTimeFromItsFirstByte)
{
    timing.socketTimeout = 300ms;
    QuorvelMCPLocalBridge bridge(socket, timing);
    bridge.start(echo);
    QuorvelMCPRequest request = requestNamed(QStringLiteral("trickled"));
    // The padding stretches the frame to 129 bytes. At 20 ms a byte it needs over two and a half
    // seconds, far beyond the 300 ms allowed, while each gap stays well below that limit.
    request.arguments[QStringLiteral("padding")] = QString(60, u'x');
    const QByteArray body = request.encoded();
    const QByteArray frame = prefix(quint32(body.size())) + body;
    const int fd = connectTo(socket);
    std::atomic<qsizetype> sent = 0;
    std::thread trickle([&] {
        for (qsizetype i = 0; i < frame.size(); ++i) {
            // Once the bridge has closed the connection the send fails, and the thread ends early.
            if (::send(fd, frame.constData() + i, 1, MSG_NOSIGNAL) != 1)
                return;
            sent = i + 1;
            std::this_thread::sleep_for(20ms);
        }
    });
    QByteArray reply;
    ASSERT_NO_THROW(reply = QuorvelMCPLocalBridge::readFrame(fd, QuorvelMCPLocalBridge::kResponseBudget));
    // Bytes were still missing when the reply came, so the bridge gave up on time and had not
    // waited for the whole frame.
    EXPECT_LT(sent.load(), frame.size());
    EXPECT_EQ(QuorvelMCPResponse::decode(reply), QuorvelMCPLocalBridge::invalidRequestReply());
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown before this makes the next send fail, so the join is short. The descriptor is
    // closed only afterwards, since the thread still uses it until then.
    trickle.join();
    ::close(fd);
}

// Replies go back on the connection that asked, in whatever order their
// handlers end: a later request is answered while an earlier one runs.
TEST_F(LocalBridge, RequestsOfDifferentConnectionsAreAnsweredSideBySide)
{
    // Long enough that the first request cannot end in a timeout reply while it is held.
    timing.replyWait = 30s;
    QuorvelMCPLocalBridge bridge(socket, timing);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    bridge.start([released, &started](const QuorvelMCPRequest& request) {
        if (request.name == u"first") {
            started.set_value();
            released.wait();
        }
        return echo(request);
    });
    auto first = std::async(std::launch::async, [&] { return QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("first"), QStringLiteral("1")), socket); });
    // Without this wait the second request might be handled before the first has reached its
    // handler, and nothing would be shown.
    started.get_future().wait();
    const QuorvelMCPResponse second = QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("second"), QStringLiteral("2")), socket, 5s);
    EXPECT_EQ(second.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("second")));
    // The second reply is already here while the first call is still pending, so replies do not
    // queue behind one another.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    release.set_value();
    const QuorvelMCPResponse firstReply = first.get();
    EXPECT_EQ(firstReply.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("first")));
    // The id ends in 1, the text the first client sent, so each reply went to the connection that
    // asked.
    EXPECT_EQ(firstReply.payload.at(QStringLiteral("connection")), JsonValue(QStringLiteral("%1:%2:1").arg(::geteuid()).arg(::getpid())));
}

// A reader goes back to reading once a request is read: with one reader, a
// second connection is read and handled while the first one's handler still
// runs, and the first handler's reply then goes back all the same.
TEST_F(LocalBridge, AReaderIsFreeOnceItsRequestIsRead)
{
    timing.replyWait = 60s;
    // With a single reader, one that stayed with its request until the reply would leave nobody to
    // read the second connection.
    timing.connectionReaders = 1;
    QuorvelMCPLocalBridge bridge(socket, timing);
    std::promise<void> firstStarted;
    std::promise<void> secondStarted;
    std::shared_future<void> second = secondStarted.get_future().share();
    bridge.start([second, &firstStarted, &secondStarted](const QuorvelMCPRequest& request) {
        if (request.name == u"second") {
            // Signals before replying, which lets the waiting first handler go on.
            secondStarted.set_value();
            return echo(request);
        }
        firstStarted.set_value();
        // A safety net against a hang, not a measure of time: a bridge whose
        // reader waits for this reply never reads the second request.
        const bool together = second.wait_for(20s) == std::future_status::ready;
        QuorvelMCPResponse reply = echo(request);
        // The outcome travels in the reply, so the test learns it on its own thread and sees that
        // the held reply still arrived.
        reply.payload[QStringLiteral("together")] = together;
        return reply;
    });
    auto first = std::async(std::launch::async, [&] { return QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("first"), QStringLiteral("1")), socket); });
    // Makes sure the only reader has read the first request before the second connection is
    // opened.
    firstStarted.get_future().wait();
    const QuorvelMCPResponse secondReply = QuorvelMCPLocalBridge::call(requestNamed(QStringLiteral("second"), QStringLiteral("2")), socket, 30s);
    EXPECT_EQ(secondReply.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("second")));
    const QuorvelMCPResponse firstReply = first.get();
    EXPECT_EQ(firstReply.payload.at(QStringLiteral("name")), JsonValue(QStringLiteral("first")));
    EXPECT_EQ(firstReply.payload.at(QStringLiteral("together")), JsonValue(true));
}

} // namespace
} // namespace quorvel
