#include "ai/bridge/quorvel_mcp_local_bridge.h"

#include "ai/bridge/worker_threads.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {

namespace {

[[noreturn]] void fail(const char* message)
{
    throw QuorvelMCPBridgeError(message);
}

// The socket address of a path, or false when the path needs more than the
// 103 bytes both sides allow.
bool makeAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() > QuorvelMCPLocalBridge::kMaximumPathBytes)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

void setTimeouts(int fd, std::chrono::milliseconds timeout)
{
    timeval value{};
    value.tv_sec = time_t(timeout.count() / 1000);
    value.tv_usec = suseconds_t((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void readExact(int fd, char* buffer, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, buffer + done, size_t(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail("Bridge read failed");
        done += got;
    }
}

using SteadyClock = std::chrono::steady_clock;

quint32 frameLength(const unsigned char* prefix)
{
    return (quint32(prefix[0]) << 24) | (quint32(prefix[1]) << 16) | (quint32(prefix[2]) << 8) | prefix[3];
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool isTransientAcceptError(int error)
{
    return error == ECONNABORTED || error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
        || error == EPROTO || error == EAGAIN;
}

void prepareFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw QuorvelMCPBridgeError(QStringLiteral("Cannot create the bridge folder %1").arg(folder).toStdString());
    // The folder itself must be a real directory of ours: a symbolic link
    // here could hand the socket to someone else. Parents may be links (a
    // home folder behind one is common) and are not judged.
    struct stat info{};
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        fail("Unsafe bridge directory");
    if (::chmod(native.constData(), 0700) != 0)
        throw QuorvelMCPBridgeError(
            QStringLiteral("Cannot protect the bridge folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

void clearStaleSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        fail("Unsafe existing bridge");
    }
    if (info.st_uid != ::geteuid() || !S_ISSOCK(info.st_mode))
        fail("Unsafe existing bridge");
    sockaddr_un address{};
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && makeAddress(path, address)) {
        const bool answered = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (answered)
            fail("Another Quorvel bridge is already running");
    } else if (probe >= 0) {
        ::close(probe);
    }
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        fail("Cannot remove stale bridge");
}

} // namespace

// One exchange whose request was read, from then until its reply is written
// and its descriptor closed.
struct QuorvelMCPLocalBridge::Slot {
    int fd = -1;
    SteadyClock::time_point deadline;
    std::mutex lock;
    bool answered = false; // under lock
    // Its place among the exchanges waiting for a reply, while it is there
    // (under the connections' lock).
    std::list<std::shared_ptr<Slot>>::iterator place;
    bool waiting = false;
};

// The connections of one listening life, shared by the accept loop, the
// handlers, the deadline watch and stop().
struct QuorvelMCPLocalBridge::Connections {
    explicit Connections(const Timing& timing)
        : timing(timing)
        , poller(::epoll_create1(EPOLL_CLOEXEC))
        , wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Connections()
    {
        for (const int fd : {poller, wake}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Closes a descriptor this bridge accepted.
    void close(int fd)
    {
        std::lock_guard guard(lock);
        open.erase(fd);
        ::close(fd);
        finished.notify_all();
    }

    const Timing timing;
    // The loop's wait on the listener and the connections being read, and
    // the event that stop() wakes it with.
    const int poller;
    const int wake;
    std::mutex lock;
    std::condition_variable finished;
    // Wakes the deadline watch when the bridge stops.
    std::condition_variable stopping;
    // Descriptors accepted and not yet closed; whoever closes one does so
    // under the lock, so stop() never shuts down a number reused meanwhile.
    std::unordered_set<int> open;
    // Exchanges waiting for their reply, oldest first: every one waits the
    // same time, so this is also the order of their deadlines.
    std::list<std::shared_ptr<Slot>> waiting;
    bool stopped = false;
};

// A connection whose request is being read: the bytes so far, and the time
// by which the rest must come.
struct QuorvelMCPLocalBridge::Reading {
    int fd = -1;
    ucred peer{};
    QByteArray frame;
    // First the wait for the first byte, then the frame's own time from it.
    SteadyClock::time_point deadline;
};

QuorvelMCPLocalBridge::QuorvelMCPLocalBridge(QString path, Timing timing)
    : path_(absolutePath(path))
    , timing_(timing)
{
}

QuorvelMCPLocalBridge::~QuorvelMCPLocalBridge()
{
    stop();
}

QString QuorvelMCPLocalBridge::defaultSocketPath()
{
    return applicationDataPath(QStringLiteral("MCP/bridge.sock"));
}

QString QuorvelMCPLocalBridge::absolutePath(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QuorvelMCPResponse QuorvelMCPLocalBridge::invalidRequestReply()
{
    return QuorvelMCPResponse::failure(QStringLiteral("INVALID_REQUEST"), QStringLiteral("Invalid or oversized local request."));
}

QuorvelMCPResponse QuorvelMCPLocalBridge::timeoutReply()
{
    return QuorvelMCPResponse::failure(QStringLiteral("TIMEOUT"),
                                       QStringLiteral("Quorvel is still processing. Retry with the same logical request key."));
}

QByteArray QuorvelMCPLocalBridge::readFrame(int fd, qsizetype maximum)
{
    unsigned char prefix[4];
    readExact(fd, reinterpret_cast<char*>(prefix), 4);
    const quint32 length = frameLength(prefix);
    // Refused before a byte of the body is read or a buffer is made.
    if (length < 1 || qsizetype(length) > maximum)
        fail("Frame exceeds budget");
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    readExact(fd, body.data(), body.size());
    return body;
}

void QuorvelMCPLocalBridge::writeFrame(int fd, const QByteArray& body)
{
    if (body.size() > kResponseBudget)
        fail("Response exceeds bridge budget");
    const auto length = quint32(body.size());
    QByteArray frame;
    frame.reserve(body.size() + 4);
    frame.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    frame.append(body);
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t sent = ::send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            fail("Bridge write failed");
        done += sent;
    }
}

void QuorvelMCPLocalBridge::start(Handler handler)
{
    sockaddr_un address{};
    if (!makeAddress(path_, address))
        fail("Bridge path is too long");
    prepareFolder(QFileInfo(path_).path());
    clearStaleSocket(path_);

    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto connections = std::make_shared<Connections>(timing_);
    if (listener.get() < 0 || connections->poller < 0 || connections->wake < 0)
        fail("Cannot create local bridge");
    const QByteArray native = QFile::encodeName(path_);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("Cannot bind local bridge");
    struct stat bound{};
    if (::chmod(native.constData(), 0600) != 0 || ::listen(listener.get(), kBacklog) != 0
        || ::lstat(native.constData(), &bound) != 0) {
        ::unlink(native.constData());
        fail("Cannot protect local bridge");
    }
    if (loop_.joinable())
        loop_.join();
    const int fd = listener.release();
    {
        std::lock_guard guard(lock_);
        listener_ = fd;
        connections_ = std::move(connections);
        socketDevice_ = quint64(bound.st_dev);
        socketInode_ = quint64(bound.st_ino);
    }
    // The application object is never destroyed before the bridge of a
    // shared service is: its quit is the last moment the file can go.
    if (QCoreApplication* application = QCoreApplication::instance(); application && !quitWatch_) {
        quitWatch_ = std::make_unique<QObject>();
        QObject::connect(application, &QCoreApplication::aboutToQuit, quitWatch_.get(), [this] { removeOwnSocket(); },
                         Qt::DirectConnection);
    }
    stopping_ = false;
    if (deadlines_.joinable())
        deadlines_.join();
    deadlines_ = std::thread([connections = connections_] { watchDeadlines(connections); });
    loop_ = std::thread([this, fd, handler = std::move(handler)] { acceptLoop(fd, handler); });
}

void QuorvelMCPLocalBridge::stop()
{
    int fd = -1;
    std::shared_ptr<Connections> connections;
    {
        std::lock_guard guard(lock_);
        fd = std::exchange(listener_, -1);
        connections = connections_;
    }
    if (fd >= 0) {
        stopping_ = true;
        // Shutting the listener down wakes a blocked accept.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        removeOwnSocket();
        if (connections) {
            std::list<std::shared_ptr<Slot>> waiting;
            {
                std::lock_guard guard(connections->lock);
                connections->stopped = true;
                // A reply cannot go any more; the loop closes the
                // connections it was reading once it wakes.
                for (const int open : connections->open)
                    ::shutdown(open, SHUT_RDWR);
                waiting = connections->waiting;
                connections->stopping.notify_all();
            }
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t woken = ::write(connections->wake, &one, sizeof one);
            // Handlers still running find their exchanges answered.
            for (const std::shared_ptr<Slot>& slot : waiting)
                answer(connections, slot, timeoutReply());
        }
    }
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id())
        loop_.join();
    if (deadlines_.joinable() && deadlines_.get_id() != std::this_thread::get_id())
        deadlines_.join();
    if (connections) {
        std::unique_lock guard(connections->lock);
        connections->finished.wait(guard, [&] { return connections->open.empty(); });
    }
}

void QuorvelMCPLocalBridge::removeOwnSocket()
{
    std::lock_guard guard(lock_);
    if (socketInode_ == 0)
        return;
    const QByteArray native = QFile::encodeName(path_);
    struct stat info{};
    if (::lstat(native.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && quint64(info.st_dev) == socketDevice_
        && quint64(info.st_ino) == socketInode_)
        ::unlink(native.constData());
    socketDevice_ = 0;
    socketInode_ = 0;
}

bool QuorvelMCPLocalBridge::isListening() const
{
    std::lock_guard guard(lock_);
    return listener_ >= 0;
}

void QuorvelMCPLocalBridge::acceptLoop(int listener, Handler handler)
{
    std::shared_ptr<Connections> connections;
    {
        std::lock_guard guard(lock_);
        connections = connections_;
    }
    // Shared with the handlers' threads, which may outlive this loop.
    const auto shared = std::make_shared<const Handler>(std::move(handler));
    const auto stillListening = [this, listener] {
        std::lock_guard guard(lock_);
        return listener_ == listener;
    };
    const auto watch = [&connections](int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return ::epoll_ctl(connections->poller, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    watch(listener);
    watch(connections->wake);
    // One thread reads every connection as its bytes arrive, the way a
    // bare server over this socket does: a request already sent is read
    // with no thread woken for it, and a slow peer holds only its buffer.
    std::unordered_map<int, Reading> reading;
    // Accepted beyond the readers' number, in arrival order.
    std::deque<Reading> unread;
    const int readers = std::max(1, connections->timing.connectionReaders);
    const auto startReading = [&](Reading accepted) {
        if (!watch(accepted.fd)) {
            connections->close(accepted.fd);
            return;
        }
        accepted.deadline = SteadyClock::now() + connections->timing.socketTimeout;
        reading.emplace(accepted.fd, std::move(accepted));
    };
    const auto done = [&](int fd) {
        ::epoll_ctl(connections->poller, EPOLL_CTL_DEL, fd, nullptr);
        reading.erase(fd);
        while (!unread.empty() && int(reading.size()) < readers) {
            startReading(std::move(unread.front()));
            unread.pop_front();
        }
    };
    const auto acceptAll = [&] {
        for (;;) {
            sockaddr_un peer{};
            socklen_t length = sizeof peer;
            const int connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (connection < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK || !stillListening())
                    return;
                // Running out of descriptors or memory is passing: the
                // bridge must not die behind a status that says AI access
                // is on.
                if (error != EINTR) {
                    std::this_thread::sleep_for(isTransientAcceptError(error) ? timing_.acceptPause : timing_.acceptPause * 5);
                    return;
                }
                continue;
            }
            {
                std::lock_guard guard(connections->lock);
                if (connections->stopped) {
                    ::close(connection);
                    return;
                }
                connections->open.insert(connection);
            }
            Reading accepted;
            accepted.fd = connection;
            socklen_t size = sizeof accepted.peer;
            if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &accepted.peer, &size) != 0 || accepted.peer.uid != ::geteuid()) {
                connections->close(connection);
                continue;
            }
            // Bounds the reply's send; the reads keep their own deadline.
            setTimeouts(connection, timing_.socketTimeout);
            if (int(reading.size()) < readers)
                startReading(std::move(accepted));
            else
                unread.push_back(std::move(accepted));
        }
    };

    epoll_event ready[64];
    while (stillListening()) {
        int wait = -1;
        if (!reading.empty()) {
            SteadyClock::time_point first = SteadyClock::time_point::max();
            for (const auto& [fd, one] : reading)
                first = std::min(first, one.deadline);
            wait = int(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(first - SteadyClock::now()).count(), 0, INT_MAX));
        }
        const int count = ::epoll_wait(connections->poller, ready, 64, wait);
        if (count < 0 && errno != EINTR)
            std::this_thread::sleep_for(timing_.acceptPause);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == connections->wake)
                continue; // stillListening() says why
            if (fd == listener) {
                acceptAll();
                continue;
            }
            const auto found = reading.find(fd);
            if (found != reading.end() && readSome(connections, found->second, shared))
                done(fd);
        }
        // A peer that sent nothing, or not the whole frame, in its time gets
        // the invalid-request reply, as one that sent a bad frame.
        const SteadyClock::time_point now = SteadyClock::now();
        std::vector<int> late;
        for (const auto& [fd, one] : reading) {
            if (one.deadline <= now)
                late.push_back(fd);
        }
        for (const int fd : late) {
            refuse(connections, fd);
            done(fd);
        }
    }
    // Stopped: the connections still being read, or waiting to be, are
    // closed unanswered.
    for (const auto& [fd, one] : reading)
        connections->close(fd);
    for (const Reading& waiting : unread)
        connections->close(waiting.fd);
}

