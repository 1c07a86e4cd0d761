// Extractors that parse outside files run in a processor helper process:
// answers as in this process, deadlines and stops that kill a helper stuck
// for good, crashes that fail only their job.
#include "../store/store_test_support.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_helper_protocol.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_worker_budget.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "platform/thread_hand_over.h"
#include "processor_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <thread>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Helpers started from the tests' processor child for one test, with the
// given processors misbehaving ("--hang=ID", "--crash=ID").
class Helpers {
public:
    explicit Helpers(const QStringList& misbehaving = {}, std::shared_ptr<Clock> clock = nullptr)
    {
        IsolatedMetadataProcessor::configure(QString::fromUtf8(QUORVEL_METADATA_PROCESSOR_CHILD),
                                             QStringList{QStringLiteral("--metadata-processor")} + misbehaving,
                                             std::move(clock));
    }
    ~Helpers() { IsolatedMetadataProcessor::shutdown(); }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
};

MetadataProcessorDescriptor descriptorOf(const QString& id, const QString& configuration = QStringLiteral("default"))
{
    for (MetadataProcessorDescriptor descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == id) {
            descriptor.configuration = configuration;
            return descriptor;
        }
    }
    return {};
}

// The output (without its time stamp) or the failure's text.
QString outcomeOf(MetadataProcessor& processor, const MetadataInput& input)
{
    try {
        MetadataOutput output = processor.extract(input, {});
        output.extractedAt = QDateTime();
        return QString::fromUtf8(output.encoded());
    } catch (const std::exception& error) {
        return QStringLiteral("failure: ") + QString::fromUtf8(error.what());
    }
}

// Ended, whether or not its parent has reaped it yet.
bool hasEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(MetadataHelper, AnswersAsTheProcessorInThisProcessDoes)
{
    Assets assets;
    QImage photo(320, 200, QImage::Format_RGB32);
    photo.fill(qRgb(30, 90, 160));
    QPainter(&photo).fillRect(0, 0, 160, 200, qRgb(230, 200, 40));
    const QString jpeg = assets.store(jpegWithExif());
    const QString png = assets.store(encoded(photo, "png"));
    const QString lines = assets.store(printedLines(QStringLiteral("HELLO WORLD"), QStringLiteral("SECOND LINE")));
    const QString garbage = assets.store(QByteArray("not an image at all"));
    const struct {
        const char* processor;
        QString hash;
        const char* configuration;
    } cases[] = {
        {"image.properties", jpeg, "default"}, {"image.properties", png, "default"}, {"image.palette", png, "default"},
        {"image.ocr", lines, "default"},       {"image.ocr", lines, "xx-XX"},        {"image.properties", garbage, "default"},
        {"image.palette", garbage, "default"},
    };
    const Helpers helpers;
    for (const auto& c : cases) {
        const MetadataProcessorDescriptor descriptor = descriptorOf(QString::fromLatin1(c.processor), QString::fromLatin1(c.configuration));
        const MetadataInput input = assets.input(MetadataKind::Image, c.hash);
        IsolatedMetadataProcessor isolated(descriptor);
        BuiltinMetadataProcessor inProcess(descriptor);
        EXPECT_EQ(outcomeOf(isolated, input), outcomeOf(inProcess, input)) << c.processor << " " << c.configuration;
    }
    EXPECT_EQ(IsolatedMetadataProcessor::helpers().size(), 2) << "one warm helper for local work, one for recognition";
    EXPECT_TRUE(dynamic_cast<IsolatedMetadataProcessor*>(MetadataProcessors::processor(descriptorOf(QStringLiteral("image.ocr"))).get()));
    EXPECT_FALSE(dynamic_cast<IsolatedMetadataProcessor*>(MetadataProcessors::processor(descriptorOf(QStringLiteral("note.text"))).get()));
}

TEST(MetadataHelper, ACrashFailsOnlyItsJob)
{
    Assets assets;
    const QString png = assets.store(encoded(QImage(16, 16, QImage::Format_RGB32), "png"));
    const Helpers helpers({QStringLiteral("--crash=image.properties")});
    const auto clock = std::make_shared<ManualClock>();
    const auto crashed = MetadataWorkerBudget::extract(MetadataProcessors::processor(descriptorOf(QStringLiteral("image.properties"))),
                                                       assets.input(MetadataKind::Image, png), std::make_shared<ExtractionToken>(clock));
    ASSERT_TRUE(processEventsUntil([&] { return crashed->isFinished(); }));
    EXPECT_THROW(crashed->result(), ExtractionHelperFailed);
    const auto next = MetadataWorkerBudget::extract(MetadataProcessors::processor(descriptorOf(QStringLiteral("image.palette"))),
                                                    assets.input(MetadataKind::Image, png), std::make_shared<ExtractionToken>(clock));
    ASSERT_TRUE(processEventsUntil([&] { return next->isFinished(); }));
    EXPECT_NO_THROW(next->result());
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), 2);
}

