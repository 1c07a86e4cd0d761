#include "../store/store_test_support.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_queue.h"
#include "metadata/metadata_worker_budget.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <thread>
#include <mutex>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A processor under the test's control: it counts how many of its kind run
// at once, and (when told to) holds its extraction until released or
// cancelled.
class ControlledProcessor : public MetadataProcessor {
public:
    explicit ControlledProcessor(MetadataProcessorDescriptor descriptor, bool hold = false)
        : descriptor_(std::move(descriptor))
        , hold_(hold)
    {
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override
    {
        const bool hold = hold_ && (!holdsFor || holdsFor(input));
        const int now = ++running_;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        const int started = ++started_;
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running_};
        while (hold && !released_) {
            throwIfCancelled(isCancelled);
            QThread::msleep(1);
        }
        if (workMilliseconds > 0)
            QThread::msleep(workMilliseconds);
        if (failWith_)
            std::rethrow_exception(failWith_);
        MetadataOutput output;
        output.provenance = QStringLiteral("Controlled");
        if (shape)
            shape(started, output);
        return output;
    }
    void release() { released_ = true; }

    MetadataProcessorDescriptor descriptor_;
    bool hold_;
    int workMilliseconds = 0; // how long each extraction takes
    std::function<bool(const MetadataInput&)> holdsFor; // which inputs are held (all when empty)
    std::function<void(int started, MetadataOutput&)> shape; // changes the output of the extraction started as `started`
    std::atomic<bool> released_ = false;
    std::atomic<int> running_ = 0;
    std::atomic<int> peak_ = 0;
    std::atomic<int> started_ = 0;
    std::exception_ptr failWith_;
};

MetadataProcessorDescriptor builtinDescriptor(const QString& id)
{
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == id)
            return descriptor;
    }
    return {};
}

// Registers a controlled processor for a built-in id for one test.
struct Registered {
    std::shared_ptr<ControlledProcessor> processor;
    Registered(const QString& id, bool hold = false)
        : processor(std::make_shared<ControlledProcessor>(builtinDescriptor(id), hold))
    {
        MetadataProcessors::registerProcessor(processor);
    }
    ~Registered() { MetadataProcessors::unregisterProcessor(processor->descriptor_.id); }
};

// Watches the board database's writes of results, until it goes: counts the
// result rows written (committed or not) and calls `written` once for every
// commit that brought new ones, with the rows committed so far, on the
// writing thread.
class ResultWrites {
public:
    ResultWrites(BoardStore& store, std::function<void(int rows)> written)
        : store_(store)
        , written_(std::move(written))
    {
        store_.database()->read([&](Database& db) {
            sqlite3_update_hook(db.handle(), [](void* self, int, const char*, const char* table, sqlite3_int64) {
                if (std::strcmp(table, "metadata_results") == 0)
                    ++static_cast<ResultWrites*>(self)->rows;
            }, this);
            sqlite3_commit_hook(db.handle(), [](void* self) {
                auto* writes = static_cast<ResultWrites*>(self);
                const int stored = writes->rows;
                if (writes->committed_.exchange(stored) != stored) {
                    ++writes->writes;
                    writes->written_(stored);
                }
                return 0;
            }, this);
        });
    }
    ~ResultWrites()
    {
        store_.database()->read([](Database& db) {
            sqlite3_commit_hook(db.handle(), nullptr, nullptr);
            sqlite3_update_hook(db.handle(), nullptr, nullptr);
        });
    }
    ResultWrites(const ResultWrites&) = delete;
    ResultWrites& operator=(const ResultWrites&) = delete;

    std::atomic<int> rows = 0;   // results written, committed or not
    std::atomic<int> writes = 0; // writes that held results

private:
    BoardStore& store_;
    std::function<void(int)> written_;
    std::atomic<int> committed_ = 0; // results in the writes so far
};

class MetadataWorkerTest : public ::testing::Test {
protected:
    StoreFixture fixture;
    std::shared_ptr<BoardStore> store = fixture.open();
    qint64 serial = 0;

    void commit(const QList<CanvasElement>& elements) { store->commit(elements, ++serial, fixture.actor); }
    QVariant scalar(const QString& sql, const QVariantList& arguments = {})
    {
        return store->database()->read([&](Database& db) { return db.scalar(sql, arguments); });
    }
    int jobs(const QString& state)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state=?"), {state}).toInt();
    }
    bool idle() { return !store->metadataWorkerRunning(); }
    // Lets queued executor work and the extraction pool run.
    bool waitFor(const std::function<bool()>& condition) { return processEventsUntil(condition, std::chrono::seconds(20)); }
    // Moves the clock a second at a time (timers may be set a moment after an
    // observed change) until the condition holds. After each step the store's
    // executor has run what the timers queued (sleeps, heartbeats), so the
    // clock never runs ahead of the worker; extractions finish on their own
    // time, which the last wait allows for.
    bool advanceUntil(const std::function<bool()>& condition, int seconds)
    {
        for (int step = 0; step < seconds; ++step) {
            if (condition())
                return true;
            fixture.clock->advance(1);
            store->metadataWorkerRunning();
            processEventsUntil(condition, std::chrono::milliseconds(5));
        }
        return waitFor(condition);
    }
};

} // namespace