void QuorvelMCPLocalBridge::refuse(const std::shared_ptr<Connections>& connections, int connection)
{
    // The reply is a few bytes into an empty send buffer: it goes at once
    // or the peer is gone or stuck and there is no one left to tell.
    const QByteArray body = invalidRequestReply().encoded();
    const auto length = quint32(body.size());
    QByteArray frame;
    frame.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    frame.append(body);
    [[maybe_unused]] const ssize_t sent = ::send(connection, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    connections->close(connection);
}

bool QuorvelMCPLocalBridge::readSome(const std::shared_ptr<Connections>& connections, Reading& reading,
                                     const std::shared_ptr<const Handler>& handler)
{
    for (;;) {
        // Never a byte past the frame, and no byte of a body over budget.
        qsizetype wanted = 4 - reading.frame.size();
        if (reading.frame.size() >= 4) {
            const quint32 length = frameLength(reinterpret_cast<const unsigned char*>(reading.frame.constData()));
            if (length < 1 || qsizetype(length) > kRequestBudget) {
                refuse(connections, reading.fd);
                return true;
            }
            wanted = 4 + qsizetype(length) - reading.frame.size();
        }
        if (wanted == 0)
            break;
        const qsizetype had = reading.frame.size();
        reading.frame.resize(had + wanted);
        const ssize_t got = ::recv(reading.fd, reading.frame.data() + had, size_t(wanted), MSG_DONTWAIT);
        reading.frame.resize(had + std::max<ssize_t>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (got <= 0) {
            refuse(connections, reading.fd);
            return true;
        }
        // The frame's own time runs from its first byte.
        if (had == 0)
            reading.deadline = SteadyClock::now() + connections->timing.socketTimeout;
    }
    // The request is whole: it is decoded and answered on a thread of its
    // own, while this one goes on reading the others.
    ::epoll_ctl(connections->poller, EPOLL_CTL_DEL, reading.fd, nullptr);
    WorkerThreads::run([connections, fd = reading.fd, frame = std::move(reading.frame), uid = uint(reading.peer.uid),
                        pid = qint64(reading.peer.pid), handler] {
        if (!serve(connections, fd, frame, uid, pid, *handler))
            connections->close(fd);
    });
    return true;
}

bool QuorvelMCPLocalBridge::serve(const std::shared_ptr<Connections>& connections, int connection, const QByteArray& frame, uint uid,
                                  qint64 pid, const Handler& handler)
{
    QuorvelMCPRequest request;
    try {
        request = QuorvelMCPRequest::decode(frame.mid(4));
    } catch (const std::exception&) {
        try {
            writeFrame(connection, invalidRequestReply().encoded());
        } catch (const std::exception&) {
            // The peer is gone or stuck; there is no one left to tell.
        }
        return false;
    }
    if (request.connectionID.size() > kConnectionIDLimit || pid < 1)
        return false;
    request.connectionID = QStringLiteral("%1:%2:%3").arg(uid).arg(pid).arg(request.connectionID);

    auto slot = std::make_shared<Slot>();
    slot->fd = connection;
    slot->deadline = SteadyClock::now() + connections->timing.replyWait;
    {
        std::lock_guard guard(connections->lock);
        if (connections->stopped)
            return false;
        slot->place = connections->waiting.insert(connections->waiting.end(), slot);
        slot->waiting = true;
    }
    // A handler that runs past the reply wait finds its exchange answered
    // with the time-out and its late reply is dropped.
    QuorvelMCPResponse response;
    try {
        response = handler(request);
    } catch (const std::exception& error) {
        response = QuorvelMCPResponse::failure(QStringLiteral("INTERNAL_ERROR"), QString::fromUtf8(error.what()));
    }
    answer(connections, slot, response);
    return true;
}

void QuorvelMCPLocalBridge::answer(const std::shared_ptr<Connections>& connections, const std::shared_ptr<Slot>& slot,
                                   const QuorvelMCPResponse& response)
{
    {
        std::lock_guard guard(slot->lock);
        if (std::exchange(slot->answered, true))
            return;
    }
    {
        std::lock_guard guard(connections->lock);
        if (std::exchange(slot->waiting, false))
            connections->waiting.erase(slot->place);
    }
    try {
        writeFrame(slot->fd, response.encoded());
    } catch (const std::exception&) {
        try {
            writeFrame(slot->fd, invalidRequestReply().encoded());
        } catch (const std::exception&) {
            // The peer is gone or stuck; there is no one left to tell.
        }
    }
    connections->close(slot->fd);
}

void QuorvelMCPLocalBridge::watchDeadlines(const std::shared_ptr<Connections>& connections)
{
    const std::chrono::milliseconds wait = std::max(connections->timing.replyWait, std::chrono::milliseconds(1));
    std::unique_lock guard(connections->lock);
    while (!connections->stopped) {
        const SteadyClock::time_point now = SteadyClock::now();
        if (!connections->waiting.empty() && connections->waiting.front()->deadline <= now) {
            const std::shared_ptr<Slot> late = connections->waiting.front();
            connections->waiting.pop_front();
            late->waiting = false;
            guard.unlock();
            answer(connections, late, timeoutReply());
            guard.lock();
            continue;
        }
        // Every exchange waits the same time, so one that arrives while this
        // sleeps falls due no sooner than a full wait from now: nothing
        // needs to wake the watch but a stop.
        const SteadyClock::time_point until = connections->waiting.empty() ? now + wait : connections->waiting.front()->deadline;
        connections->stopping.wait_until(guard, until, [&] { return connections->stopped; });
    }
}

QuorvelMCPResponse QuorvelMCPLocalBridge::call(const QuorvelMCPRequest& request, const QString& path,
                                               std::chrono::milliseconds timeout)
{
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        fail("Cannot create client socket");
    sockaddr_un address{};
    if (!makeAddress(absolutePath(path), address))
        fail("Bridge path is too long");
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fail("Open Quorvel (AI access must not be Off for its workspace).");
    setTimeouts(socket.get(), timeout);
    writeFrame(socket.get(), request.encoded());
    return QuorvelMCPResponse::decode(readFrame(socket.get(), kResponseBudget));
}

} // namespace quorvel
