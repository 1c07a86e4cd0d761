#include "platform/serial_executor.h"

#include "support/test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quorvel {
namespace {

struct WorkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(SerialExecutorTest, RunsWorkOneAtATimeInSubmissionOrder)
{
    SerialExecutor executor;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::vector<QFuture<int>> results;
    for (int i = 0; i < 200; ++i) {
        results.push_back(executor.run([&, i] {
            if (running.fetch_add(1) != 0)
                ++overlaps;
            order.push_back(i);
            running.fetch_sub(1);
            return i * 2;
        }));
    }
    executor.drain();
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(results[i].result(), i * 2);
    }
}

TEST(SerialExecutorTest, ExceptionsTravelThroughTheFuture)
{
    SerialExecutor executor;
    QFuture<int> failing = executor.run([]() -> int { throw WorkFailure("boom"); });
    QFuture<void> failingVoid = executor.run([] { throw WorkFailure("void boom"); });
    QFuture<int> after = executor.run([] { return 5; });
    EXPECT_THROW(failing.result(), WorkFailure);
    EXPECT_THROW(failingVoid.waitForFinished(), WorkFailure);
    // Later work is unaffected.
    EXPECT_EQ(after.result(), 5);
    EXPECT_THROW(executor.runSync([]() -> int { throw WorkFailure("sync"); }), WorkFailure);
    EXPECT_EQ(executor.runSync([] { return 6; }), 6);
}

TEST(SerialExecutorTest, RunSyncFromInsideRunsInline)
{
    SerialExecutor executor;
    QStringList steps;
    EXPECT_FALSE(executor.isCurrent());
    executor.runSync([&] {
        EXPECT_TRUE(executor.isCurrent());
        steps.append(QStringLiteral("outer start"));
        // Queued behind the running work this would wait forever.
        const int inner = executor.runSync([&] {
            steps.append(QStringLiteral("inner"));
            return 1;
        });
        EXPECT_EQ(inner, 1);
        steps.append(QStringLiteral("outer end"));
    });
    EXPECT_EQ(steps, (QStringList{"outer start", "inner", "outer end"}));
}

TEST(SerialExecutorTest, DrainWaitsForEverythingQueued)
{
    SerialExecutor executor;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        executor.run([&] {
            QThread::yieldCurrentThread();
            ++done;
        });
    }
    executor.drain();
    EXPECT_EQ(done.load(), 20);
}

TEST(SerialExecutorTest, BlockingOnAnotherExecutorDoesNotStarveASmallPool)
{
    // One pool thread: an actor that waits synchronously on another actor
    // (a store on its database queue) must not hold the only thread.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    {
        SerialExecutor store(&pool);
        SerialExecutor database(&pool);
        QFuture<int> result = store.run([&] { return database.runSync([] { return 42; }) + 1; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return result.isFinished(); }));
        EXPECT_EQ(result.result(), 43);
    }
    pool.waitForDone();
}

} // namespace
} // namespace quorvel