TEST(MetadataGates, FirstInFirstOutAndCancelledWaitersKeepTheirPlace)
{
    const auto clock = std::make_shared<ManualClock>();
    auto first = std::make_shared<ControlledProcessor>(builtinDescriptor(QStringLiteral("image.ocr")), true);
    auto second = std::make_shared<ControlledProcessor>(builtinDescriptor(QStringLiteral("image.ocr")), true);
    auto third = std::make_shared<ControlledProcessor>(builtinDescriptor(QStringLiteral("image.ocr")));
    auto tokenOf = [&] { return std::make_shared<ExtractionToken>(clock); };
    const auto secondToken = tokenOf();
    const auto a = MetadataWorkerBudget::extract(first, {}, tokenOf());
    ASSERT_TRUE(processEventsUntil([&] { return first->started_ == 1; }));
    const auto b = MetadataWorkerBudget::extract(second, {}, secondToken);
    const auto c = MetadataWorkerBudget::extract(third, {}, tokenOf());
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Ocr).waiting(), 2);
    secondToken->cancel(); // keeps its place in the queue
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Ocr).waiting(), 2);
    first->release();
    processEventsUntil([&] { return c->isFinished() && b->isFinished(); });
    EXPECT_EQ(second->started_, 0) << "a cancelled waiter never runs its processor";
    EXPECT_THROW(b->result(), ExtractionCancelled);
    EXPECT_EQ(third->started_, 1);
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Ocr).availablePermits(), 1) << "every permit came back";

    // A failing processor returns its permit and its error unchanged.
    third->failWith_ = std::make_exception_ptr(MetadataError::http(404));
    const auto failing = MetadataWorkerBudget::extract(third, {}, tokenOf());
    processEventsUntil([&] { return failing->isFinished(); });
    EXPECT_THROW(failing->result(), MetadataError);
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Ocr).availablePermits(), 1);
}

TEST_F(MetadataWorkerTest, DrainsAndEnds)
{
    Registered note(QStringLiteral("note.text"));
    store->startMetadata();
    commit({noteElement(QStringLiteral("one")), noteElement(QStringLiteral("two")), noteElement(QStringLiteral("one"), 300)});
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 2 && idle(); }));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs")).toInt(), 2) << "equal content shares one job";
    // The announcement of the last results waits out its interval; then
    // only the debounced save remains: the idle worker keeps no timer.
    fixture.clock->advance(BoardStore::kMetadataNoticeInterval);
    EXPECT_EQ(fixture.clock->pendingTimers(), 1u) << "only the debounced save remains; the idle worker keeps no timer";
    EXPECT_FALSE(store->metadataWorkerError());
    EXPECT_EQ(store->metadataItems().size(), 3u);
}

TEST_F(MetadataWorkerTest, DroppingTheSameImageTwiceAddsNoJob)
{
    Registered properties(QStringLiteral("image.properties"));
    Registered palette(QStringLiteral("image.palette"));
    Registered ocr(QStringLiteral("image.ocr"));
    store->startMetadata();
    commit({imageElement(qRgb(10, 20, 30))});
    commit({imageElement(qRgb(10, 20, 30)), imageElement(qRgb(10, 20, 30), 200)});
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 3 && idle(); }));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs")).toInt(), 3);
}

TEST_F(MetadataWorkerTest, StopReturnsTheRunningJobToTheQueue)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    commit({noteElement(QStringLiteral("held"))});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 1; }));
    store->stopMetadata();
    EXPECT_FALSE(store->metadataEnabled());
    EXPECT_TRUE(idle());
    EXPECT_EQ(jobs(QStringLiteral("queued")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs")).toInt(), 1);
    EXPECT_EQ(note.processor->running_, 0) << "the extraction ended before stop returned";

    // Start again right away: one worker, which finishes the job.
    note.processor->release();
    store->startMetadata();
    store->stopMetadata();
    store->startMetadata();
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 1 && idle(); }));
    EXPECT_EQ(note.processor->peak_, 1);
}

// A stop and a start issued at the same moment from two threads, again and
// again while an extraction runs: whichever comes last decides, a start
// never leaves a second worker beside the first, and a stopped worker's late
// outcome never touches the job its successor claimed.
TEST_F(MetadataWorkerTest, OverlappingStopsAndStartsLeaveOneWorker)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    commit({noteElement(QStringLiteral("a")), noteElement(QStringLiteral("b"), 300), noteElement(QStringLiteral("c"), 600)});
    ASSERT_TRUE(waitFor([&] { return note.processor->running_ >= 1; }));
    for (int round = 0; round < 20; ++round) {
        std::latch together(2);
        std::thread stopper([&] {
            together.arrive_and_wait();
            store->stopMetadata();
        });
        std::thread starter([&] {
            together.arrive_and_wait();
            store->startMetadata();
        });
        stopper.join();
        starter.join();
        if (!store->metadataEnabled()) {
            EXPECT_TRUE(idle()) << round;
            EXPECT_EQ(note.processor->running_, 0) << round;
            store->startMetadata();
        }
        ASSERT_TRUE(waitFor([&] { return note.processor->running_ >= 1; })) << round;
    }
    note.processor->release();
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 3 && idle(); }));
    EXPECT_LE(note.processor->peak_, MetadataWorkerBudget::permits(MetadataResource::Local)) << "two workers of one board ran at once";
    EXPECT_EQ(jobs(QStringLiteral("cancelled")) + jobs(QStringLiteral("retryWaiting")) + jobs(QStringLiteral("failed")), 0);
    EXPECT_FALSE(store->metadataWorkerError());
    fixture.clock->advance(BoardStore::kMetadataNoticeInterval); // the last announcement goes out
    EXPECT_EQ(fixture.clock->pendingTimers(), 1u) << "only the debounced save";
}

