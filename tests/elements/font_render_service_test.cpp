/*
 * Checks how the render service shares, queues, orders and cancels its jobs, without drawing
 * anything. The service gets two slots and a worker that blocks until a test lets it go, so a test
 * decides when a slot frees and can look at the state in between. A typical case fills the slots,
 * waits until the worker has reported those starts, and only then queues, cancels or releases.
 * Renders are told apart by their specimen text alone, which is what the worker records.
 */
#include "elements/font_importer.h"
#include "elements/font_render_service.h"
#include "font_test_files.h"

#include <QImage>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quorvel {
namespace {

using Result = FontRenderService::Result;

// A worker that records what it was asked to draw and holds each render
// until the test lets it go.
class ServiceTestWorker {
public:
    Result operator()(const FontElementData& data, const FontRenderKey& key, bool, const FontCancelCheck& cancelled)
    {
        // Waiting on the condition gives the mutex up, so two renders can be held here at once
        // while the test still gets in to release one.
        std::unique_lock lock(mutex_);
        started_.append(data.settings.text);
        changed_.notify_all();
        // Cancellation has no signal of its own: look again every few milliseconds.
        while (!released_.contains(data.settings.text) && !(cancelled && cancelled()) && !all_)
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        // Returned after a cancellation too. The image has the requested size but its pixels are
        // never set, as the tests only look at whether a result arrived.
        return FontRenderResult{QImage(key.width, key.height, QImage::Format_ARGB32_Premultiplied), {}};
    }
    void release(const QString& text)
    {
        std::lock_guard lock(mutex_);
        // Releases are remembered and never taken back. Every render with this text passes,
        // whether it is already waiting or starts later, so one call is enough for two jobs with
        // the same text.
        released_.append(text);
        changed_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        // Never reset, so renders that start after this call are not held either.
        all_ = true;
        changed_.notify_all();
    }
    void waitForStarts(qsizetype count)
    {
        std::unique_lock lock(mutex_);
        // Counts starts since the worker was made, including renders that have ended. There is no
        // time limit: if the service never starts that many, the test hangs.
        changed_.wait(lock, [&] { return started_.size() >= count; });
    }
    QStringList started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // The cancellation check is asked when woken: wake everyone now and then.
    void nudge() { changed_.notify_all(); }

private:
    // Guards the two lists and the flag below, which the test and the service's threads share.
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList started_;
    QStringList released_;
    bool all_ = false;
};

FontElementData serviceRecord(const QString& text)
{
    // The font is parsed once and then copied. Records with the same text are equal and can share
    // a job, and a different text makes a different one.
    static const FontElementData base = FontImporter::parse(testing::fontFileBytes(testing::kDejaVuSans));
    FontElementData data = base;
    data.settings.text = text;
    return data;
}

// The destructor lets held renders go before the members are destroyed. Members go in reverse
// order, so the service ends before the worker pointer above it, and the lambda keeps its own
// share of the worker as well.
struct ServiceFixture {
    std::shared_ptr<ServiceTestWorker> worker = std::make_shared<ServiceTestWorker>();
    FontRenderService service{2, [w = worker](const FontElementData& d, const FontRenderKey& k, bool f,
                                             const FontCancelCheck& c) { return (*w)(d, k, f, c); }};
    ~ServiceFixture() { worker->releaseAll(); }

