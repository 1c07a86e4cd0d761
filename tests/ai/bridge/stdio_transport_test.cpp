// Pipelined calls on the MCP server's standard input: a bounded number of
// handlers run at once, the rest wait their turn, a call withdrawn while it
// waits never runs, and a call sent right behind the handshake sees it done.
#include "ai/bridge/quorvel_mcp_stdio_transport.h"
#include "ai/bridge/worker_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

// write may take fewer bytes than it was given, so this goes on from where it stopped. It blocks
// while the pipe is full; large input therefore needs a reader at the other end.
void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        ASSERT_GT(wrote, 0);
        done += wrote;
    }
}

// One request per line; the newline ends the message. The empty params are also what the first
// test replaces to pass the id on.
QByteArray call(int id)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":") + QByteArray::number(id)
        + QByteArrayLiteral(",\"method\":\"tools/call\",\"params\":{}}\n");
}

// Carries no id of its own, as it is a notification, and names the withdrawn call in requestId.
QByteArray cancel(int id)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":")
        + QByteArray::number(id) + QByteArrayLiteral("}}\n");
}

// Four handlers are held at a gate while the transport reads 1000 calls, the withdrawal of 501 to
// 1000 and a closing sync. Only then does the gate open, so the withdrawn calls are certain to
// have been still waiting.
TEST(StdioTransport, PipelinedCallsShareABoundedPoolAndWithdrawnOnesNeverRun)
{
    constexpr int kLimit = 4;
    constexpr int kCalls = 1000;
    constexpr int kKept = 500; // ids above are withdrawn while they wait
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    auto* pool = new WorkerPool(kLimit); // lives for the process, as pools do

    std::mutex lock;
    std::condition_variable changed;
    // This and the fields down to ran are shared by the handlers and the test thread, and are
    // touched under lock until the threads are joined.
    int runningNow = 0;
    int mostAtOnce = 0;
    bool open = false;
    bool synced = false;
    std::set<int64_t> ran;

    QuorvelMCPStdioTransport transport(input[0], output[1], pool);
    const auto handler = [&](const QString&, const JsonValue&) -> JsonValue {
        std::unique_lock guard(lock);
        ++runningNow;
        mostAtOnce = std::max(mostAtOnce, runningNow);
        changed.notify_all();
        // Waiting gives up the lock, so the other handlers can enter and be counted while this one
        // keeps its pool thread.
        changed.wait(guard, [&] { return open; });
        --runningNow;
        return JsonValue(JsonObject{});
    };
    // Records which calls ran: the id reaches the handler through params.
    const auto recording = [&](const QString& method, const JsonValue& params) -> JsonValue {
        Q_UNUSED(method);
        {
            // This guard must end before handler is called, because handler takes the same mutex
            // and std::mutex cannot be locked twice by one thread.
            std::lock_guard guard(lock);
            ran.insert(params[QStringLiteral("id")].toInteger());
        }
        return handler(method, params);
    };
    const auto notified = [&](const QString& method, const JsonValue&) {
        // The sync line is sent last and notifications are handled as they are read, so seeing it
        // means every call and withdrawal before it has been read.
        if (method == u"test/sync") {
            std::lock_guard guard(lock);
            synced = true;
            changed.notify_all();
        }
    };
    std::thread server([&] { transport.run(recording, notified); });

    QByteArray lines;
    for (int id = 1; id <= kCalls; ++id) {
        QByteArray line = call(id);
        line.replace("\"params\":{}", "\"params\":{\"id\":" + QByteArray::number(id) + "}");
        lines += line;
    }
    // The calls alone come to about 68 KB, more than a pipe usually holds, so they are written on
    // a separate thread while the test waits at the gate.
    std::thread writer([&] {
        writeAll(input[1], lines);
        QByteArray cancels;
        for (int id = kKept + 1; id <= kCalls; ++id)
            cancels += cancel(id);
        writeAll(input[1], cancels + QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"test/sync\"}\n"));
    });
    QByteArray answers;
    // Drains the answers while calls still run, so a full output pipe cannot stall the transport.
    std::thread reader([&] {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(output[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            answers.append(chunk, got);
        }
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return synced && runningNow >= kLimit; });
        EXPECT_EQ(mostAtOnce, kLimit) << "the rest wait their turn";
        // Changed under the lock, so a handler between testing the condition and going to sleep
        // cannot miss the wake-up.
        open = true;
        changed.notify_all();
    }
    // The order matters: once all is written, closing the input ends run, and only closing the
    // output afterwards ends the reader. Joining the reader earlier would hang.
    writer.join();
    ::close(input[1]);
    server.join();
    ::close(output[1]);
    reader.join();
    ::close(input[0]);
    ::close(output[0]);

    EXPECT_EQ(mostAtOnce, kLimit);
    EXPECT_LE(pool->peakThreadCount(), kLimit);
    EXPECT_EQ(int(ran.size()), kKept) << "withdrawn calls never ran";
    // The set is sorted, so this is the highest id. With 500 distinct ids from 1 up and 500 as the
    // highest, exactly 1 to 500 ran.
    EXPECT_EQ(*ran.rbegin(), kKept);
    EXPECT_EQ(answers.count('\n'), kKept) << "each kept call is answered, no withdrawn one is";
}