// A commit that lands while the worker finds the queue empty and ends is
// still worked on: each round commits as soon as the previous extraction has
// begun, so the commits fall while the worker publishes, finds nothing and
// ends.
TEST_F(MetadataWorkerTest, ACommitAsTheWorkerEndsIsNotLost)
{
    Registered note(QStringLiteral("note.text"));
    store->startMetadata();
    QList<CanvasElement> elements;
    for (int round = 1; round <= 30; ++round) {
        elements.append(noteElement(QStringLiteral("round %1").arg(round), round * 300.0));
        commit(elements);
        ASSERT_TRUE(waitFor([&] { return note.processor->started_ == round; })) << round;
    }
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 30 && idle(); }));
}

// The gates work side by side on one board as on several: while a slow
// extraction holds one gate's permits, the jobs of the other gates (and the
// gate's own other jobs up to its permits) run and finish. Each case holds
// the jobs named and lets the rest through.
TEST(MetadataWorkerGates, FastJobsFinishWhileASlowOneRuns)
{
    struct Case {
        const char* name;
        QString heldProcessor;                      // the slow one
        std::function<bool(const MetadataInput&)> heldInput; // which of its inputs are slow (all when empty)
    };
    const QList<Case> cases = {
        {"text recognition holds its gate", QStringLiteral("image.ocr"), {}},
        {"a slow page holds one network permit", QStringLiteral("link.fetch"),
         [](const MetadataInput& input) { return input.source.url && input.source.url->contains(QLatin1String("slow")); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Registered properties(QStringLiteral("image.properties"));
        Registered palette(QStringLiteral("image.palette"));
        Registered ocr(QStringLiteral("image.ocr"), test.heldProcessor == QLatin1String("image.ocr"));
        Registered fetch(QStringLiteral("link.fetch"), test.heldProcessor == QLatin1String("link.fetch"));
        Registered general(QStringLiteral("link.general"));
        Registered note(QStringLiteral("note.text"));
        Registered* held = test.heldProcessor == QLatin1String("image.ocr") ? &ocr : &fetch;
        held->processor->holdsFor = test.heldInput;
        const auto release = qScopeGuard([&] { held->processor->release(); });

        // This board: pictures, and links of which the first is slow; the
        // other board: notes.
        StoreFixture fixture;
        StoreFixture otherFixture;
        const std::shared_ptr<BoardStore> store = fixture.open();
        const std::shared_ptr<BoardStore> other = otherFixture.open();
        QList<CanvasElement> elements;
        for (int i = 0; i < 6; ++i)
            elements.append(imageElement(qRgb(30 * i, 60, 90), i * 200.0));
        for (const char* path : {"slow", "one", "two"}) {
            elements.append(CanvasElement(QPointF(0, -400), QSizeF(200, 120), 0,
                                          CanvasElementKind::link(LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/") + QLatin1String(path))))));
        }
        QList<CanvasElement> notes;
        for (int i = 0; i < 4; ++i)
            notes.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
        store->startMetadata();
        other->startMetadata();
        store->commit(elements, 1, fixture.actor);
        other->commit(notes, 1, otherFixture.actor);

        const auto count = [](BoardStore& board, const QString& processor, const QString& state) {
            return board.database()->read([&](Database& db) {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE processor=? AND state=?"), {processor, state}).toInt();
            });
        };
        const auto succeeded = [&](BoardStore& board, const QString& processor) { return count(board, processor, QStringLiteral("succeeded")); };
        const int slowJobs = test.heldInput ? 1 : 6;
        ASSERT_TRUE(processEventsUntil([&] {
            return succeeded(*store, QStringLiteral("image.properties")) == 6 && succeeded(*store, QStringLiteral("image.palette")) == 6
                && succeeded(*store, test.heldProcessor) == (test.heldInput ? 2 : 0)
                && succeeded(*other, QStringLiteral("note.text")) == 4;
        }, std::chrono::seconds(20))) << "the other gates' jobs waited for the slow one";
        EXPECT_EQ(held->processor->running_, 1) << "the slow job still runs";
        EXPECT_EQ(count(*store, test.heldProcessor, QStringLiteral("running")), 1);
        if (test.heldInput) {
            // The pages fetched beside the slow one are read at once.
            EXPECT_TRUE(processEventsUntil([&] { return succeeded(*store, QStringLiteral("link.general")) == 2; }, std::chrono::seconds(20)));
        }

        held->processor->release();
        ASSERT_TRUE(processEventsUntil([&] { return !store->metadataWorkerRunning() && !other->metadataWorkerRunning(); },
                                       std::chrono::seconds(20)));
        EXPECT_EQ(succeeded(*store, test.heldProcessor), test.heldInput ? 3 : 6);
        EXPECT_EQ(held->processor->started_, test.heldInput ? 3 : slowJobs);
        EXPECT_LE(ocr.processor->peak_, MetadataWorkerBudget::permits(MetadataResource::Ocr));
        EXPECT_LE(fetch.processor->peak_, MetadataWorkerBudget::permits(MetadataResource::Network));
        EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), MetadataWorkerBudget::permits(MetadataResource::Local));
        EXPECT_FALSE(store->metadataWorkerError());
    }
}

// A job's outcome is a write at most, and its claim usually none (the jobs
// read ahead are leased in the outcomes' write): the board's log takes no
// more than one write per job, and the announcements still name every job
// that ran.
TEST_F(MetadataWorkerTest, EachJobIsAtMostTwoWritesItsClaimAndItsOutcome)
{
    Registered note(QStringLiteral("note.text"), true);
    QList<CanvasElement> elements;
    for (int i = 0; i < 12; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
    commit(elements);
    std::atomic<int> writes = 0;
    store->database()->read([&](Database& db) {
        sqlite3_commit_hook(db.handle(), [](void* count) { ++*static_cast<std::atomic<int>*>(count); return 0; }, &writes);
    });
    const auto unhook = qScopeGuard([&] { store->database()->read([](Database& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); }); });
    store->startMetadata();
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ >= 1; }));
    const int atFirstJob = writes; // the bindings and the first claims
    note.processor->release();
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == 12 && idle(); }));
    // At most: twelve outcomes (with the leases of the jobs started since
    // the write before) and the empty claim at the end (which may share the
    // last outcomes' write); outcomes that end together share one write.
    EXPECT_LE(writes - atFirstJob, 13);
    EXPECT_GE(writes - atFirstJob, 1);
    const BoardStore::MetadataItemChanges changes = store->metadataItemsSince(0);
    EXPECT_EQ(changes.items.size(), 12u);
}

