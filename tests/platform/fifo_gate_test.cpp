/*
 * Checks a counting gate that hands out permits first come, first served, both as futures from
 * acquire() and as blocked threads in withPermit(). The tests take every permit, queue further
 * callers, then release one permit at a time and look at who was admitted. A release with someone
 * waiting passes the permit on directly, so availablePermits() stays at 0 until the queue is
 * empty. Each test balances its acquires with releases where it checks the final count.
 */
#include "platform/fifo_gate.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Spins until `condition` holds; a guard against hangs, not a timing check.
template <typename Condition>
bool waitUntil(Condition condition)
{
    // Ten seconds, given in milliseconds.
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

TEST(FifoGateTest, CountsPermits)
{
    FifoGate gate(2);
    QFuture<void> first = gate.acquire();
    QFuture<void> second = gate.acquire();
    QFuture<void> third = gate.acquire();
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_FALSE(third.isFinished());
    EXPECT_EQ(gate.availablePermits(), 0);
    EXPECT_EQ(gate.waiting(), 1);

    // A returned permit goes straight to the waiter, not back to the pool.
    gate.release();
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(gate.availablePermits(), 0);
    EXPECT_EQ(gate.waiting(), 0);

    // Three acquires need three releases: one went to the third caller above, and these two bring
    // the pool back to its full 2.
    gate.release();
    gate.release();
    EXPECT_EQ(gate.availablePermits(), 2);
}

TEST(FifoGateTest, ServesWaitersStrictlyInArrivalOrder)
{
    FifoGate gate(1);
    gate.acquireBlocking();
    std::vector<QFuture<void>> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.push_back(gate.acquire());
    for (int served = 0; served < 6; ++served) {
        SCOPED_TRACE(served);
        // After `served` releases exactly the waiters before that index are done. With served = 2,
        // waiters 0 and 1 are finished and 2 to 5 still wait.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(waiters[i].isFinished(), i < served);
        gate.release();
    }
    EXPECT_TRUE(waiters.back().isFinished());
    // No permit was ever free while someone waited: a newcomer still queues.
    QFuture<void> late = gate.acquire();
    EXPECT_FALSE(late.isFinished());
    gate.release();
    EXPECT_TRUE(late.isFinished());
}

TEST(FifoGateTest, BlockedThreadsAreAdmittedInArrivalOrder)
{
    FifoGate gate(1);
    gate.acquireBlocking();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i) {
        // `i` is captured by value because the loop changes it while the thread is still blocked;
        // the rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            gate.withPermit([&] {
                std::lock_guard lock(mutex);
                order.push_back(i);
            });
        });
        // The next thread starts only once this one is queued.
        ASSERT_TRUE(waitUntil([&] { return gate.waiting() == i + 1; }));
    }
    // One release is enough for all five: each withPermit() gives its permit to the next thread
    // when its work ends, and the last one returns it to the pool.
    gate.release();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.availablePermits(), 1);
}

TEST(FifoGateTest, WithPermitReleasesWhenTheWorkThrows)
{
    FifoGate gate(1);
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void.
    EXPECT_THROW(gate.withPermit([]() -> int { throw std::runtime_error("decode failed"); }), std::runtime_error);
    EXPECT_EQ(gate.availablePermits(), 1);
    EXPECT_EQ(gate.withPermit([] { return 7; }), 7);
}

} // namespace
} // namespace quorvel
