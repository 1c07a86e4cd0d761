// The worker starts most jobs from waiting jobs it read ahead of time: such
// a job stays waiting in the queue until it starts, so whatever happens to
// it meanwhile (a cancel, its element deleted, its board hidden, a quit) is
// what happens to a waiting job, and the boards still take turns at the gates.
#include "../store/store_test_support.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_worker_budget.h"
#include "platform/uuid_text.h"

#include <gtest/gtest.h>

#include <QThread>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stands in for the notes' text processor: records which sources it started
// (and from which board's asset folder), lets the first `quick` extractions
// end at once and holds the others until released or cancelled.
class RecordingProcessor : public MetadataProcessor {
public:
    RecordingProcessor()
    {
        for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
            if (descriptor.id == QLatin1String("note.text"))
                descriptor_ = descriptor;
        }
    }
    MetadataProcessorDescriptor descriptor() const override { return descriptor_; }
    MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled) override
    {
        int started = 0;
        {
            const std::lock_guard lock(mutex_);
            startedSources_.append(input.source.id);
            startedBoards_.append(input.assetDirectory);
            started = startedSources_.size();
        }
        while (started > quick && !released) {
            throwIfCancelled(isCancelled);
            QThread::msleep(1);
        }
        if (workMilliseconds > 0)
            QThread::msleep(workMilliseconds);
        MetadataOutput output;
        output.provenance = QStringLiteral("Recorded");
        return output;
    }
    QStringList startedSources() const
    {
        const std::lock_guard lock(mutex_);
        return startedSources_;
    }
    QStringList startedBoards() const
    {
        const std::lock_guard lock(mutex_);
        return startedBoards_;
    }

    std::atomic<int> quick = 1 << 30; // extractions that end without being held
    std::atomic<bool> released = false;
    int workMilliseconds = 0;

private:
    MetadataProcessorDescriptor descriptor_;
    mutable std::mutex mutex_;
    QStringList startedSources_;
    QStringList startedBoards_;
};