// A finished job's outcome is stored while the next job already runs: its
// rows, search text and the log's write are off the path from one
// extraction to the next. Each write of outcomes waits here (in the store's
// turn) until a job after them has started, which it does only if nothing
// between the extractions waits for that write.
TEST_F(MetadataWorkerTest, TheNextJobStartsWhileAnOutcomeIsStored)
{
    Registered note(QStringLiteral("note.text"));
    constexpr int kJobs = 6;
    QList<CanvasElement> elements;
    for (int i = 0; i < kJobs; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
    commit(elements);
    std::atomic<int> overlapped = 0;
    ControlledProcessor* processor = note.processor.get();
    ResultWrites hooks(*store, [&](int stored) {
        if (stored == kJobs)
            return; // the last jobs have no successor
        QElapsedTimer waited;
        waited.start();
        while (processor->started_ <= stored && waited.elapsed() < 5000)
            QThread::msleep(1);
        if (processor->started_ > stored)
            ++overlapped;
    });
    store->startMetadata();
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == kJobs && idle(); }));
    EXPECT_EQ(hooks.rows, kJobs);
    EXPECT_GE(hooks.writes, 1);
    EXPECT_EQ(overlapped, hooks.writes - 1) << "outcomes stored before the next job could start";
}

// The jobs claimed as others finish are announced together with the next
// stored outcomes: a stream of short jobs costs one announcement (and one
// reading of the changed elements by every listener) per write of
// outcomes, not one more per job.
TEST_F(MetadataWorkerTest, ClaimsAreAnnouncedWithTheOutcomesThatFollowThem)
{
    Registered note(QStringLiteral("note.text"), true);
    constexpr int kJobs = 12;
    QList<CanvasElement> elements;
    for (int i = 0; i < kJobs; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
    commit(elements);
    const ResultWrites hooks(*store, [](int) {});
    store->startMetadata();
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ >= 1; }));
    const quint64 before = store->metadataItemsSince(std::nullopt).serial;
    note.processor->release();
    ASSERT_TRUE(waitFor([&] { return jobs(QStringLiteral("succeeded")) == kJobs && idle(); }));
    const quint64 announced = store->metadataItemsSince(std::nullopt).serial - before;
    // One announcement per write of outcomes, and one as the worker ends.
    EXPECT_LE(announced, static_cast<quint64>(hooks.writes) + 1) << hooks.writes << " writes of outcomes";
    EXPECT_EQ(hooks.rows, kJobs);
}

