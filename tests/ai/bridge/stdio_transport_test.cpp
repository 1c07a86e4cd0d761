// Pipelined calls on the MCP server's standard input: a bounded number of
// handlers run at once, the rest wait their turn, and a call withdrawn while
// it waits never runs.
#include "ai/bridge/quorvel_mcp_stdio_transport.h"
#include "ai/bridge/worker_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        ASSERT_GT(wrote, 0);
        done += wrote;
    }
}

QByteArray call(int id)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":") + QByteArray::number(id)
        + QByteArrayLiteral(",\"method\":\"tools/call\",\"params\":{}}\n");
}

QByteArray cancel(int id)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":")
        + QByteArray::number(id) + QByteArrayLiteral("}}\n");
}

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
        changed.wait(guard, [&] { return open; });
        --runningNow;
        return JsonValue(JsonObject{});
    };
    // Records which calls ran: the id reaches the handler through params.
    const auto recording = [&](const QString& method, const JsonValue& params) -> JsonValue {
        Q_UNUSED(method);
        {
            std::lock_guard guard(lock);
            ran.insert(params[QStringLiteral("id")].toInteger());
        }
        return handler(method, params);
    };
    const auto notified = [&](const QString& method, const JsonValue&) {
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
    std::thread writer([&] {
        writeAll(input[1], lines);
        QByteArray cancels;
        for (int id = kKept + 1; id <= kCalls; ++id)
            cancels += cancel(id);
        writeAll(input[1], cancels + QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"test/sync\"}\n"));
    });
    QByteArray answers;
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
        open = true;
        changed.notify_all();
    }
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
    EXPECT_EQ(*ran.rbegin(), kKept);
    EXPECT_EQ(answers.count('\n'), kKept) << "each kept call is answered, no withdrawn one is";
}

} // namespace
} // namespace quorvel
