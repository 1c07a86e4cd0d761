// Hands a value from one thread to another through one of the ways work
// crosses threads here, then ends. Its arguments name the way and whether
// the two threads' accesses to the value are ordered:
//   concurrent | background | executor | main-thread | continuation | text
//   ordered | racing
// "ordered" reads the value only once the hand-over says the write is done;
// "racing" reads it while the other thread may still write it, a real data
// race that a thread-sanitized build must report whatever the timing.
#include "platform/future_support.h"
#include "platform/main_thread.h"
#include "platform/serial_executor.h"
#include "platform/process_pools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QPromise>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace quorvel;

namespace {

// The two accesses, kept out of line so that a report names them.
[[gnu::noinline]] void writeHandedValue(int& value)
{
    value = 7;
}

[[gnu::noinline]] int readHandedValue(const int& value)
{
    return value;
}

// A text whose characters Qt's own code writes, read by ours.
[[gnu::noinline]] void writeHandedText(QString& text)
{
    text.replace(0, 5, QStringLiteral("seven"));
}

[[gnu::noinline]] int readHandedText(const QString& text)
{
    return text.at(0) == u's' ? 7 : 0;
}

bool processEventsUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer limit(60000);
    while (!done()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Each way returns what the reading thread saw, or -1 when the hand-over
// never ended.
using Way = std::function<int(bool racing)>;

int throughConcurrent(bool racing)
{
    int value = 0;
    QFuture<int> future = QtConcurrent::run([&value] {
        writeHandedValue(value);
        return 1;
    });
    const int early = racing ? readHandedValue(value) : 0;
    future.result();
    return racing ? early : readHandedValue(value);
}

// The ordered reader continues the future on the main thread, as the
// application does with the futures of its workers.
int throughBackground(bool racing)
{
    int value = 0;
    int seen = -1;
    QObject guard;
    QFuture<int> future = runInBackground([&value] {
        writeHandedValue(value);
        return 1;
    });
    if (racing)
        seen = readHandedValue(value);
    continueOnMainThread(future, &guard, [&](int) {
        if (!racing)
            seen = readHandedValue(value);
    });
    if (!processEventsUntil([&] { return future.isFinished() && seen != -1; }))
        return -1;
    QCoreApplication::processEvents();
    return seen;
}

int throughExecutor(bool racing)
{
    int value = 0;
    SerialExecutor executor;
    if (!racing) {
        executor.runSync([&value] { writeHandedValue(value); });
        return readHandedValue(value);
    }
    QFuture<void> future = executor.run([&value] { writeHandedValue(value); });
    const int early = readHandedValue(value);
    // Not drain(): its lock could order the read before the write.
    future.waitForFinished();
    return early;
}

// A thread of its own asks the main thread to write; the ordered one reads
// once the answer has come, the racing one at once. The main thread runs the
// work only after the racing read (told through an atomic that orders
// nothing), so no lock taken on the way can order the two.
int throughMainThread(bool racing)
{
    int value = 0;
    int seen = -1;
    std::atomic<bool> asked = false;
    std::atomic<bool> answered = false;
    std::thread asking([&] {
        QFuture<int> written = runOnMainThread([&value] {
            writeHandedValue(value);
            return 1;
        });
        if (racing)
            seen = readHandedValue(value);
        asked.store(true, std::memory_order_relaxed);
        written.result();
        if (!racing)
            seen = readHandedValue(value);
        answered = true;
    });
    while (!asked.load(std::memory_order_relaxed))
        std::this_thread::yield();
    const bool ended = processEventsUntil([&] { return answered.load(); });
    asking.join();
    return ended ? seen : -1;
}

// A thread of its own ends a promise; the main thread continues the future.
// The ordered thread writes before the end, the racing one after it.
int throughContinuation(bool racing)
{
    int value = 0;
    int seen = -1;
    QObject guard;
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> future = promise->future();
    promise->start();
    continueOnMainThread(future, &guard, [&](int) { seen = readHandedValue(value); });
    std::thread ending([&] {
        auto work = [&] {
            if (!racing)
                writeHandedValue(value);
            return 1;
        };
        fulfil(*promise, work);
        if (racing)
            writeHandedValue(value);
    });
    const bool continued = processEventsUntil([&] { return seen != -1; });
    ending.join();
    return continued ? seen : -1;
}

// A shared QString: the writing thread changes it through Qt, the reading
// one reads its characters after joining it, or while it runs.
int throughText(bool racing)
{
    QString text(16, u'x');
    std::atomic<bool> started = false;
    std::thread writing([&] {
        started.store(true, std::memory_order_relaxed);
        writeHandedText(text);
    });
    int seen = 0;
    if (racing) {
        while (!started.load(std::memory_order_relaxed))
            std::this_thread::yield();
        seen = readHandedText(text);
    }
    writing.join();
    return racing ? seen : readHandedText(text);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::map<std::string, Way> ways = {
        {"concurrent", throughConcurrent},   {"background", throughBackground},
        {"executor", throughExecutor},       {"main-thread", throughMainThread},
        {"continuation", throughContinuation}, {"text", throughText},
    };
    if (argc != 3 || !ways.contains(argv[1]) || (std::strcmp(argv[2], "ordered") && std::strcmp(argv[2], "racing"))) {
        std::fprintf(stderr, "usage: %s concurrent|background|executor|main-thread|continuation|text ordered|racing\n", argv[0]);
        return 2;
    }
    const bool racing = std::strcmp(argv[2], "racing") == 0;
    const int seen = ways.at(argv[1])(racing);
    std::printf("seen %d\n", seen);
    ProcessPools::background()->waitForDone();
    return seen == -1 ? 1 : 0;
}