// Counts the savepoints a connection opens inside another one, until it goes.
class NestedSavepoints {
public:
    explicit NestedSavepoints(BoardStore& store)
        : store_(store)
    {
        store_.database()->read([&](Database& db) {
            sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, [](unsigned, void* self, void*, void* sql) {
                auto* counts = static_cast<NestedSavepoints*>(self);
                const QByteArray text(static_cast<const char*>(sql));
                if (text.startsWith("SAVEPOINT")) {
                    if (++counts->depth_ > 1)
                        ++counts->nested;
                } else if (text.startsWith("RELEASE")) {
                    --counts->depth_;
                }
                return 0;
            }, this);
        });
    }
    ~NestedSavepoints()
    {
        store_.database()->read([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    NestedSavepoints(const NestedSavepoints&) = delete;
    NestedSavepoints& operator=(const NestedSavepoints&) = delete;

    std::atomic<int> nested = 0;

private:
    BoardStore& store_;
    std::atomic<int> depth_ = 0;
};

// Outcomes that end together are stored in one write, not under a savepoint
// (and another inside it) per outcome. An outcome that cannot be stored (its
// artifact file is missing) undoes that write, which is made again with each
// outcome alone: it is stored as a failure, and the others of its write keep
// their results.
TEST_F(MetadataWorkerTest, AWriteOfOutcomesTakesOneSavepointAndAnOutcomeThatCannotBeStoredSpoilsNoOther)
{
    constexpr int kJobs = 12;
    for (const int spoiled : {0, 5}) {
        SCOPED_TRACE(spoiled ? "one outcome names a missing artifact" : "every outcome stores");
        StoreFixture local;
        std::shared_ptr<BoardStore> board = local.open();
        Registered note(QStringLiteral("note.text"), true);
        note.processor->shape = [spoiled](int started, MetadataOutput& output) {
            if (started == spoiled)
                output.artifacts.push_back({QString(64, u'a'), QStringLiteral("thumbnail"), QStringLiteral("image/png"), 10});
        };
        QList<CanvasElement> elements;
        for (int i = 0; i < kJobs; ++i)
            elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
        board->commit(elements, 1, local.actor);
        const auto count = [&](const QString& state) {
            return board->database()->read([&](Database& db) {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state=?"), {state}).toInt();
            });
        };
        const NestedSavepoints savepoints(*board);
        board->startMetadata();
        ASSERT_TRUE(waitFor([&] { return note.processor->started_ >= 1; }));
        note.processor->release();
        ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("succeeded")) + count(QStringLiteral("failed")) == kJobs
                                         && !board->metadataWorkerRunning(); }));
        EXPECT_EQ(count(QStringLiteral("failed")), spoiled ? 1 : 0);
        EXPECT_EQ(count(QStringLiteral("succeeded")), spoiled ? kJobs - 1 : kJobs);
        if (!spoiled) {
            EXPECT_EQ(savepoints.nested, 0);
        }
    }
}

// Counts, for every write of the board database (BEGIN ... COMMIT), the jobs
// it settled with a result and the times it raised the board's revision.
class RevisionRaises {
public:
    struct Write {
        int settled = 0;
        int raised = 0;
    };
    explicit RevisionRaises(BoardStore& store)
        : store_(store)
    {
        store_.database()->read([&](Database& db) {
            sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, [](unsigned, void* self, void*, void* sql) {
                auto* raises = static_cast<RevisionRaises*>(self);
                const QByteArray text(static_cast<const char*>(sql));
                std::lock_guard guard(raises->lock_);
                if (text.startsWith("BEGIN"))
                    raises->open_ = Write{};
                else if (text.startsWith("COMMIT"))
                    raises->writes_.push_back(raises->open_);
                else if (text.startsWith("UPDATE metadata_jobs AS j SET state=?"))
                    ++raises->open_.settled;
                else if (text.startsWith("UPDATE board SET revision"))
                    ++raises->open_.raised;
                return 0;
            }, this);
        });
    }
    ~RevisionRaises()
    {
        store_.database()->read([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    RevisionRaises(const RevisionRaises&) = delete;
    RevisionRaises& operator=(const RevisionRaises&) = delete;

    std::vector<Write> writes()
    {
        std::lock_guard guard(lock_);
        return writes_;
    }

private:
    BoardStore& store_;
    std::mutex lock_;
    Write open_;
    std::vector<Write> writes_;
};

// A write that stores many outcomes raises the board's revision once, and
// every write that stored any raises it: readers that compare revisions see
// each batch as one change, and none is missed.
TEST_F(MetadataWorkerTest, AWriteOfOutcomesRaisesTheRevisionOnce)
{
    constexpr int kJobs = 12;
    StoreFixture local;
    std::shared_ptr<BoardStore> board = local.open();
    Registered note(QStringLiteral("note.text"), true);
    QList<CanvasElement> elements;
    for (int i = 0; i < kJobs; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
    board->commit(elements, 1, local.actor);
    const auto revision = [&] { return board->database()->read([](Database& db) { return BoardDatabase::revision(db); }); };
    const qint64 before = revision();
    RevisionRaises raises(*board);
    board->startMetadata();
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ >= 1; }));
    note.processor->release();
    ASSERT_TRUE(waitFor([&] {
        return board->database()->read([](Database& db) {
                   return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='succeeded'")).toInt();
               }) == kJobs
            && !board->metadataWorkerRunning();
    }));
    int settled = 0;
    int storingWrites = 0;
    int largest = 0;
    for (const RevisionRaises::Write& write : raises.writes()) {
        EXPECT_EQ(write.raised, write.settled > 0 ? 1 : 0) << "a write settling " << write.settled << " jobs";
        settled += write.settled;
        storingWrites += write.settled > 0 ? 1 : 0;
        largest = std::max(largest, write.settled);
    }
    EXPECT_EQ(settled, kJobs);
    EXPECT_GT(largest, 1) << "outcomes that end together are stored in one write";
    EXPECT_EQ(revision() - before, storingWrites);
}

