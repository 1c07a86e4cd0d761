#include "platform/thread_hand_over.h"

#include "platform/main_thread.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Work started on a pool runs on one of its threads and is destroyed
// there; work the pool drops from its queue is destroyed unrun.
TEST(ThreadHandOverTest, WorkStartedOnAPoolRunsOnItOrIsDestroyedUnrun)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::binary_semaphore release(0);
    auto firstHeld = std::make_shared<int>(1);
    auto secondHeld = std::make_shared<int>(2);
    const std::weak_ptr<int> first = firstHeld;
    const std::weak_ptr<int> second = secondHeld;
    QThread* ranOn = nullptr;
    bool secondRan = false;
    startOnPool(pool, [&, held = std::move(firstHeld)] {
        ranOn = QThread::currentThread();
        release.acquire();
    });
    startOnPool(pool, [&secondRan, held = std::move(secondHeld)] { secondRan = true; });
    pool.clear(); // drops the second, queued behind the first
    EXPECT_TRUE(second.expired()) << "dropped work is destroyed with what it holds";
    release.release();
    pool.waitForDone();
    EXPECT_TRUE(first.expired()) << "work that ran is destroyed after it";
    EXPECT_FALSE(secondRan);
    EXPECT_NE(ranOn, nullptr);
    EXPECT_NE(ranOn, QThread::currentThread());
}

// Work posted from other threads runs on the main thread in the order each
// thread posted it. (The threads post one after another: posts from several
// threads at once meet in Qt's own event list, whose lock a sanitized build
// cannot see.)
TEST(ThreadHandOverTest, WorkPostedToTheMainThreadRunsThereInPostingOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);
    int ran = 0;
    int offMain = 0;
    for (int t = 0; t < kThreads; ++t) {
        std::thread([&, t] {
            for (int i = 0; i < kEach; ++i) {
                postToMainThread([&, t, i] {
                    offMain += isMainThread() ? 0 : 1;
                    seen[t].push_back(i);
                    ++ran;
                });
            }
        }).join();
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return ran == kThreads * kEach; }));
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(seen[t][i], i) << "thread " << t;
    }
}

// In a thread-sanitized build, a value handed between threads through each
// of the ways work crosses threads here: read only once the hand-over says
// it was written, nothing is reported; read while the writer may still
// write it, the race is reported, naming both accesses, whatever the
// timing, with the suppressions the sanitizer build uses.
TEST(ThreadHandOverTest, ARaceOnAHandedOverValueIsReportedAndAnOrderedHandOverIsNot)
{
    if (!ThreadHandOver::kAnnotated)
        GTEST_SKIP() << "only a thread-sanitized build can tell";
    const char* ways[] = {"concurrent", "background", "executor", "main-thread", "continuation", "text"};
    for (const char* way : ways) {
        // The text's characters are written inside Qt, which the sanitizer
        // sees only through the memory calls Qt makes (its stack is cut
        // short in Qt's code).
        const bool text = std::strcmp(way, "text") == 0;
        for (const bool racing : {false, true}) {
            const std::string name = std::string(way) + (racing ? ", racing" : ", ordered");
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TSAN_OPTIONS"),
                               QStringLiteral(QUORVEL_TSAN_OPTIONS " halt_on_error=1 exitcode=66"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            child.setProcessEnvironment(environment);
            child.start(QStringLiteral(QUORVEL_THREAD_HAND_OVER_CHILD),
                        {QString::fromLatin1(way), racing ? QStringLiteral("racing") : QStringLiteral("ordered")});
            ASSERT_TRUE(child.waitForStarted()) << name;
            ASSERT_TRUE(child.waitForFinished(120000)) << name;
            const std::string errors = child.readAllStandardError().toStdString();
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << name << "\n" << errors;
            if (racing) {
                EXPECT_EQ(child.exitCode(), 66) << name << "\n" << errors;
                EXPECT_NE(errors.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << name << "\n" << errors;
                EXPECT_NE(errors.find(text ? "QString::replace" : "writeHandedValue"), std::string::npos) << name << "\n" << errors;
                EXPECT_NE(errors.find(text ? "readHandedText" : "readHandedValue"), std::string::npos) << name << "\n" << errors;
            } else {
                EXPECT_EQ(child.exitCode(), 0) << name << "\n" << errors;
                EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << name << "\n" << errors;
                EXPECT_EQ(child.readAllStandardOutput().trimmed().toStdString(), "seen 7") << name;
            }
        }
    }
}

} // namespace
} // namespace quorvel
