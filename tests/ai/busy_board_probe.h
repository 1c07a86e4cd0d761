#pragma once

// A board whose store is busy with work of its own, and what other
// connections get from the bridge while an action waits on that board.
#include "ai/ai_write_fixture.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "platform/main_thread.h"
#include "store/board_store.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quorvel::testing {

// Holds a board's store busy from construction until open() (or the end of
// the scope): work queued on the store after it waits its turn.
class BusyStore {
public:
    explicit BusyStore(const std::shared_ptr<BoardStore>& store)
    {
        store->run([opened = opened_](BoardStore&) { opened.wait(); });
    }
    ~BusyStore() { open(); }
    BusyStore(const BusyStore&) = delete;
    BusyStore& operator=(const BusyStore&) = delete;

    // Safe from any thread, once or more.
    void open()
    {
        if (!open_.exchange(true))
            gate_.set_value();
    }

private:
    std::promise<void> gate_;
    std::shared_future<void> opened_ = gate_.get_future().share();
    std::atomic<bool> open_ = false;
};

// One bridge call's status from a connection of its own (its failure's
// text when it has no reply).
inline QString bridgeStatus(const QString& path, const QString& name, const QString& connection)
{
    try {
        return replyStatus(QuorvelMCPLocalBridge::call(QuorvelMCPRequest{name, {}, connection, QStringLiteral("Claude"), std::nullopt}, path,
                                                       std::chrono::seconds(60)));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// The same call asked from the main thread's side: from a thread of its
// own while the main thread goes on with its events (the bridge prepares
// each request there).
inline QString bridgeStatusBeside(const QString& path, const QString& name, const QString& connection)
{
    QString status;
    std::atomic<bool> finished = false;
    std::thread asking([&] {
        status = bridgeStatus(path, name, connection);
        finished = true;
    });
    EXPECT_TRUE(processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(90)));
    asking.join();
    return status;
}

// What two other connections got while the action waited.
struct AnsweredMeanwhile {
    QString access;
    QString read;
    int loopLevel = -1;  // the main thread's, in one of its ordinary turns
    bool held = false;   // the action was still waiting after both answers
    bool ended = false;  // the other connections' thread ended in time
};

// Asks `__access` and a read over the bridge from a thread of its own, as
// other applications would, while the main thread goes on with its events;
// then, in a main-thread turn, reads the loop level and `pending()`, and
// calls `release()` (from that thread, then again from the main thread).
inline AnsweredMeanwhile answeredMeanwhile(const QString& path, const std::function<bool()>& pending, const std::function<void()>& release)
{
    AnsweredMeanwhile seen;
    std::atomic<bool> finished = false;
    std::thread others([&] {
        seen.access = bridgeStatus(path, QStringLiteral("__access"), QStringLiteral("a"));
        seen.read = bridgeStatus(path, QStringLiteral("quorvel_find_references"), QStringLiteral("b"));
        std::promise<std::pair<int, bool>> state;
        postToMainThread([&state, &pending] { state.set_value({QThread::currentThread()->loopLevel(), pending()}); });
        std::tie(seen.loopLevel, seen.held) = state.get_future().get();
        release();
        finished = true;
    });
    seen.ended = processEventsUntil([&] { return finished.load(); }, std::chrono::seconds(120));
    release();
    others.join();
    return seen;
}

} // namespace quorvel::testing