TEST_F(MetadataWorkerTest, JobsFollowOnWithoutWaitingForAnotherThread)
{
    // One job ends and the next begins on the thread that ran it: with every
    // thread of the stores' pool (where a store's queued turns run) held by
    // other boards, the remaining jobs still run.
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    QList<CanvasElement> elements;
    for (int i = 0; i < 6; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
    commit(elements);
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ >= 1; }));

    // On the heap: a holder may look once more after the test has ended.
    struct Holders {
        std::atomic<bool> holding = true;
        std::atomic<int> held = 0;
    };
    const auto holders = std::make_shared<Holders>();
    std::vector<std::shared_ptr<BoardStore>> others;
    const auto release = qScopeGuard([&] {
        holders->holding = false;
        others.clear();
    });
    const int poolThreads = std::max(QThread::idealThreadCount(), 16);
    for (int i = 0; i < poolThreads; ++i) {
        const QString path = fixture.workspace.file(QStringLiteral("Other %1.quorvel").arg(i));
        BoardStore::createEmpty(path, QUuid::createUuid(), QStringLiteral("Other"));
        BoardStore::Options options;
        options.clock = fixture.clock;
        others.push_back(BoardStore::open(path, options));
        others.back()->run([holders](BoardStore&) {
            ++holders->held;
            while (holders->holding)
                QThread::msleep(1);
        });
    }
    ASSERT_TRUE(waitFor([&] { return holders->held == poolThreads; }));

    note.processor->release();
    EXPECT_TRUE(waitFor([&] { return note.processor->started_ == 6 && note.processor->running_ == 0; }))
        << note.processor->started_ << " of 6 jobs ran while the stores' pool was busy";
}

TEST_F(MetadataWorkerTest, HeartbeatRenewsAndALostLeaseCancels)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    const CanvasElement element = noteElement(QStringLiteral("held"));
    commit({element});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 1; }));
    const double claimedUntil = scalar(QStringLiteral("SELECT lease_until FROM metadata_jobs")).toDouble();
    ASSERT_TRUE(advanceUntil([&] { return scalar(QStringLiteral("SELECT lease_until FROM metadata_jobs")).toDouble() > claimedUntil; }, 25));
    // A renewal holds the lease 20 s from when it runs; on a loaded machine
    // it may run one clock step after the step that made it due.
    const double renewedUntil = scalar(QStringLiteral("SELECT lease_until FROM metadata_jobs")).toDouble();
    EXPECT_GE(renewedUntil, claimedUntil + 20);
    EXPECT_LE(renewedUntil, claimedUntil + 21);

    // The element goes away: the next renewal finds no live job, the
    // extraction is cancelled and its failure writes nothing.
    commit({});
    fixture.clock->advance(1); // the commit's save runs
    ASSERT_FALSE(store->firstUnsavedAt());
    ASSERT_TRUE(advanceUntil([&] { return note.processor->running_ == 0 && idle(); }, 25));
    // The failure writes nothing: the lost lease is left to expire (or the
    // save already pruned the deleted element's job).
    EXPECT_EQ(jobs(QStringLiteral("failed")) + jobs(QStringLiteral("retryWaiting")) + jobs(QStringLiteral("cancelled")), 0);
    EXPECT_LE(jobs(QStringLiteral("running")), 1);
    EXPECT_TRUE(store->firstUnsavedAt()) << "a failure still marks the board unsaved and schedules a save";
}

TEST_F(MetadataWorkerTest, ExtractionsThatStartAtDifferentTimesAreAllRenewedInTime)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    const CanvasElement first = noteElement(QStringLiteral("first"));
    commit({first});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 1; }));
    for (int second = 0; second < 12; ++second) {
        fixture.clock->advance(1);
        store->metadataWorkerRunning();
    }
    commit({first, noteElement(QStringLiteral("second"))});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 2; }));
    const auto leases = [&] {
        std::vector<double> until;
        for (const SqlRow& row : store->database()->read([](Database& db) {
                 return db.query(QStringLiteral("SELECT lease_until FROM metadata_jobs WHERE state='running' ORDER BY lease_until"));
             }))
            until.push_back(row.real(QStringLiteral("lease_until")));
        return until;
    };
    const std::vector<double> claimed = leases();
    ASSERT_EQ(claimed.size(), 2u);
    // Every lease is renewed within a heartbeat of its extraction's start,
    // however the starts fall between the heartbeats.
    ASSERT_TRUE(advanceUntil([&] {
        const std::vector<double> now = leases();
        return now.size() == 2 && now[0] > claimed[0] && now[1] > claimed[1];
    }, 25));
    EXPECT_EQ(note.processor->running_, 2) << "no extraction lost its lease";
    note.processor->release();
    EXPECT_TRUE(advanceUntil([&] { return idle(); }, 5));
}

TEST_F(MetadataWorkerTest, AHungExtractionMeetsItsDeadlineAndIsRetried)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    commit({noteElement(QStringLiteral("hung"))});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 1; }));
    // Heartbeats keep the lease; the deadline does not move.
    ASSERT_TRUE(advanceUntil([&] { return jobs(QStringLiteral("retryWaiting")) == 1; }, 150));
    EXPECT_EQ(scalar(QStringLiteral("SELECT error FROM metadata_jobs")).toString(), QString::fromUtf8(ExtractionTimedOut().what()));
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), 2);
    // The retry is due 10 to 12 s later; the worker sleeps until then.
    note.processor->release();
    ASSERT_TRUE(advanceUntil([&] { return jobs(QStringLiteral("succeeded")) == 1 && idle(); }, 15));
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs")).toInt(), 2);
}

