/*
 * Moves JSON-RPC messages between two descriptors and a set of handlers. run() cuts the input into
 * lines on the calling thread, and handleLine() sorts each into a reply to our own request, a
 * notification handled right there, or a request that dispatch() passes to the worker pool. There
 * serve() calls the handler and answer() writes the outcome unless the client withdrew the id.
 * request() goes the other way, parking a promise in pending_ that the reading thread fulfils.
 * stateLock_ guards this bookkeeping and writeLock_ only the output, so a slow write does not hold
 * up the bookkeeping.
 */
#include "ai/bridge/quorvel_mcp_stdio_transport.h"

#include "ai/bridge/worker_threads.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <unistd.h>

namespace quorvel {

namespace {

// Null is refused, so a request with a null id is answered as invalid instead of passing for a
// notification, which has no id at all.
bool isValidID(const JsonValue& id)
{
    return id.isString() || id.isInteger() || id.isDouble();
}

// Built on first use and never deleted, so no destructor runs at exit while a worker might still
// be using it.
WorkerPool& sharedCallPool()
{
    static WorkerPool* const pool = new WorkerPool(QuorvelMCPStdioTransport::kCallThreads);
    return *pool;
}

// The end of the JSON string that starts at `at` (its opening quote), past
// its closing quote; -1 when it does not end on the line.
qsizetype stringEnd(const QByteArray& line, qsizetype at)
{
    // A backslash skips the next character, so an escaped quote does not end the string: "a\"b"
    // starting at 0 gives 6.
    for (qsizetype i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '"')
            return i + 1;
    }
    return -1;
}

} // namespace

// Scans by hand with just enough state to tell a top-level key from other text. In
// {"params":{"id":1},"id":7,"x":NaN} the first "id" is passed over because depth is 2; the second
// is met at depth 1 right after a comma, so 7 is returned.
std::optional<JsonValue> QuorvelMCPStdioTransport::readableID(const QByteArray& line)
{
    // The line as a whole did not parse; its top-level "id" member may still
    // read, and a client that gets its id back stops waiting at once.
    int depth = 0;
    // Set after an opening brace or a comma and cleared by anything but blanks, so the value in
    // "method":"id" is not taken for the key.
    bool expectKey = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            const qsizetype end = stringEnd(line, i);
            if (end < 0)
                return std::nullopt;
            if (depth == 1 && expectKey && QByteArrayView(line).sliced(i, end - i) == "\"id\"") {
                qsizetype at = end;
                while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
                    ++at;
                if (at >= line.size() || line[at] != ':')
                    return std::nullopt;
                ++at;
                while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
                    ++at;
                qsizetype valueEnd = at;
                if (at < line.size() && line[at] == '"') {
                    valueEnd = stringEnd(line, at);
                } else {
                    // strchr also matches the terminating zero of its list, so a zero byte in the
                    // line has to be excluded separately.
                    while (valueEnd < line.size() && std::strchr("-+.0123456789eE", line[valueEnd]) != nullptr && line[valueEnd] != '\0')
                        ++valueEnd;
                }
                // Catches both an unterminated string, where stringEnd gave -1, and a value such
                // as null or an object, where the number loop took nothing.
                if (valueEnd <= at)
                    return std::nullopt;
                try {
                    JsonValue id = JsonValue::parse(line.mid(at, valueEnd - at));
                    return isValidID(id) ? std::optional<JsonValue>(std::move(id)) : std::nullopt;
                } catch (const JsonValueError&) {
                    return std::nullopt; // an id that does not read is no id
                }
            }
            expectKey = false;
            // The loop's increment then lands on end, so braces and commas inside strings never
            // change depth.
            i = end - 1;
            continue;
        }
        switch (c) {
        case '{':
            ++depth;
            expectKey = true;
            break;
        case '[':
            ++depth;
            expectKey = false;
            break;
        case '}':
        case ']':
            --depth;
            expectKey = false;
            break;
        case ',':
            expectKey = true;
            break;
        case ' ':
        case '\t':
        case '\r':
            break;
        default:
            expectKey = false;
            break;
        }
    }
    return std::nullopt;
}

QuorvelMCPStdioTransport::QuorvelMCPStdioTransport(int input, int output, WorkerPool* calls)
    : input_(input)
    , output_(output)
    , calls_(calls ? calls : &sharedCallPool())
{
}

QuorvelMCPStdioTransport::~QuorvelMCPStdioTransport() = default;

void QuorvelMCPStdioTransport::send(const JsonValue& message)
{
    QByteArray line = message.serialize();
    line.append('\n');
    // Held for the whole loop, because write() may take only part of a line: if 60 of 100 bytes go
    // out, the next round offers the other 40, and no other thread's message may slip in between.
    std::lock_guard guard(writeLock_);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(output_, line.constData() + done, size_t(line.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        // A client that stopped reading gets nothing more; the process ends
        // when its input ends.
        if (wrote <= 0)
            return;
        done += wrote;
    }
}

void QuorvelMCPStdioTransport::sendError(const JsonValue& id, int code, const QString& message, const JsonValue& data)
{
    JsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isNull())
        error[QStringLiteral("data")] = data;
    send(JsonValue(JsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("error"), JsonValue(std::move(error))}}));
}

