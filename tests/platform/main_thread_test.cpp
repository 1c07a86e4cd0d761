#include "platform/main_thread.h"

#include "support/test_support.h"


#include <gtest/gtest.h>

#include <QPromise>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

TEST(MainThreadTest, WorkFromAnotherThreadRunsOnTheMainThread)
{
    ASSERT_TRUE(isMainThread());
    QFuture<bool> onMain;
    bool workerWasMain = true;
    std::thread worker([&] {
        workerWasMain = isMainThread();
        onMain = runOnMainThread([] { return isMainThread(); });
    });
    worker.join();
    EXPECT_FALSE(workerWasMain);
    ASSERT_TRUE(testing::processEventsUntil([&] { return onMain.isFinished(); }));
    EXPECT_TRUE(onMain.result());
}

TEST(MainThreadTest, WorkFromTheMainThreadIsQueuedNotRunInline)
{
    bool ran = false;
    QFuture<void> done = runOnMainThread([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(testing::processEventsUntil([&] { return done.isFinished(); }));
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, ExceptionsTravelThroughTheFuture)
{
    QFuture<int> failing = runOnMainThread([]() -> int { throw std::runtime_error("main"); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return failing.isFinished(); }));
    EXPECT_THROW(failing.result(), std::runtime_error);
}

struct MainThreadSettleFailure : std::runtime_error {
    MainThreadSettleFailure() : std::runtime_error("settle") {}
};

// The same outcome as the original, whether the worker has ended it before
// or after the call; the failure keeps its own type.
TEST(MainThreadTest, SettledOnTheMainThreadKeepsTheOutcome)
{
    enum class Outcome { Value, Failure, Dropped };
    struct Case {
        const char* name;
        Outcome outcome;
        bool endedBefore;
    };
    const Case cases[] = {
        {"value, ended later", Outcome::Value, false},
        {"value, ended before", Outcome::Value, true},
        {"failure, ended later", Outcome::Failure, false},
        {"failure, ended before", Outcome::Failure, true},
        {"promise dropped unfinished", Outcome::Dropped, false},
    };
    for (const Case& c : cases) {
        auto promise = std::make_unique<QPromise<int>>();
        QFuture<int> original = promise->future();
        promise->start();
        const auto end = [&] {
            if (c.outcome == Outcome::Value)
                promise->addResult(7);
            else if (c.outcome == Outcome::Failure)
                promise->setException(std::make_exception_ptr(MainThreadSettleFailure()));
            if (c.outcome == Outcome::Dropped)
                promise.reset();
            else
                promise->finish();
        };
        if (c.endedBefore)
            std::thread(end).join();
        QFuture<int> settled = settledOnMainThread(original);
        if (!c.endedBefore) {
            EXPECT_FALSE(settled.isFinished()) << c.name;
            std::thread(end).join();
        }
        ASSERT_TRUE(testing::processEventsUntil([&] { return settled.isFinished(); })) << c.name;
        switch (c.outcome) {
        case Outcome::Value:
            EXPECT_EQ(settled.result(), 7) << c.name;
            break;
        case Outcome::Failure:
            EXPECT_THROW(settled.waitForFinished(), MainThreadSettleFailure) << c.name;
            break;
        case Outcome::Dropped:
            EXPECT_TRUE(settled.isCanceled()) << c.name;
            EXPECT_EQ(settled.resultCount(), 0) << c.name;
            break;
        }
    }
}

// Continuations attached on the main thread while workers end the originals
// each run exactly once.
TEST(MainThreadTest, ContinuationsOfSettledFuturesRunOnceWhileWorkersEndTheOriginals)
{
    constexpr int kRuns = 2000;
    int continued = 0;
    QObject context;
    for (int i = 0; i < kRuns; ++i) {
        auto promise = std::make_shared<QPromise<int>>();
        QFuture<int> original = promise->future();
        promise->start();
        // Both sides start together, so the worker often ends the
        // original just as the continuation is attached.
        std::atomic<int> ready = 0;
        std::thread worker([promise, i, &ready] {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            promise->addResult(i);
            promise->finish();
        });
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        settledOnMainThread(original).then(&context, [&continued, i](int value) {
            EXPECT_EQ(value, i);
            ++continued;
        });
        worker.join();
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return continued >= kRuns; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(continued, kRuns);
}

} // namespace
} // namespace quorvel