TEST_F(MetadataWorkerTest, ActionsCancelTheMatchingExtraction)
{
    Registered note(QStringLiteral("note.text"), true);
    store->startMetadata();
    const CanvasElement element = noteElement(QStringLiteral("held"));
    commit({element});
    ASSERT_TRUE(waitFor([&] { return note.processor->started_ == 1; }));
    store->metadataAction({element.id}, std::nullopt, QStringLiteral("cancel"));
    ASSERT_TRUE(waitFor([&] { return note.processor->running_ == 0 && idle(); }));
    EXPECT_EQ(jobs(QStringLiteral("cancelled")), 1) << "the later failure finds no lease and leaves the cancel";
}

// Working copies sync to disk on every commit, claim and outcome, so a
// thousand images mean thousands of syncs. Memory-backed temporary storage,
// where the system has it, keeps all the test checks and drops the disk's
// latency.
class MemoryBackedTemporaryFolders {
public:
    MemoryBackedTemporaryFolders()
        : previous_(qgetenv("TMPDIR"))
        , hadPrevious_(qEnvironmentVariableIsSet("TMPDIR"))
    {
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            qputenv("TMPDIR", "/dev/shm");
    }
    ~MemoryBackedTemporaryFolders()
    {
        if (hadPrevious_)
            qputenv("TMPDIR", previous_);
        else
            qunsetenv("TMPDIR");
    }
    MemoryBackedTemporaryFolders(const MemoryBackedTemporaryFolders&) = delete;
    MemoryBackedTemporaryFolders& operator=(const MemoryBackedTemporaryFolders&) = delete;

private:
    QByteArray previous_;
    bool hadPrevious_;
};

