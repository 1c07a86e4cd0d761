#include "platform/main_thread.h"

#include "support/test_support.h"


#include <gtest/gtest.h>

#include <QFutureInterface>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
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

// Several continuations of one future, attached before a worker ends it,
// each run once on the main thread with its result while their context
// lives; none runs for a failure, a dropped promise or a deleted context.
// The future settled on the main thread from the same original keeps its
// outcome beside them.
TEST(MainThreadTest, EveryContinuationOfOneFutureRunsOnceWhileItsContextLives)
{
    enum class End { Value, Failure, Dropped };
    const struct {
        const char* name;
        End end;
        bool contextDeleted;
        int expected;
    } cases[] = {
        {"a value", End::Value, false, 3},
        {"a value after the context is deleted", End::Value, true, 0},
        {"a failure", End::Failure, false, 0},
        {"a promise dropped unfinished", End::Dropped, false, 0},
    };
    for (const auto& c : cases) {
        auto promise = std::make_unique<QPromise<int>>();
        const QFuture<int> original = promise->future();
        promise->start();
        auto context = std::make_unique<QObject>();
        int ran = 0;
        int offMain = 0;
        int wrongValues = 0;
        for (int k = 0; k < 3; ++k) {
            continueOnMainThread(original, context.get(), [&](int value) {
                ++ran;
                offMain += isMainThread() ? 0 : 1;
                wrongValues += value == 7 ? 0 : 1;
            });
        }
        QFuture<int> settled = settledOnMainThread(original);
        if (c.contextDeleted)
            context.reset();
        std::thread([&] {
            if (c.end == End::Value)
                promise->addResult(7);
            else if (c.end == End::Failure)
                promise->setException(std::make_exception_ptr(MainThreadSettleFailure()));
            if (c.end == End::Dropped)
                promise.reset();
            else
                promise->finish();
        }).join();
        // The ending thread posts the deliveries in the order they were
        // asked for: once the settled future has ended, the others have run.
        ASSERT_TRUE(testing::processEventsUntil([&] { return settled.isFinished(); })) << c.name;
        EXPECT_EQ(ran, c.expected) << c.name;
        EXPECT_EQ(offMain, 0) << c.name;
        EXPECT_EQ(wrongValues, 0) << c.name;
        if (c.end == End::Value)
            EXPECT_EQ(settled.result(), 7) << c.name;
        else if (c.end == End::Failure)
            EXPECT_THROW(settled.waitForFinished(), MainThreadSettleFailure) << c.name;
        else
            EXPECT_TRUE(settled.isCanceled()) << c.name;
    }
}

// The form every continuation on a worker's future takes (tests/layers
// checks the sources for it): settled on the main thread, then continued.
template <typename F>
void continueSettled(QFuture<int> future, QObject* context, F work)
{
    settledOnMainThread(future).then(context, std::move(work));
}

// A worker ends a future in two steps: it marks the future finished, then
// runs the continuation attached so far. Qt 6.4 runs a continuation that is
// attached between the two steps at once and again in the second step (with
// its state moved away, which crashes); that is the race behind the
// large-board crash. Here a worker thread stops between its steps until the
// main thread has attached, so the attachment lands at each moment for
// certain, many times over.
TEST(MainThreadTest, AContinuationAttachedWhileAWorkerEndsTheFutureRunsOnce)
{
    enum class Moment { BeforeTheEnd, BetweenTheWorkersSteps, AfterTheEnd };
    const struct {
        const char* name;
        Moment moment;
    } cases[] = {
        {"attached before the worker ends the future", Moment::BeforeTheEnd},
        {"attached between the worker's two steps", Moment::BetweenTheWorkersSteps},
        {"attached after the worker has ended the future", Moment::AfterTheEnd},
    };
    constexpr int kRuns = 200;
    for (const auto& c : cases) {
        int continued = 0;
        int wrongValues = 0;
        QObject context;
        std::binary_semaphore go(0);       // main -> worker: take the next step
        std::binary_semaphore stepped(0);  // worker -> main: the step is taken
        QFutureInterface<int> interface;
        std::thread worker([&] {
            for (int i = 0; i < kRuns; ++i) {
                go.acquire();
                interface.reportResult(i);
                interface.QFutureInterfaceBase::reportFinished(); // marks it finished only
                stepped.release();
                go.acquire();
                interface.reportFinished(); // runs what is attached
                stepped.release();
            }
        });
        for (int i = 0; i < kRuns; ++i) {
            interface = QFutureInterface<int>();
            interface.reportStarted();
            const QFuture<int> future = interface.future();
            const auto attach = [&] {
                continueSettled(future, &context, [&continued, &wrongValues, i](int value) {
                    wrongValues += value == i ? 0 : 1;
                    ++continued;
                });
            };
            for (int step = 0; step < 2; ++step) {
                if (int(c.moment) == step)
                    attach();
                go.release();
                stepped.acquire();
            }
            if (c.moment == Moment::AfterTheEnd)
                attach();
        }
        worker.join();
        ASSERT_TRUE(testing::processEventsUntil([&] { return continued >= kRuns; })) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(continued, kRuns) << c.name;
        EXPECT_EQ(wrongValues, 0) << c.name;
    }
}

// Continuations attached on the main thread while free-running workers end
// the originals each run exactly once.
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
        continueSettled(original, &context, [&continued, i](int value) {
            EXPECT_EQ(value, i);
            ++continued;
        });
        worker.join();
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return continued >= kRuns; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(continued, kRuns);
}

// Work still posted when the application object goes is dropped unrun. Qt
// drops such events under the lock of the thread's posted events; work that
// held the last reference to an object posting as it goes (a queued signal,
// an event) must not be released there, or the application's end never
// finishes. Each child leaves such work behind in its own way and must end,
// with every held object released.
class MainThreadExit : public ::testing::TestWithParam<const char*> {};

TEST_P(MainThreadExit, WorkDroppedAtTheEndIsReleasedAndTheEndFinishes)
{
    QProcess child;
    child.start(QStringLiteral(QUORVEL_MAIN_THREAD_EXIT_CHILD), {QString::fromLatin1(GetParam())});
    ASSERT_TRUE(child.waitForStarted());
    // Not a measure of speed: the child ends at once unless it is stuck.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child's application object never finished its end";
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("application gone"))) << output.toStdString();
    const QRegularExpressionMatch counts = QRegularExpression(QStringLiteral("released (\\d+) of (\\d+)")).match(output);
    ASSERT_TRUE(counts.hasMatch()) << output.toStdString();
    EXPECT_GE(counts.captured(2).toInt(), 1);
    EXPECT_EQ(counts.captured(1), counts.captured(2));
}

INSTANTIATE_TEST_SUITE_P(Ends, MainThreadExit, ::testing::Values("posts", "queued", "racing", "detached"));

} // namespace
} // namespace quorvel
