#include "platform/serial_executor.h"

#include "support/test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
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

// A thread on one executor that goes on to another (an actor's work reading
// its database) is still on the first, whether it took the turns inline or
// on the pool: work for the first runs in place instead of waiting for the
// turn it holds.
TEST(SerialExecutorTest, WorkOnAnotherExecutorIsStillOnTheFirst)
{
    for (const bool inlineOuter : {true, false}) {
        SCOPED_TRACE(inlineOuter ? "the outer turn taken inline" : "the outer turn on the pool");
        SerialExecutor outer;
        SerialExecutor inner;
        QStringList steps;
        const auto work = [&] {
            const std::optional<int> ran = inner.tryRunInline([&] {
                EXPECT_TRUE(inner.isCurrent());
                EXPECT_TRUE(outer.isCurrent());
                return outer.runSyncInline([&] {
                    steps.append(QStringLiteral("outer again"));
                    return 1;
                });
            });
            EXPECT_EQ(ran, 1);
            EXPECT_TRUE(outer.isCurrent());
            EXPECT_FALSE(inner.isCurrent());
        };
        if (inlineOuter)
            outer.runSyncInline(work);
        else
            outer.run(work).waitForFinished();
        EXPECT_FALSE(outer.isCurrent());
        EXPECT_EQ(steps, QStringList {QStringLiteral("outer again")});
    }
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