    QFuture<Result> load(const QString& text, bool fallbacks = false, int priority = 0)
    {
        return service.load(serviceRecord(text), 32, 24, 32 / 360.0, std::nullopt, fallbacks, priority);
    }
};

void waitUntil(const std::function<bool()>& done, ServiceTestWorker& worker)
{
    // Has no time limit, so a condition that never becomes true hangs the test. Waking the worker
    // on each round makes a held render look at its cancellation check without waiting out its
    // pause.
    while (!done()) {
        worker.nudge();
        std::this_thread::yield();
    }
}

TEST(FontRenderServiceTest, SharedJobsAndCancellation)
{
    struct Case {
        const char* name;
        std::function<void(ServiceFixture&)> run;
    };
    const std::vector<Case> cases{
        {"two equal loads share one render",
         [](ServiceFixture& f) {
             QFuture<Result> a = f.load("A");
             // Asked for before the release, while the first render is still held. Otherwise the
             // first job could be over and there would be nothing to share.
             QFuture<Result> b = f.load("A");
             f.worker->waitForStarts(1);
             f.worker->release("A");
             // The comma expression waits for the future and then passes it on, so the result is
             // read only after it has finished.
             ASSERT_TRUE(FontRenderService::resultOf((a.waitForFinished(), a)));
             ASSERT_TRUE(FontRenderService::resultOf((b.waitForFinished(), b)));
             EXPECT_EQ(f.worker->started(), QStringList({"A"}));
         }},
        {"the fallback flag makes another job",
         [](ServiceFixture& f) {
             QFuture<Result> a = f.load("A", false);
             QFuture<Result> b = f.load("A", true);
             f.worker->waitForStarts(2);
             f.worker->release("A");
             a.waitForFinished();
             b.waitForFinished();
             EXPECT_EQ(f.worker->started(), QStringList({"A", "A"}));
         }},
        {"one of two waiters cancelled, the other gets the image",
         [](ServiceFixture& f) {
             QFuture<Result> a = f.load("A");
             QFuture<Result> b = f.load("A");
             f.worker->waitForStarts(1);
             a.cancel();
             // The render is still held here, so the cancelled waiter must finish on its own. The
             // job has to go on, because the other waiter still wants the image.
             waitUntil([&] { return a.isFinished(); }, *f.worker);
             EXPECT_FALSE(FontRenderService::resultOf(a));
             f.worker->release("A");
             b.waitForFinished();
             EXPECT_TRUE(FontRenderService::resultOf(b));
         }},
        {"the only waiter of a queued job cancelled: it never starts",
         [](ServiceFixture& f) {
             QFuture<Result> a = f.load("A");
             QFuture<Result> b = f.load("B");
             // Both slots are now taken and held, so the next load can only be queued.
             f.worker->waitForStarts(2);
             QFuture<Result> c = f.load("C");
             c.cancel();
             // No slot has been freed, so the queue can become empty only because the cancelled
             // job was dropped from it.
             waitUntil([&] { return f.service.queuedCount() == 0; }, *f.worker);
             f.worker->releaseAll();
             a.waitForFinished();
             b.waitForFinished();
             QStringList started = f.worker->started();
             started.sort(); // the two workers start in either order
             EXPECT_EQ(started, QStringList({"A", "B"}));
         }},
        {"the only waiter of a running job cancelled: its slot stays until it ends",
         [](ServiceFixture& f) {
             QFuture<Result> a = f.load("A");
             QFuture<Result> b = f.load("B");
             f.worker->waitForStarts(2);
             a.cancel();
             waitUntil([&] { return a.isFinished(); }, *f.worker);
             QFuture<Result> c = f.load("C");
             // The other render is still held, so a third start is possible only in the slot of
             // the cancelled one.
             f.worker->waitForStarts(3);
             EXPECT_EQ(f.worker->started().last(), "C");
             f.worker->releaseAll();
             b.waitForFinished();
             c.waitForFinished();
             EXPECT_FALSE(FontRenderService::resultOf(a));
         }},
        {"an invalid record gets nothing and makes no job",
         [](ServiceFixture& f) {
             FontElementData broken = serviceRecord("A");
             broken.settings.size = 500;
             QFuture<Result> a = f.service.load(broken, 32, 24, 1, std::nullopt, false, 0);
             // Checked without waiting: the future must already be finished when load returns.
             EXPECT_TRUE(a.isFinished());
             EXPECT_FALSE(FontRenderService::resultOf(a));
             EXPECT_EQ(f.service.queuedCount(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because the worker's counts and releases are never reset.
        ServiceFixture fixture;
        c.run(fixture);
    }
}

TEST(FontRenderServiceTest, LatestQueuedStartsFirstAndPriorityWins)
{
    ServiceFixture f;
    QFuture<Result> x = f.load("X");
    QFuture<Result> y = f.load("Y");
    f.worker->waitForStarts(2);
    // The braces are evaluated from left to right, so A is the oldest in the queue and U, with
    // priority 5, the newest.
    QList<QFuture<Result>> queued{f.load("A"), f.load("B"), f.load("C"), f.load("U", false, 5)};
    // One slot at a time frees, so each start is the service's choice.
    QString previous = QStringLiteral("X");
    // Two renders have started, so the counting goes on at 3. Y is held throughout and only one
    // slot moves: releasing X starts U, U starts C, C starts B and B starts A.
    for (qsizetype started = 3; started <= 6; ++started) {
        f.worker->release(previous);
        f.worker->waitForStarts(started);
        previous = f.worker->started().last();
    }
    f.worker->releaseAll();
    for (QFuture<Result>& future : queued)
        future.waitForFinished();
    const QStringList started = f.worker->started();
    // The first two entries are X and Y, which may start in either order, so they are skipped.
    EXPECT_EQ(started.mid(2), QStringList({"U", "C", "B", "A"}));
}

} // namespace
} // namespace quorvel