// A warm helper that the system ended while it idled (to free memory, say)
// is replaced, and the job it would have taken does not fail.
TEST(MetadataHelper, AHelperEndedWhileIdleIsReplaced)
{
    Assets assets;
    const QString png = assets.store(encoded(QImage(16, 16, QImage::Format_RGB32), "png"));
    const Helpers helpers;
    IsolatedMetadataProcessor palette(descriptorOf(QStringLiteral("image.palette")));
    palette.extract(assets.input(MetadataKind::Image, png), {});
    const QList<pid_t> warm = IsolatedMetadataProcessor::helpers();
    ASSERT_EQ(warm.size(), 1);
    ASSERT_EQ(::kill(warm.first(), SIGKILL), 0);
    ASSERT_TRUE(processEventsUntil([&] { return hasEnded(warm.first()); }));
    EXPECT_NO_THROW(palette.extract(assets.input(MetadataKind::Image, png), {}));
    EXPECT_EQ(IsolatedMetadataProcessor::helpers().size(), 1);
    EXPECT_FALSE(IsolatedMetadataProcessor::helpers().contains(warm.first()));
}

// A helper with no work ends after the idle time, and the next job starts
// another; a job arriving just as the idle time runs out is never lost.
TEST(MetadataHelper, AnIdleHelperEndsAndTheNextJobStartsAnother)
{
    Assets assets;
    const QString png = assets.store(encoded(QImage(16, 16, QImage::Format_RGB32), "png"));
    const auto clock = std::make_shared<ManualClock>();
    const Helpers helpers({}, clock);
    IsolatedMetadataProcessor palette(descriptorOf(QStringLiteral("image.palette")));
    palette.extract(assets.input(MetadataKind::Image, png), {});
    const QList<pid_t> warm = IsolatedMetadataProcessor::helpers();
    ASSERT_EQ(warm.size(), 1);

    clock->advance(IsolatedMetadataProcessor::kIdleExitSeconds - 1);
    EXPECT_EQ(IsolatedMetadataProcessor::helpers(), warm) << "still warm within the idle time";
    EXPECT_FALSE(hasEnded(warm.first()));
    clock->advance(1);
    EXPECT_TRUE(IsolatedMetadataProcessor::helpers().isEmpty());
    EXPECT_TRUE(processGone(warm.first())) << "ended and reaped";

    EXPECT_NO_THROW(palette.extract(assets.input(MetadataKind::Image, png), {}));
    const QList<pid_t> again = IsolatedMetadataProcessor::helpers();
    ASSERT_EQ(again.size(), 1);
    EXPECT_NE(again.first(), warm.first());

    // A job on another thread races the end of the idle time, round after
    // round: whichever comes first, the job gets a live helper and answers.
    // The jobs run on one thread that stays, as the application's extraction
    // threads do: a helper ends with the thread that started it, so a helper
    // started by a thread that has since ended would die under a later job.
    QThreadPool extractionThread;
    extractionThread.setMaxThreadCount(1);
    extractionThread.setExpiryTimeout(-1);
    for (int round = 0; round < 3; ++round) {
        clock->advance(IsolatedMetadataProcessor::kIdleExitSeconds - 0.001);
        std::atomic<bool> answered = false;
        std::string failure;
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        startOnPool(extractionThread, [&] {
            try {
                palette.extract(assets.input(MetadataKind::Image, png), {});
                answered = true;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done.set_value();
        });
        clock->advance(0.001);
        finished.wait();
        EXPECT_TRUE(answered) << "round " << round << ": " << failure;
    }
    clock->advance(IsolatedMetadataProcessor::kIdleExitSeconds);
    EXPECT_TRUE(IsolatedMetadataProcessor::helpers().isEmpty());
}

// An answer arrives whole however many reads it takes, up to the protocol's
// limit; a helper that answers more is killed and its job fails, and the
// next job gets a fresh helper.
TEST(MetadataHelper, AnswersArriveWholeUpToTheLimit)
{
    Assets assets;
    const QString png = assets.store(encoded(QImage(16, 16, QImage::Format_RGB32), "png"));
    const MetadataInput input = assets.input(MetadataKind::Image, png);
    const struct {
        qint64 bytes;
        bool arrives;
    } cases[] = {
        {1000, true},
        {3 * 1024 * 1024, true}, // many pipe buffers' worth
        {MetadataHelperProtocol::kMaxAnswerBytes - 64 * 1024, true},
        {MetadataHelperProtocol::kMaxAnswerBytes + 2 * 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        const Helpers helpers({QStringLiteral("--answer=image.ocr:%1").arg(c.bytes)});
        IsolatedMetadataProcessor ocr(descriptorOf(QStringLiteral("image.ocr")));
        if (!c.arrives) {
            EXPECT_THROW(ocr.extract(input, {}), ExtractionHelperFailed) << c.bytes;
            EXPECT_TRUE(IsolatedMetadataProcessor::helpers().isEmpty()) << "killed and reaped";
            continue;
        }
        const MetadataOutput output = ocr.extract(input, {});
        const qint64 answered = MetadataHelperProtocol::encodeOutput(output).size();
        EXPECT_GT(answered, c.bytes * 9 / 10) << c.bytes;
        EXPECT_LE(answered, MetadataHelperProtocol::kMaxAnswerBytes) << c.bytes;
        for (size_t ordinal = 0; ordinal < output.text.size(); ++ordinal) {
            const MetadataText& word = output.text[ordinal];
            ASSERT_EQ(word.ordinal, int(ordinal));
            ASSERT_EQ(word.text, QStringLiteral("word%1").arg(int(ordinal), 7, 10, QLatin1Char('0')));
            ASSERT_EQ(word.box, (std::vector<double>{0.125 * double(ordinal % 8), 0.5, 0.0625, 0.03125}));
        }
        EXPECT_EQ(IsolatedMetadataProcessor::helpers().size(), 1) << "kept warm";
    }
    // After a helper was killed for its answer, the next job runs.
    const Helpers helpers({QStringLiteral("--answer=image.ocr:%1").arg(MetadataHelperProtocol::kMaxAnswerBytes * 2)});
    IsolatedMetadataProcessor ocr(descriptorOf(QStringLiteral("image.ocr")));
    IsolatedMetadataProcessor palette(descriptorOf(QStringLiteral("image.palette")));
    EXPECT_THROW(ocr.extract(input, {}), ExtractionHelperFailed);
    EXPECT_NO_THROW(palette.extract(input, {}));
}

// A cancellation while the helper works kills the helper, stuck as it may
// be, and the extraction ends as cancelled; so does a helper killed from
// outside mid-job end its job as failed, without waiting.
TEST(MetadataHelper, ACancelledOrKilledHelperEndsItsJobAtOnce)
{
    Assets assets;
    const QString png = assets.store(encoded(QImage(16, 16, QImage::Format_RGB32), "png"));
    const MetadataInput input = assets.input(MetadataKind::Image, png);
    const Helpers helpers({QStringLiteral("--hang=image.properties")});
    IsolatedMetadataProcessor stuck(descriptorOf(QStringLiteral("image.properties")));
    for (const bool cancel : {true, false}) {
        std::atomic<bool> cancelled = false;
        std::promise<QString> outcome;
        std::future<QString> ended = outcome.get_future();
        std::thread extraction([&] {
            try {
                stuck.extract(input, [&] { return cancelled.load(); });
                outcome.set_value(QStringLiteral("answered"));
            } catch (const ExtractionCancelled&) {
                outcome.set_value(QStringLiteral("cancelled"));
            } catch (const ExtractionHelperFailed&) {
                outcome.set_value(QStringLiteral("helper failed"));
            }
        });
        pid_t busy = -1;
        ASSERT_TRUE(processEventsUntil([&] {
            const QList<pid_t> running = IsolatedMetadataProcessor::helpers();
            busy = running.isEmpty() ? -1 : running.first();
            return busy > 0;
        }));
        EXPECT_NE(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::ready) << "still waiting for the helper";
        if (cancel)
            cancelled = true;
        else
            ::kill(busy, SIGKILL);
        extraction.join();
        EXPECT_EQ(ended.get(), cancel ? QStringLiteral("cancelled") : QStringLiteral("helper failed"));
        EXPECT_TRUE(processGone(busy));
        EXPECT_TRUE(IsolatedMetadataProcessor::helpers().isEmpty());
    }
}

class MetadataHelperWorker : public ::testing::Test {
protected:
    Assets assets;
    StoreFixture fixture;
    std::shared_ptr<BoardStore> store = fixture.open();

    QVariant job(const QString& column, const QString& processor)
    {
        return store->database()->read([&](Database& db) {
            return db.scalar(QStringLiteral("SELECT %1 FROM metadata_jobs WHERE processor=?").arg(column), {processor});
        });
    }
    // The helper busy with the hanging job, once that job is the only one
    // running: the worker runs other gates' jobs beside it, and a helper that
    // finished its job is back among the idle ones, listed after the busy.
    pid_t hangingHelper()
    {
        pid_t found = -1;
        processEventsUntil([&] {
            if (job(QStringLiteral("state"), QStringLiteral("image.properties")).toString() != QLatin1String("running"))
                return false;
            const int runningJobs = store->database()->read([](Database& db) {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='running'")).toInt();
            });
            if (runningJobs != 1)
                return false;
            const QList<pid_t> running = IsolatedMetadataProcessor::helpers();
            found = running.isEmpty() ? -1 : running.first();
            return found > 0;
        });
        return found;
    }
};

// A helper stuck for good (as in a parser looping on a crafted file) is
// killed when its deadline passes: the job fails as worth retrying, the
// permit comes back, and the next attempt gets a fresh helper.
TEST_F(MetadataHelperWorker, ANeverReturningProcessorIsKilledAtItsDeadline)
{
    const Helpers helpers({QStringLiteral("--hang=image.properties")});
    store->startMetadata();
    store->commit({imageElement(qRgb(10, 20, 30))}, 1, fixture.actor);
    const pid_t hanging = hangingHelper();
    ASSERT_GT(hanging, 0);
    for (int second = 0; second < 200 && job(QStringLiteral("state"), QStringLiteral("image.properties")) == QStringLiteral("running"); ++second) {
        fixture.clock->advance(1);
        store->metadataWorkerRunning(); // lets the executor run what the timers queued
        processEventsUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(processEventsUntil([&] { return job(QStringLiteral("state"), QStringLiteral("image.properties")) == QStringLiteral("retryWaiting"); }));
    EXPECT_EQ(job(QStringLiteral("error"), QStringLiteral("image.properties")).toString(), QString::fromUtf8(ExtractionTimedOut().what()));
    EXPECT_TRUE(processGone(hanging));
    EXPECT_FALSE(IsolatedMetadataProcessor::helpers().contains(hanging));
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), 2);
}

// Stopping the board's worker (filing, deleting the board, quitting) while
// its helper hangs kills the helper instead of waiting for it; the job goes
// back to the queue.
TEST_F(MetadataHelperWorker, StoppingWhileAHelperHangsKillsItAndRequeuesTheJob)
{
    const Helpers helpers({QStringLiteral("--hang=image.properties")});
    store->startMetadata();
    store->commit({imageElement(qRgb(40, 50, 60))}, 1, fixture.actor);
    const pid_t hanging = hangingHelper();
    ASSERT_GT(hanging, 0);
    store->stopMetadata();
    EXPECT_TRUE(processGone(hanging));
    EXPECT_EQ(job(QStringLiteral("state"), QStringLiteral("image.properties")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(MetadataWorkerBudget::gate(MetadataResource::Local).availablePermits(), 2);
}

// A helper's answer is stored as the helper wrote it once checked: the
// stored result reads back as the output its helper made, in the form the
// output's own encoder writes; an output past a limit fails its job as
// invalid, as it did when it was written again before storing.
TEST_F(MetadataHelperWorker, AnAnswerIsStoredAsItCameOrRefusedAsInvalid)
{
    const struct {
        qint64 bytes;
        bool stored;
    } cases[] = {
        {200 * 1000, true},
        {1000 * 1000, false},                                   // more text segments than an output holds
        {MetadataOutput::kMaxEncodedBytes + 1024 * 1024, false}, // past the stored form's size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Helpers helpers({QStringLiteral("--answer=image.ocr:%1").arg(c.bytes)});
        StoreFixture fixture;
        const std::shared_ptr<BoardStore> board = fixture.open();
        const auto ocr = [&](const QString& column) {
            return board->database()->read([&](Database& db) {
                return db.scalar(QStringLiteral("SELECT %1 FROM metadata_jobs WHERE processor='image.ocr'").arg(column));
            });
        };
        board->startMetadata();
        board->commit({imageElement(qRgb(70, 80, 90))}, 1, fixture.actor);
        ASSERT_TRUE(processEventsUntil([&] {
            const QString state = ocr(QStringLiteral("state")).toString();
            return !state.isEmpty() && state != QLatin1String("queued") && state != QLatin1String("running");
        }));
        if (!c.stored) {
            EXPECT_EQ(ocr(QStringLiteral("state")).toString(), QStringLiteral("failed"));
            EXPECT_EQ(ocr(QStringLiteral("error")).toString(), QString::fromUtf8(MetadataError::invalidOutput().what()));
            board->stopMetadata();
            continue;
        }
        EXPECT_EQ(ocr(QStringLiteral("state")).toString(), QStringLiteral("succeeded"));
        const QByteArray payload = board->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT payload FROM metadata_results WHERE processor='image.ocr'")).toByteArray();
        });
        const MetadataOutput output = MetadataOutput::decode(payload);
        EXPECT_EQ(payload, output.encoded());
        EXPECT_GT(output.text.size(), 1000u);
        const int searchable = board->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_text_segments WHERE processor='image.ocr'")).toInt();
        });
        EXPECT_EQ(searchable, int(output.text.size()));
        board->stopMetadata();
    }
}
