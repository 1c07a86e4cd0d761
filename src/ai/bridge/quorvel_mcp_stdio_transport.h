#pragma once

#include "ai/bridge/json_value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace quorvel {

class WorkerPool;

// A JSON-RPC error a handler answers with.
class JsonRpcError : public std::runtime_error {
public:
    JsonRpcError(int code, const QString& message, JsonValue data = {})
        : std::runtime_error(message.toStdString())
        , code(code)
        , message(message)
        , data(std::move(data))
    {
    }
    int code;
    QString message;
    JsonValue data;

    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kInvalidParams = -32602;
    static constexpr int kInternalError = -32603;
};

// JSON-RPC 2.0 over two descriptors, one message per line. A reader keeps
// reading while handlers run on a bounded pool of threads (requests beyond
// it wait their turn, and one withdrawn while waiting never runs); one writer
// puts out whole, flushed lines. A request named in `inOrder` finishes before
// any request read after it starts. The transport can also ask the client
// (elicitation) and match the answer by its own id.
class QuorvelMCPStdioTransport {
public:
    // Returns the result of a request or throws JsonRpcError.
    using RequestHandler = std::function<JsonValue(const QString& method, const JsonValue& params)>;
    using NotificationHandler = std::function<void(const QString& method, const JsonValue& params)>;

    static constexpr qsizetype kMaximumLine = 16 * 1024 * 1024;

    // Requests handled at once by the process's shared pool.
    static constexpr int kCallThreads = 16;

    // `calls` runs the handlers; the process's shared pool when null.
    QuorvelMCPStdioTransport(int input, int output, WorkerPool* calls = nullptr);
    ~QuorvelMCPStdioTransport();

    // Serves until the input ends, then finishes the requests still running
    // (writing their answers) and returns. What a request named in `inOrder`
    // sets up (the client's capabilities at "initialize") holds for every
    // request after it, however fast a client sends them.
    void run(const RequestHandler& onRequest, const NotificationHandler& onNotification, const QStringList& inOrder = {});

    // Sends a request to the client and waits for its answer; throws
    // JsonRpcError for an error answer and std::runtime_error when the input
    // ends first.
    JsonValue request(const QString& method, const JsonValue& params);

    // Writes one message as a line; safe from any thread.
    void send(const JsonValue& message);

    // The top-level "id" of a line that is not valid JSON as a whole (a NaN
    // or invalid UTF-8 further on), when it reads as a string or a number.
    static std::optional<JsonValue> readableID(const QByteArray& line);

private:
    void handleLine(const QByteArray& line, const RequestHandler& onRequest, const NotificationHandler& onNotification);
    void serve(const JsonValue& id, const QString& name, const JsonValue& params, const RequestHandler& onRequest);
    // Hands a call to the pool, or holds it while an earlier in-order call runs.
    void dispatch(std::function<void()> task, bool inOrder);
    // An in-order call has been answered: the calls held behind it go.
    void releaseHeld();
    void sendError(const JsonValue& id, int code, const QString& message, const JsonValue& data = {});
    void answer(const JsonValue& id, const JsonValue& message);

    int input_;
    int output_;
    WorkerPool* calls_;
    std::mutex writeLock_;

    std::mutex stateLock_;
    std::condition_variable idle_;
    int running_ = 0;
    std::set<QByteArray> cancelled_; // ids (as their JSON text) whose answers are dropped
    std::set<QByteArray> active_;
    int64_t nextID_ = 1;
    std::map<int64_t, std::promise<JsonValue>> pending_;
    bool ended_ = false;
    QStringList inOrder_;
    bool holding_ = false; // an in-order call is running
    std::deque<std::pair<std::function<void()>, bool>> held_; // each with whether it is in order
};

} // namespace quorvel