void QuorvelMCPStdioTransport::answer(const JsonValue& id, const JsonValue& message)
{
    // The id's JSON text is the key, so the number 7 and the string "7" remain different requests.
    const QByteArray key = id.serialize();
    {
        std::lock_guard guard(stateLock_);
        active_.erase(key);
        // The client withdrew the request: its answer is not wanted.
        if (cancelled_.erase(key) > 0)
            return;
    }
    send(message);
}

// Blocks until the reading thread hands over the reply, so it belongs in request handlers on the
// pool. A notification handler runs on the reading thread itself and would wait for a line nobody
// reads.
JsonValue QuorvelMCPStdioTransport::request(const QString& method, const JsonValue& params)
{
    std::future<JsonValue> answer;
    int64_t id = 0;
    {
        // The promise is registered before the message goes out, so even an immediate reply finds
        // it. With ended_ checked under the same lock, a request is either refused here or already
        // in pending_ when run() fails what is left there.
        std::lock_guard guard(stateLock_);
        if (ended_)
            throw std::runtime_error("The client has gone.");
        id = nextID_++;
        answer = pending_[id].get_future();
    }
    send(JsonValue(JsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}}));
    const JsonValue reply = answer.get(); // rethrows when the input ended
    if (reply.contains(QStringLiteral("error"))) {
        const JsonValue& error = reply[QStringLiteral("error")];
        throw JsonRpcError(int(error[QStringLiteral("code")].toInteger()), error[QStringLiteral("message")].toString(),
                           error[QStringLiteral("data")]);
    }
    return reply[QStringLiteral("result")];
}

void QuorvelMCPStdioTransport::run(const RequestHandler& onRequest, const NotificationHandler& onNotification,
                                   const QStringList& inOrder)
{
    inOrder_ = inOrder;
    // Carries an unfinished line over to the next read: of a chunk "ab\ncd", "ab" completes the
    // current line and "cd" waits here.
    QByteArray buffer;
    bool discarding = false; // inside a line longer than the limit
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(input_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        qsizetype start = 0;
        for (qsizetype i = 0; i < got; ++i) {
            if (chunk[i] != '\n')
                continue;
            if (!discarding && buffer.size() + (i - start) > kMaximumLine) {
                sendError(JsonValue(), JsonRpcError::kInvalidRequest, QStringLiteral("Invalid Request: message exceeds 16 MiB"));
            } else if (!discarding) {
                buffer.append(chunk + start, i - start);
                handleLine(buffer, onRequest, onNotification);
            }
            discarding = false;
            buffer.clear();
            start = i + 1;
        }
        if (!discarding)
            buffer.append(chunk + start, got - start);
        // An unfinished line is refused as soon as it passes the limit, so the buffer never
        // exceeds kMaximumLine plus one chunk. The rest of that line is skipped up to its newline
        // without a second error.
        if (buffer.size() > kMaximumLine) {
            buffer.clear();
            discarding = true;
            sendError(JsonValue(), JsonRpcError::kInvalidRequest, QStringLiteral("Invalid Request: message exceeds 16 MiB"));
        }
    }
    if (!discarding && !buffer.trimmed().isEmpty())
        handleLine(buffer, onRequest, onNotification);

    // The input has ended: nobody can answer our questions any more, but
    // the calls already running still get their answers written.
    std::unique_lock guard(stateLock_);
    ended_ = true;
    for (auto& [id, promise] : pending_)
        promise.set_exception(std::make_exception_ptr(std::runtime_error("The client has gone.")));
    pending_.clear();
    // The wait releases stateLock_, which finishing calls need. Returning only at zero also keeps
    // onRequest valid, since the tasks hold it by reference.
    idle_.wait(guard, [this] { return running_ == 0; });
}

