/*
 * Runs queued jobs one at a time, in order, by passing around a single turn, the running flag.
 * enqueue() and tryTakeTurn() claim it when it is free; its holder either finds the queue empty
 * and frees it, or passes it to a new drain on the pool. Each thread also lists the turns it
 * holds, which is how isCurrent() and drain() avoid waiting for themselves.
 */
#include "platform/serial_executor.h"

#include "platform/thread_hand_over.h"

#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <vector>

namespace quorvel {

namespace {

// The executors whose turn the calling thread holds, innermost last. A
// thread that holds an executor's turn and then another's (a block on a
// database inside an actor's work) is still on the first: work for it
// runs in place instead of waiting for a turn this very thread holds.
thread_local std::vector<const void*> heldTurns;

const void* innermostTurn()
{
    return heldTurns.empty() ? nullptr : heldTurns.back();
}

} // namespace

// Shared with the pool task, so it outlives an executor destroyed from inside its own job. The
// mutex guards queue and running.
struct SerialExecutor::State {
    QThreadPool* pool = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool running = false;
};

BlockingPoolWait::BlockingPoolWait()
{
    QThreadPool* pool = nullptr;
    if (const void* current = innermostTurn())
        pool = static_cast<const SerialExecutor::State*>(current)->pool;
    else if (QThreadPool* background = ProcessPools::background(); background->contains(QThread::currentThread()))
        pool = background;
    else if (QThreadPool* global = QThreadPool::globalInstance(); global && global->contains(QThread::currentThread()))
        pool = global; // none once the application object has destroyed it
    if (pool) {
        // Lets the pool start another thread while this one blocks; with a single-thread pool, the
        // awaited job could otherwise never start.
        pool->releaseThread();
        pool_ = pool;
    }
}

BlockingPoolWait::~BlockingPoolWait()
{
    if (pool_)
        pool_->reserveThread();
}

SerialExecutor::SerialExecutor(QThreadPool* pool)
    : state_(std::make_shared<State>())
{
    state_->pool = pool;
}

SerialExecutor::~SerialExecutor()
{
    drain();
}

bool SerialExecutor::isCurrent() const
{
    return std::find(heldTurns.cbegin(), heldTurns.cend(), state_.get()) != heldTurns.cend();
}

void SerialExecutor::drain()
{
    if (isCurrent())
        return;
    // Declared before the lock, so the pool thread is reserved again only after the mutex is
    // released.
    const BlockingPoolWait wait;
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return !state_->running && state_->queue.empty(); });
}

void SerialExecutor::enqueue(std::function<void()> job)
{
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(job));
        if (!state_->running) {
            // Set under the same lock as the push, so two threads enqueuing together start one
            // drain, not two.
            state_->running = true;
            start = true;
        }
    }
    if (start)
        startDraining(state_);
}

void SerialExecutor::startDraining(const std::shared_ptr<State>& state)
{
    startOnPool(*state->pool, [state] {
        heldTurns.push_back(state.get());
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(state->mutex);
                // Testing for empty and clearing running happen under one lock: a job pushed
                // earlier is seen here, and one pushed later starts a new drain, so none is
                // stranded.
                if (state->queue.empty()) {
                    state->running = false;
                    state->idle.notify_all();
                    break;
                }
                next = std::move(state->queue.front());
                state->queue.pop_front();
            }
            // Runs unlocked, so a job may enqueue another here; running is still true, and this
            // loop picks it up.
            next();
        }
        heldTurns.pop_back();
    });
}

std::optional<SerialExecutor::InlineTurn> SerialExecutor::tryTakeTurn()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running || !state_->queue.empty())
            return std::nullopt;
        state_->running = true;
    }
    return std::optional<InlineTurn>(std::in_place, state_);
}

SerialExecutor::InlineTurn::InlineTurn(std::shared_ptr<State> state)
    : state_(std::move(state))
{
    // The turn is listed for the constructing thread, and the destructor pops the last entry, so
    // turns must end on that thread, innermost first.
    heldTurns.push_back(state_.get());
}

SerialExecutor::InlineTurn::InlineTurn(InlineTurn&& other) noexcept
    : state_(std::move(other.state_))
{
}

SerialExecutor::InlineTurn::~InlineTurn()
{
    if (!state_)
        return;
    heldTurns.pop_back();
    bool more = false;
    {
        std::lock_guard lock(state_->mutex);
        more = !state_->queue.empty();
        if (!more) {
            state_->running = false;
            state_->idle.notify_all();
        }
    }
    // running stays true during this hand-over, so jobs arriving meanwhile just join the queue.
    if (more)
        startDraining(state_);
}

} // namespace quorvel