TEST(MetadataWorkerBoards, ManyImagesDrainWithinTheGates)
{
    const MemoryBackedTemporaryFolders inMemory;
    Registered properties(QStringLiteral("image.properties"));
    Registered palette(QStringLiteral("image.palette"));
    Registered ocr(QStringLiteral("image.ocr"));
    Registered fetch(QStringLiteral("link.fetch"));
    Registered text(QStringLiteral("link.text"));
    constexpr int kBoards = 5;
    constexpr int kImagesPerBoard = 200;
    StoreFixture fixtures[kBoards];
    std::vector<std::shared_ptr<BoardStore>> stores;
    for (int board = 0; board < kBoards; ++board) {
        stores.push_back(fixtures[board].open());
        stores.back()->startMetadata();
        QList<CanvasElement> elements;
        for (int index = 0; index < kImagesPerBoard; ++index)
            elements.append(imageElement(qRgb(board * 40, index % 256, index / 256), index * 200));
        for (int index = 0; index < 4; ++index) {
            LinkCardData link;
            link.url = QUrl(QStringLiteral("https://example.com/%1/%2").arg(board).arg(index));
            link.title = link.siteName = QStringLiteral("example.com");
            elements.append(CanvasElement(QPointF(0, -400 - index * 200), QSizeF(200, 120), 0, CanvasElementKind::link(link)));
        }
        stores.back()->commit(elements, 1, fixtures[board].actor);
    }
    const auto drained = [&] {
        for (const auto& store : stores) {
            if (store->metadataWorkerRunning())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(processEventsUntil(drained, std::chrono::seconds(120)));
    EXPECT_EQ(properties.processor->started_, kBoards * kImagesPerBoard);
    EXPECT_EQ(ocr.processor->started_, kBoards * kImagesPerBoard);
    EXPECT_LE(properties.processor->peak_ + palette.processor->peak_, 2 + 2);
    EXPECT_LE(properties.processor->peak_, 2);
    EXPECT_LE(palette.processor->peak_, 2);
    EXPECT_EQ(ocr.processor->peak_, 1);
    EXPECT_LE(fetch.processor->peak_, 3);
    for (int board = 0; board < kBoards; ++board) {
        fixtures[board].clock->advance(BoardStore::kMetadataNoticeInterval); // the last announcement goes out
        EXPECT_EQ(fixtures[board].clock->pendingTimers(), 1u) << "only the debounced save";
    }
}

// Every extraction reports its end exactly once, however close its end falls
// to the moment its owner hears of it: instant extractions handed in from
// several threads at once, each ending on the extraction pool while its
// caller is still returning from the hand-off. The reports are counted on
// the heap and the test waits for every one to return, however slow the
// pool, so no report outlives what it touches.
TEST(MetadataGates, EveryExtractionReportsItsEndExactlyOnce)
{
    Registered note(QStringLiteral("note.text"));
    const auto clock = std::make_shared<ManualClock>();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    constexpr int kAll = kThreads * kPerThread;
    struct Tally {
        std::mutex mutex;
        std::condition_variable returned;
        int reported = 0;
        int twice = 0;
    };
    const auto tally = std::make_shared<Tally>();
    // No deadline: a report that never comes fails the run by its timeout.
    const auto waitForEveryReport = [tally] {
        std::unique_lock lock(tally->mutex);
        tally->returned.wait(lock, [&] { return tally->reported >= kAll; });
    };
    const auto waitOnEveryPath = qScopeGuard(waitForEveryReport);
    std::vector<std::thread> callers;
    for (int thread = 0; thread < kThreads; ++thread) {
        callers.emplace_back([&clock, &note, tally] {
            for (int index = 0; index < kPerThread; ++index) {
                auto seen = std::make_shared<std::atomic<bool>>(false);
                MetadataWorkerBudget::extract(note.processor, {}, std::make_shared<ExtractionToken>(clock),
                    [tally, seen](const std::shared_ptr<MetadataExtraction>& extraction) {
                        const bool again = seen->exchange(true) || !extraction->isFinished();
                        const std::lock_guard lock(tally->mutex);
                        tally->twice += again ? 1 : 0;
                        ++tally->reported;
                        tally->returned.notify_all();
                    });
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    waitForEveryReport();
    EXPECT_EQ(tally->reported, kAll);
    EXPECT_EQ(tally->twice, 0);
    EXPECT_EQ(note.processor->started_, kAll);
    ASSERT_TRUE(processEventsUntil([] { return MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits() == 2; }));
}

// A large board of notes drains through thousands of quick jobs while its
// workers are stopped and started from another thread, as filing, closing
// and reopening boards do: every job ends once, no worker is left behind and
// every permit comes back. Kept for the sanitizer builds (see README).
TEST(MetadataWorkerBoards, ThousandsOfJobsDrainWhileWorkersStartAndStop)
{
    const MemoryBackedTemporaryFolders inMemory;
    constexpr int kBoards = 3;
    constexpr int kNotesPerBoard = 1000;
    StoreFixture fixtures[kBoards];
    std::vector<std::shared_ptr<BoardStore>> stores;
    for (int board = 0; board < kBoards; ++board) {
        stores.push_back(fixtures[board].open());
        stores.back()->startMetadata();
        QList<CanvasElement> elements;
        for (int index = 0; index < kNotesPerBoard; ++index)
            elements.append(noteElement(QStringLiteral("board %1 note %2").arg(board).arg(index), index * 220.0));
        stores.back()->commit(elements, 1, fixtures[board].actor);
    }
    const auto succeeded = [&](int board) {
        return stores[board]->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='succeeded'")).toInt();
        });
    };
    std::atomic<bool> toggling = true;
    std::thread toggler([&] {
        for (int round = 0; toggling && round < 400; ++round) {
            const std::shared_ptr<BoardStore>& store = stores[round % kBoards];
            store->stopMetadata();
            store->startMetadata();
            QThread::usleep(500);
        }
    });
    struct StopToggling {
        std::atomic<bool>& toggling;
        std::thread& toggler;
        ~StopToggling()
        {
            toggling = false;
            if (toggler.joinable())
                toggler.join();
        }
    } stopToggling{toggling, toggler};
    ASSERT_TRUE(processEventsUntil([&] { return succeeded(0) > kNotesPerBoard / 4; }, std::chrono::seconds(60)));
    toggling = false;
    toggler.join();
    for (const auto& store : stores)
        store->startMetadata();
    const auto drained = [&] {
        for (const auto& store : stores) {
            if (store->metadataWorkerRunning())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(processEventsUntil(drained, std::chrono::seconds(120)));
    for (int board = 0; board < kBoards; ++board) {
        EXPECT_EQ(succeeded(board), kNotesPerBoard) << board;
        EXPECT_FALSE(stores[board]->metadataWorkerError()) << board;
    }
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), 2);
}

// The child half of the test below: opens the board named by the
// environment and holds its one job until it is killed. Run on its own (as
// every test is) it has no board and does nothing.
TEST(MetadataChild, HoldsAnExtractionUntilKilled)
{
    if (!qEnvironmentVariableIsSet("QUORVEL_TEST_PACKAGE"))
        GTEST_SKIP() << "the child process of MetadataWorkerCrash.AJobOfAKilledProcessRunsAgainAfterItsLease";
    Registered note(QStringLiteral("note.text"), true);
    BoardStore::Options options;
    const std::shared_ptr<BoardStore> store = BoardStore::open(qEnvironmentVariable("QUORVEL_TEST_PACKAGE"), options);
    store->startMetadata();
    store->commit({noteElement(QStringLiteral("crash"))}, 1, QUuid::createUuid());
    processEventsUntil([&] { return note.processor->started_ == 1; });
    fputs("extracting\n", stdout);
    fflush(stdout);
    processEventsUntil([] { return false; }, std::chrono::seconds(60));
}

TEST(MetadataWorkerCrash, AJobOfAKilledProcessRunsAgainAfterItsLease)
{
    StoreFixture fixture;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_TEST_PACKAGE"), fixture.packagePath);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MetadataChild.HoldsAnExtractionUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(processEventsUntil([&] {
        child.waitForReadyRead(50);
        return child.readAllStandardOutput().contains("extracting") || child.state() == QProcess::NotRunning;
    }, std::chrono::seconds(30)));
    child.kill();
    child.waitForFinished();

    // The working copy survived the kill with the job leased to the dead
    // process; it runs again once the lease has passed.
    fixture.clock->advance(0); // the manual clock starts in the past: move it past the real lease
    auto later = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc().addSecs(121));
    BoardStore::Options options;
    options.clock = later;
    Registered note(QStringLiteral("note.text"));
    const std::shared_ptr<BoardStore> store = BoardStore::open(fixture.packagePath, options);
    const auto scalar = [&](const QString& sql) { return store->database()->read([&](Database& db) { return db.scalar(sql); }); };
    ASSERT_EQ(scalar(QStringLiteral("SELECT state FROM metadata_jobs")).toString(), QStringLiteral("running"));
    store->startMetadata();
    ASSERT_TRUE(processEventsUntil([&] { return scalar(QStringLiteral("SELECT state FROM metadata_jobs")).toString() == QLatin1String("succeeded"); }));
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs")).toInt(), 2);
}
