#pragma once

#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

class QObject;

namespace quorvel {

// A failure of the bridge's own checks; what() is the message shown after
// "AI bridge unavailable: " or turned into the unavailable reply.
class QuorvelMCPBridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The waits, injectable so tests need not sit through half a minute.
struct QuorvelMCPBridgeTiming {
    std::chrono::milliseconds replyWait{30000};
    // The most a request frame may take from its first byte to its last (and
    // a connection may stay silent before it), and the send time-out of a
    // reply: a peer that trickles bytes cannot stretch it.
    std::chrono::milliseconds socketTimeout{30000};
    // After a transient accept failure (no descriptors, no memory, an
    // aborted connection) the loop waits this long and goes on.
    std::chrono::milliseconds acceptPause{100};
    // The "--mcp" side waits this much longer than the application, so the
    // application's own TIMEOUT reply reaches it instead of a closed socket.
    std::chrono::milliseconds clientMargin{5000};
    // Connections whose requests are read at once; more wait their turn.
    // One thread reads them all as their bytes come, so a slow peer holds a
    // buffer and no thread; the handler's own thread writes the reply (or
    // the time-out writes its own), so no thread waits on another's answer.
    int connectionReaders = 64;

    std::chrono::milliseconds clientWait() const { return replyWait + clientMargin; }
};

// The private Unix-domain socket between the "--mcp" process and the running
// application: 4-byte big-endian length frames holding one JSON request and
// one JSON reply per connection. Only peers of the same user are served.
// Every connection is read and answered on its own, so a slow or silent peer
// holds its own connection and nothing else; a reply goes back on the
// connection that asked, whatever the order the handlers finish in.
class QuorvelMCPLocalBridge {
public:
    using Handler = std::function<QuorvelMCPResponse(const QuorvelMCPRequest&)>;

    using Timing = QuorvelMCPBridgeTiming;

    static constexpr qsizetype kRequestBudget = 131072;
    static constexpr qsizetype kResponseBudget = 6291456;
    static constexpr qsizetype kMaximumPathBytes = 103;
    static constexpr qsizetype kConnectionIDLimit = 128;
    static constexpr int kBacklog = 8;

    explicit QuorvelMCPLocalBridge(QString path, Timing timing = {});
    ~QuorvelMCPLocalBridge();
    QuorvelMCPLocalBridge(const QuorvelMCPLocalBridge&) = delete;
    QuorvelMCPLocalBridge& operator=(const QuorvelMCPLocalBridge&) = delete;

    // Prepares the private folder and the socket, listens and starts the
    // accept loop on its own thread. The handler runs on a thread of its own
    // per request, side by side with the requests of other connections.
    // When the application's event loop quits, the socket file goes (the
    // bridge of a quitting application may never be destroyed).
    // Throws QuorvelMCPBridgeError.
    void start(Handler handler);
    // Closes the listener, removes the socket file if it is still this
    // bridge's, ends the loop and the connections being read (their handlers
    // run on). A second call does nothing.
    void stop();
    bool isListening() const;
    const QString& path() const { return path_; }

    // One exchange with the server at `path`. Throws QuorvelMCPBridgeError
    // or JsonValueError; the socket is always closed.
    static QuorvelMCPResponse call(const QuorvelMCPRequest& request, const QString& path,
                                   std::chrono::milliseconds timeout = Timing{}.clientWait());

    // "MCP/bridge.sock" in the per-user application data folder.
    static QString defaultSocketPath();
    // The path made absolute against the current folder.
    static QString absolutePath(const QString& path);

    // The fixed replies of the server side.
    static QuorvelMCPResponse invalidRequestReply();
    static QuorvelMCPResponse timeoutReply();

    // Frame helpers, shared by both sides (and the tests' raw peers).
    static QByteArray readFrame(int fd, qsizetype maximum);
    static void writeFrame(int fd, const QByteArray& body);

private:
    struct Slot;
    struct Connections;
    struct Reading;
    // Accepts connections and reads their requests, all on one thread, and
    // hands each whole request to a thread of its own.
    void acceptLoop(int listener, Handler handler);
    // Reads what a connection has sent so far; true when its request is
    // whole or it failed (and it is no longer this loop's).
    static bool readSome(const std::shared_ptr<Connections>& connections, Reading& reading,
                         const std::shared_ptr<const Handler>& handler);
    // Answers a request that could not be read with the invalid-request
    // reply, if it goes at once, and closes the connection.
    static void refuse(const std::shared_ptr<Connections>& connections, int connection);
    // Decodes a whole request and answers it; true when the exchange now
    // owns the descriptor.
    static bool serve(const std::shared_ptr<Connections>& connections, int connection, const QByteArray& frame, uint uid,
                      qint64 pid, const Handler& handler);
    // The one reply of an exchange, from whichever of its handler, its
    // time-out or a stop comes first; the others find it answered.
    static void answer(const std::shared_ptr<Connections>& connections, const std::shared_ptr<Slot>& slot,
                       const QuorvelMCPResponse& response);
    // Answers the exchanges whose handlers ran past the reply wait.
    static void watchDeadlines(const std::shared_ptr<Connections>& connections);

    // Removes the socket file if it is still the one this bridge bound: a
    // later instance that found it dead may have bound its own there.
    void removeOwnSocket();

    QString path_;
    Timing timing_;
    mutable std::mutex lock_;
    int listener_ = -1;
    // The bound socket file's device and inode (under lock_).
    quint64 socketDevice_ = 0;
    quint64 socketInode_ = 0;
    // Removes the socket file as the application quits.
    std::unique_ptr<QObject> quitWatch_;
    // Shared with the handlers, which may outlive a stop.
    std::shared_ptr<Connections> connections_;
    std::atomic<bool> stopping_{false};
    std::thread loop_;
    std::thread deadlines_;
};

} // namespace quorvel