// Sends initialize, a call and a sync in one go. The initialize handler waits for the sync, so the
// call has been read while the handshake is still unfinished.
TEST(StdioTransport, ACallSentRightBehindAnInOrderRequestStartsOnlyOnceThatIsAnswered)
{
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    auto* pool = new WorkerPool(4); // lives for the process, as pools do

    std::mutex lock;
    std::condition_variable changed;
    bool synced = false;
    bool callStarted = false;
    bool initialized = false;
    // Stays empty if the call never ran, which differs from running too early.
    std::optional<bool> callSawHandshake;

    QuorvelMCPStdioTransport transport(input[0], output[1], pool);
    const auto handler = [&](const QString& method, const JsonValue&) -> JsonValue {
        std::unique_lock guard(lock);
        if (method == u"initialize") {
            // The reader has read the call and the notification behind it
            // (notifications are handled as they are read). A call handed to
            // the pool by then has a thread of its own: let it run first, as
            // a loaded machine would.
            changed.wait(guard, [&] { return synced; });
            // When the call is held back properly, the count is 1 and this wait is skipped.
            // Waiting regardless would hang, since the call cannot start until this handler
            // returns.
            if (pool->threadCount() > 1)
                changed.wait(guard, [&] { return callStarted; });
            initialized = true;
        } else {
            callStarted = true;
            callSawHandshake = initialized;
            changed.notify_all();
        }
        return JsonValue(JsonObject{});
    };
    const auto notified = [&](const QString& method, const JsonValue&) {
        if (method == u"test/sync") {
            std::lock_guard guard(lock);
            synced = true;
            changed.notify_all();
        }
    };
    // The last argument names the methods that must be answered before a later call starts.
    std::thread server([&] { transport.run(handler, notified, {QStringLiteral("initialize")}); });
    writeAll(input[1], QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n") + call(2)
                           + QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"test/sync\"}\n"));
    ::close(input[1]);
    server.join();
    ::close(output[1]);
    QByteArray answers;
    char chunk[65536];
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;)
        answers.append(chunk, got);
    ::close(input[0]);
    ::close(output[0]);

    // Stops the test before the optional is read, as reading an empty one is undefined.
    ASSERT_TRUE(callSawHandshake.has_value());
    EXPECT_TRUE(*callSawHandshake) << "the call ran before the handshake it followed was done";
    const QList<QByteArray> lines = answers.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Unlike a lookup by id, comparing by position also checks the order in which the answers were
    // written.
    EXPECT_EQ(JsonValue::parse(lines[0])[QStringLiteral("id")].toInteger(), 1) << "the handshake is answered first";
    EXPECT_EQ(JsonValue::parse(lines[1])[QStringLiteral("id")].toInteger(), 2);
}

} // namespace
} // namespace quorvel