struct Recording {
    std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>();
    Recording() { MetadataProcessors::registerProcessor(processor); }
    ~Recording() { MetadataProcessors::unregisterProcessor(QStringLiteral("note.text")); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

QVariant scalarOf(BoardStore& store, const QString& sql, const QVariantList& arguments = {})
{
    return store.database()->read([&](Database& db) { return db.scalar(sql, arguments); });
}

int jobsIn(BoardStore& store, const QString& state)
{
    return scalarOf(store, QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state=?"), {state}).toInt();
}

QString sourceOf(BoardStore& store, const QUuid& element)
{
    return scalarOf(store, QStringLiteral("SELECT source_id FROM element_metadata_sources WHERE element_id=?"), {uuidText(element)})
        .toString();
}

// A board of eight notes whose first extraction ends at once and every
// later one is held: the worker claims the first two jobs (the gate's
// permits), and the first one's end starts the third from the jobs read
// ahead. Then two jobs are held running and the other five wait, read ahead.
struct BoardWithJobsReadAhead {
    static constexpr int kNotes = 8;
    StoreFixture fixture;
    Recording recording;
    std::shared_ptr<BoardStore> store = fixture.open();
    QList<CanvasElement> notes;

    // Returns a note whose job waits, read ahead.
    CanvasElement start()
    {
        for (int i = 0; i < kNotes; ++i)
            notes.append(noteElement(QStringLiteral("note %1").arg(i), i * 300.0));
        recording.processor->quick = 1;
        store->commit(notes, 1, fixture.actor);
        store->startMetadata();
        EXPECT_TRUE(processEventsUntil([&] {
            return recording.processor->startedSources().size() == 3 && jobsIn(*store, QStringLiteral("succeeded")) == 1
                && jobsIn(*store, QStringLiteral("running")) == 2;
        })) << "the third job's lease is written while it runs";
        const QStringList started = recording.processor->startedSources();
        for (const CanvasElement& note : std::as_const(notes)) {
            if (!started.contains(sourceOf(*store, note.id)))
                return note;
        }
        ADD_FAILURE() << "every job started";
        return notes.last();
    }

    bool drained()
    {
        return processEventsUntil([&] { return !store->metadataWorkerRunning(); }, std::chrono::seconds(20));
    }
};

} // namespace

// A job that waits (read ahead) and is then cancelled, loses its element,
// or has its element deleted while its board is hidden, is never run and
// leaves no job running; the other jobs all finish.
TEST(MetadataReadAhead, AJobReadAheadAndThenTouchedIsNotRun)
{
    enum class Touch { Cancel, Delete, DeleteWhileHidden };
    for (const Touch touch : {Touch::Cancel, Touch::Delete, Touch::DeleteWhileHidden}) {
        SCOPED_TRACE(static_cast<int>(touch));
        BoardWithJobsReadAhead board;
        BoardStore& store = *board.store;
        const CanvasElement touched = board.start();
        const QString touchedSource = sourceOf(store, touched.id);
        QList<CanvasElement> kept = board.notes;
        kept.removeIf([&](const CanvasElement& note) { return note.id == touched.id; });
        switch (touch) {
        case Touch::Cancel:
            store.metadataAction({touched.id}, std::nullopt, QStringLiteral("cancel"));
            break;
        case Touch::Delete:
            store.commit(kept, 2, board.fixture.actor);
            break;
        case Touch::DeleteWhileHidden:
            store.stopMetadata();
            store.commit(kept, 2, board.fixture.actor);
            break;
        }
        board.recording.processor->released = true;
        if (touch == Touch::DeleteWhileHidden)
            store.startMetadata();
        ASSERT_TRUE(board.drained());
        EXPECT_FALSE(board.recording.processor->startedSources().contains(touchedSource)) << "the touched job ran";
        EXPECT_EQ(jobsIn(store, QStringLiteral("running")), 0);
        EXPECT_EQ(jobsIn(store, QStringLiteral("succeeded")), BoardWithJobsReadAhead::kNotes - 1);
        const QString touchedState =
            scalarOf(store, QStringLiteral("SELECT state FROM metadata_jobs WHERE source_id=?"), {touchedSource}).toString();
        if (touch == Touch::Cancel)
            EXPECT_EQ(touchedState, QStringLiteral("cancelled"));
        else
            EXPECT_TRUE(touchedState.isEmpty() || touchedState == QLatin1String("queued")) << touchedState.toStdString();
        EXPECT_FALSE(store.metadataWorkerError());
        store.stopMetadata();
    }
}

// Closing the board (as a quit does) while jobs wait read ahead and others
// run leaves every unfinished job waiting, unleased, with the attempts it
// had; the next opening claims and finishes them all.
TEST(MetadataReadAhead, AQuitLeavesTheJobsReadAheadWaiting)
{
    BoardWithJobsReadAhead board;
    board.start();
    const QStringList started = board.recording.processor->startedSources();
    board.store->stopMetadata();
    board.store->saveNow();
    board.store.reset();
    board.recording.processor->released = true;

    board.store = board.fixture.open();
    BoardStore& store = *board.store;
    constexpr int kNotes = BoardWithJobsReadAhead::kNotes;
    EXPECT_EQ(jobsIn(store, QStringLiteral("running")), 0);
    EXPECT_EQ(jobsIn(store, QStringLiteral("queued")), kNotes - 1);
    EXPECT_EQ(scalarOf(store, QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE lease_token IS NOT NULL")).toInt(), 0);
    // Only the jobs that ran count an attempt.
    EXPECT_EQ(scalarOf(store, QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE attempts=0")).toInt(), kNotes - started.size());
    store.startMetadata();
    ASSERT_TRUE(board.drained());
    EXPECT_EQ(jobsIn(store, QStringLiteral("succeeded")), kNotes);
}

// Two boards analysed at once take turns at the gate they share: until one
// runs out of jobs, neither gets more than a few starts ahead of the other,
// although each reads many of its jobs ahead.
TEST(MetadataReadAhead, TwoBoardsTakeTurns)
{
    Recording recording;
    // Long enough that a worker's own bookkeeping between two of its jobs
    // is short beside a job, even on a loaded machine.
    recording.processor->workMilliseconds = 20;
    constexpr int kNotes = 24;
    StoreFixture fixtures[2];
    std::shared_ptr<BoardStore> stores[2] = {fixtures[0].open(), fixtures[1].open()};
    for (int board = 0; board < 2; ++board) {
        QList<CanvasElement> notes;
        for (int i = 0; i < kNotes; ++i)
            notes.append(noteElement(QStringLiteral("board %1 note %2").arg(board).arg(i), i * 300.0));
        stores[board]->commit(notes, 1, fixtures[board].actor);
    }
    stores[0]->startMetadata();
    stores[1]->startMetadata();
    ASSERT_TRUE(processEventsUntil([&] { return !stores[0]->metadataWorkerRunning() && !stores[1]->metadataWorkerRunning(); },
                                   std::chrono::seconds(30)));
    const QStringList boards = recording.processor->startedBoards();
    ASSERT_EQ(boards.size(), 2 * kNotes);
    const QString first = stores[0]->assetDirectory();
    // Counted from when both boards have started: on a loaded machine one
    // worker can begin well after the other, whose jobs meanwhile run alone.
    int starts[2] = {0, 0};
    std::optional<std::array<int, 2>> bothStarted;
    int largestLead = 0;
    for (const QString& board : boards) {
        ++starts[board == first ? 0 : 1];
        if (starts[0] == kNotes || starts[1] == kNotes)
            break;
        if (!bothStarted && starts[0] > 0 && starts[1] > 0)
            bothStarted = std::array<int, 2>{starts[0], starts[1]};
        if (bothStarted)
            largestLead = std::max(largestLead, std::abs((starts[0] - (*bothStarted)[0]) - (starts[1] - (*bothStarted)[1])));
    }
    ASSERT_TRUE(bothStarted) << "both boards ran jobs before either ran out";
    EXPECT_LE(largestLead, 4) << boards.join(u' ').replace(first, QStringLiteral("A")).toStdString();
    for (const std::shared_ptr<BoardStore>& store : stores)
        EXPECT_EQ(jobsIn(*store, QStringLiteral("succeeded")), kNotes);
}