void QuorvelMCPStdioTransport::handleLine(const QByteArray& rawLine, const RequestHandler& onRequest,
                                          const NotificationHandler& onNotification)
{
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return;
    JsonValue message;
    try {
        message = JsonValue::parse(line);
    } catch (const JsonValueError& error) {
        sendError(readableID(line).value_or(JsonValue()), JsonRpcError::kParseError,
                  QStringLiteral("Parse error: ") + QString::fromUtf8(error.what()));
        return;
    }
    // A batch, which is an array, is refused here too.
    if (!message.isObject()) {
        sendError(JsonValue(), JsonRpcError::kInvalidRequest, QStringLiteral("Invalid Request"));
        return;
    }
    const bool hasID = message.contains(QStringLiteral("id"));
    const JsonValue& id = message[QStringLiteral("id")];
    const JsonValue& method = message[QStringLiteral("method")];

    if (!message.contains(QStringLiteral("method"))) {
        // An answer to one of our own requests.
        if (id.isInteger() && (message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error")))) {
            // Settling and erasing under one lock means run() cannot fail the same promise as
            // well, and a second reply with that id finds nothing and is dropped.
            std::lock_guard guard(stateLock_);
            const auto found = pending_.find(id.toInteger());
            if (found != pending_.end()) {
                found->second.set_value(message);
                pending_.erase(found);
            }
            return;
        }
        if (!message.contains(QStringLiteral("result")) && !message.contains(QStringLiteral("error")))
            sendError(hasID && isValidID(id) ? id : JsonValue(), JsonRpcError::kInvalidRequest, QStringLiteral("Invalid Request"));
        return;
    }
    if (message[QStringLiteral("jsonrpc")] != JsonValue(QStringLiteral("2.0")) || !method.isString() || (hasID && !isValidID(id))) {
        sendError(hasID && isValidID(id) ? id : JsonValue(), JsonRpcError::kInvalidRequest, QStringLiteral("Invalid Request"));
        return;
    }
    const QString name = method.toString();
    const JsonValue& params = message[QStringLiteral("params")];
    if (!hasID) {
        if (name == u"notifications/cancelled") {
            // Only active ids are recorded; a late cancellation would otherwise stay in the set
            // and swallow the answer to a later request reusing the id.
            const QByteArray key = params[QStringLiteral("requestId")].serialize();
            std::lock_guard guard(stateLock_);
            if (active_.count(key) > 0)
                cancelled_.insert(key);
            return;
        }
        onNotification(name, params);
        return;
    }
    {
        // Done on the reading thread before dispatch, so a cancellation on the next line finds the
        // id and run() cannot see zero while a call is queued or held.
        std::lock_guard guard(stateLock_);
        ++running_;
        active_.insert(id.serialize());
    }
    const bool ordered = inOrder_.contains(name);
    // The task copies id, name and params because message is gone once this method returns.
    dispatch(
        [this, id, name, params, &onRequest, ordered] {
            serve(id, name, params, onRequest);
            // Held calls must go before this call is uncounted: after the decrement run() may
            // return and the transport may be destroyed.
            if (ordered)
                releaseHeld();
            std::lock_guard guard(stateLock_);
            --running_;
            idle_.notify_all();
        },
        ordered);
}

void QuorvelMCPStdioTransport::dispatch(std::function<void()> task, bool inOrder)
{
    {
        std::lock_guard guard(stateLock_);
        if (holding_) {
            held_.emplace_back(std::move(task), inOrder);
            return;
        }
        // An in-order call closes the gate behind itself. If "initialize" is in order and two
        // other requests follow, it goes to the pool and both are held.
        holding_ = inOrder;
    }
    calls_->run(std::move(task));
}

void QuorvelMCPStdioTransport::releaseHeld()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard guard(stateLock_);
        holding_ = false;
        // Releases up to and including the next in-order call. With B, C (in order) and D held, B
        // and C go, holding_ is true again and D stays until C is done.
        while (!held_.empty() && !holding_) {
            holding_ = held_.front().second;
            ready.push_back(std::move(held_.front().first));
            held_.pop_front();
        }
    }
    // Handed over with the lock released, since the tasks take stateLock_ themselves.
    for (std::function<void()>& task : ready)
        calls_->run(std::move(task));
}

void QuorvelMCPStdioTransport::serve(const JsonValue& id, const QString& name, const JsonValue& params,
                                     const RequestHandler& onRequest)
{
    {
        // Withdrawn while it waited for a thread: nothing runs, nothing is
        // answered.
        std::lock_guard guard(stateLock_);
        const QByteArray key = id.serialize();
        if (cancelled_.erase(key) > 0) {
            active_.erase(key);
            return;
        }
    }
    JsonValue reply;
    // JsonRpcError derives from std::runtime_error, so it must be caught first or its code and
    // data would be lost to the general internal error. Turning failures into replies also lets
    // the task go on to releaseHeld() and the running_ count.
    try {
        reply = JsonValue(JsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("result"), onRequest(name, params)}});
    } catch (const JsonRpcError& error) {
        JsonObject body{{QStringLiteral("code"), error.code}, {QStringLiteral("message"), error.message}};
        if (!error.data.isNull())
            body[QStringLiteral("data")] = error.data;
        reply = JsonValue(JsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("error"), JsonValue(std::move(body))}});
    } catch (const std::exception& error) {
        reply = JsonValue(JsonObject{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("error"), JsonValue(JsonObject{{QStringLiteral("code"), JsonRpcError::kInternalError},
                                                           {QStringLiteral("message"), QString::fromUtf8(error.what())}})}});
    }
    answer(id, reply);
}

} // namespace quorvel
