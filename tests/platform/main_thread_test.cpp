#include "platform/main_thread.h"

#include "support/test_support.h"


#include <gtest/gtest.h>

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

} // namespace
} // namespace quorvel
