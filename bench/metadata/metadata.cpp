// Metadata engine speed, each beside its floor in the same run:
// - storing a batch of finished jobs' outputs with their text segments
//   inserted together after them all, against each output's inserted with it;
// - claiming the next job at 100, 1,000 and 10,000 queued jobs through the
//   claim index, against the same ordered first page sorted off the
//   (state, due_at) index (how the claim ran before the claim index) and
//   against one ordered LIMIT 1 probe on the (state, due_at) index;
// - recognising the text of 100 images with our recogniser, against the
//   `tesseract` command reading the same files from a list (its model loaded
//   once, as ours is; both on one thread, wall time);
// - extracting 100 photos' properties, palettes and printed text through
//   the warm processor helper, against the same extractions in this process;
// - the processor time and context switches of an idle workspace of 20 open
//   boards whose workers have drained, against a bare event loop and a
//   sleeping thread over the same two seconds.
#include "values/canvas_element.h"
#include "colour/output/metadata_output.h"
#include "document/stored_element.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_helper_protocol.h"
#include "metadata/metadata_input.h"
#include "metadata/metadata_processor_mode.h"
#include "metadata/metadata_processors.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "metadata/metadata_queue.h"
#include "metadata/metadata_repository.h"
#include "metadata/processors/image_text_recognition.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_store.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

#include <sys/resource.h>
#include <time.h>

using namespace quorvel;

namespace {

constexpr double kNow = 1'700'000'000;

struct QueuedBoard {
    QTemporaryDir folder;
    std::shared_ptr<DatabaseQueue> queue;

    explicit QueuedBoard(int jobs)
    {
        // A working copy's connection: write-ahead log, as an open board claims.
        queue = DatabaseQueue::open(folder.filePath(QStringLiteral("canvas.sqlite")), BoardDatabase::workingOptions());
        BoardDatabase::migrate(*queue);
        queue->write([&](Database& db) {
            db.execute(QStringLiteral("INSERT INTO board(id,title,created_at,revision) VALUES('B','Board',0,0)"));
            for (int index = 0; index < jobs; ++index) {
                StoredElement record;
                record.id = makeUuid();
                record.width = record.height = 100;
                record.kind.payload = StoredElement::StoredKind::Note{QStringLiteral("note %1").arg(index)};
                db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, NULL)"), {uuidText(record.id), record.encoded()});
                MetadataRepository::bind(record, db);
            }
        });
    }
};

// Times only the work inside the database closure: handing the closure to
// the queue's thread would otherwise dominate on a busy machine.
template <typename Work>
void timeInside(benchmark::State& state, QueuedBoard& board, Work work)
{
    for (auto _ : state) {
        double seconds = 0;
        board.queue->read([&](Database& db) {
            const auto start = std::chrono::steady_clock::now();
            work(db);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
    }
}

void BM_Claim(benchmark::State& state)
{
    QueuedBoard board(static_cast<int>(state.range(0)));
    timeInside(state, board, [](Database& db) {
        // The lease is rolled back, never committed, so every claim finds the
        // same queue (and no commit waits for the disk).
        db.execute(QStringLiteral("BEGIN"));
        benchmark::DoNotOptimize(MetadataQueue::claimMetadata(db, kNow));
        db.execute(QStringLiteral("ROLLBACK"));
    });
}
BENCHMARK(BM_Claim)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The claim's first page as it was read before the claim index existed: the
// planner takes the (state, due_at) index and sorts every ready job.
void BM_ClaimPageSortingReadyJobs(benchmark::State& state)
{
    QueuedBoard board(static_cast<int>(state.range(0)));
    const QString page = QStringLiteral(
        "SELECT j.source_id AS source_id,j.processor AS processor,j.signature AS signature,j.configuration AS configuration,"
        "s.payload AS payload FROM metadata_jobs j INDEXED BY metadata_jobs_ready JOIN metadata_sources s ON s.id=j.source_id "
        "WHERE j.state IN ('queued','retryWaiting') AND j.due_at <= ? AND EXISTS(SELECT 1 FROM element_metadata_sources b "
        "JOIN elements e ON e.id=b.element_id WHERE b.source_id=j.source_id AND e.deleted_at IS NULL) "
        "ORDER BY j.attempts, CASE WHEN j.processor LIKE '%.properties' THEN 0 WHEN j.processor='link.fetch' THEN 1 ELSE 2 END,"
        "j.processor,j.source_id LIMIT 8 OFFSET 0");
    timeInside(state, board, [&](Database& db) { benchmark::DoNotOptimize(db.query(page, {kNow})); });
}
BENCHMARK(BM_ClaimPageSortingReadyJobs)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_IndexProbe(benchmark::State& state)
{
    QueuedBoard board(static_cast<int>(state.range(0)));
    timeInside(state, board, [](Database& db) {
        benchmark::DoNotOptimize(db.scalar(QStringLiteral("SELECT source_id FROM metadata_jobs WHERE state='queued' AND due_at<=? "
                                                          "ORDER BY state,due_at LIMIT 1"),
                                           {kNow}));
    });
}
BENCHMARK(BM_IndexProbe)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A write of 48 finished jobs' outputs (a picture's recognised lines and its
// fields), as the worker stores a batch: their text segments inserted with
// each output (the standard way, one output after another) beside the same
// outputs with the batch's segments inserted together after them all, each
// on a board of its own growing alike. Reported: CPU of each write and the
// ratio of the batched to the standard.
MetadataOutput recognisedOutput(int picture)
{
    MetadataOutput output;
    const QString words[] = {QStringLiteral("Harbour lights at dusk number %1").arg(picture),
        QStringLiteral("Quiet morning over the northern quay"), QStringLiteral("Printed in blue ink on card")};
    for (int line = 0; line < 3; ++line)
        output.text.push_back({line, words[line], std::vector<double>{0.1, 0.2 * line, 0.8, 0.15}, 0.9, std::nullopt});
    output.fields = {MetadataField{QStringLiteral("lines"), QStringLiteral("Lines"), QStringLiteral("3"), 3.0, false},
        MetadataField{QStringLiteral("language"), QStringLiteral("Language"), QStringLiteral("English"), std::nullopt, false}};
    output.colors = {MetadataColor{QStringLiteral("#203040"), 0.6, {20, 1, -8}}};
    return output;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_StoreABatchOfOutputsBesideOneByOne(benchmark::State& state)
{
    constexpr int kOutputs = 48;
    QueuedBoard standard(0);
    QueuedBoard batched(0);
    std::vector<std::pair<MetadataOutput, QByteArray>> outputs;
    for (int picture = 0; picture < kOutputs; ++picture) {
        MetadataOutput output = recognisedOutput(picture);
        QByteArray encoded = output.encoded();
        outputs.emplace_back(std::move(output), std::move(encoded));
    }
    double standardSeconds = 0;
    double batchedSeconds = 0;
    int batch = 0;
    const auto store = [&](QueuedBoard& board, bool together) {
        double seconds = 0;
        board.queue->write([&](Database& db) {
            const double start = threadCpuSeconds();
            MetadataTextBatch text;
            for (int index = 0; index < kOutputs; ++index) {
                const QString source = QStringLiteral("image:%1-%2").arg(batch).arg(index);
                MetadataRepository::storeOutput(outputs[size_t(index)].first, outputs[size_t(index)].second, source,
                                                QStringLiteral("image.ocr"), QStringLiteral("sig"), db,
                                                together ? &text : nullptr);
            }
            text.write(db);
            seconds = threadCpuSeconds() - start;
        });
        return seconds;
    };
    for (auto _ : state) {
        const double one = store(standard, false);
        const double both = store(batched, true);
        ++batch;
        standardSeconds += one;
        batchedSeconds += both;
        state.SetIterationTime(both);
    }
    const double outputsStored = double(batch) * kOutputs;
    state.counters["standard_cpu_us_per_output"] = standardSeconds * 1e6 / outputsStored;
    state.counters["batched_cpu_us_per_output"] = batchedSeconds * 1e6 / outputsStored;
    state.counters["ratio"] = batchedSeconds / standardSeconds;
}
BENCHMARK(BM_StoreABatchOfOutputsBesideOneByOne)->Iterations(200)->Unit(benchmark::kMillisecond)->UseManualTime();

// Images of printed lines, stored under their hash like board assets.
struct TextImages {
    QTemporaryDir folder;
    std::vector<QString> hashes;
    std::vector<QString> files;

    explicit TextImages(int count)
    {
        for (int index = 0; index < count; ++index) {
            QImage image(1000, 300, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(48);
            painter.setFont(font);
            painter.drawText(QPoint(40, 110), QStringLiteral("Reference number %1").arg(index));
            painter.drawText(QPoint(40, 220), QStringLiteral("Quiet morning light"));
            painter.end();
            const QString file = folder.filePath(QStringLiteral("image%1.png").arg(index));
            image.save(file);
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            const QByteArray bytes = in.readAll();
            const QString hash = sha256Hex(bytes);
            QDir().mkpath(folder.filePath(hash.left(2)));
            QFile::copy(file, folder.filePath(hash.left(2) + u'/' + hash));
            hashes.push_back(hash);
            files.push_back(file);
        }
    }
};

constexpr int kOcrImages = 100;

TextImages& textImages()
{
    static TextImages images(kOcrImages);
    return images;
}

void BM_RecognizeImages(benchmark::State& state)
{
    TextImages& images = textImages();
    for (auto _ : state) {
        for (const QString& hash : images.hashes) {
            MetadataInput input;
            input.source.kind = MetadataKind::Image;
            input.source.assetHash = hash;
            input.assetDirectory = images.folder.path();
            benchmark::DoNotOptimize(ImageTextRecognition::extract(input, QStringLiteral("default"), {}));
        }
    }
    state.counters["images"] = kOcrImages;
}
BENCHMARK(BM_RecognizeImages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TesseractListFile(benchmark::State& state)
{
    TextImages& images = textImages();
    const QString list = images.folder.filePath(QStringLiteral("images.txt"));
    {
        QFile file(list);
        file.open(QIODevice::WriteOnly);
        for (const QString& image : images.files)
            file.write(QFile::encodeName(image) + '\n');
    }
    // One thread, as our recogniser runs behind its gate.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    for (auto _ : state) {
        QProcess tesseract;
        tesseract.setProcessEnvironment(environment);
        tesseract.start(QStringLiteral("tesseract"), {list, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")});
        tesseract.waitForFinished(600000);
        if (tesseract.exitStatus() != QProcess::NormalExit || tesseract.exitCode() != 0) {
            state.SkipWithError("the tesseract command is not available");
            return;
        }
        benchmark::DoNotOptimize(tesseract.readAllStandardOutput());
    }
    state.counters["images"] = kOcrImages;
}
BENCHMARK(BM_TesseractListFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Photos of a few colour fields and a printed line, stored as board assets.
struct Photos {
    QTemporaryDir folder;
    std::vector<QString> hashes;

    explicit Photos(int count)
    {
        for (int index = 0; index < count; ++index) {
            QImage image(1200, 800, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(index * 37 % 360, 160, 200));
            QPainter painter(&image);
            painter.fillRect(0, 0, 600, 400, QColor::fromHsv(index * 53 % 360, 200, 120));
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(48);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPoint(640, 600), QStringLiteral("Reference %1").arg(index));
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG", 90);
            const QString hash = sha256Hex(bytes);
            QDir().mkpath(folder.filePath(hash.left(2)));
            QFile file(folder.filePath(hash.left(2) + u'/' + hash));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            hashes.push_back(hash);
        }
    }
};

constexpr int kPhotos = 100;

Photos& photos()
{
    static Photos made(kPhotos);
    return made;
}

const char* const kPhotoProcessors[] = {"image.properties", "image.palette", "image.ocr"};

// Runs the extractions of every photo with processors made by `make`, one
// photo after another as the gates would (range(0): which processor; 3 is
// all three).
template <typename Make>
void extractPhotos(benchmark::State& state, Make make)
{
    Photos& made = photos();
    std::vector<std::shared_ptr<MetadataProcessor>> processors;
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
        for (int index = 0; index < 3; ++index) {
            if ((state.range(0) == 3 || state.range(0) == index) && descriptor.id == QLatin1String(kPhotoProcessors[index]))
                processors.push_back(make(descriptor));
        }
    }
    const auto inputOf = [&](const QString& hash) {
        MetadataInput input;
        input.source.kind = MetadataKind::Image;
        input.source.id = QStringLiteral("image:") + hash;
        input.source.assetHash = hash;
        input.assetDirectory = made.folder.path();
        return input;
    };
    // Warm before the timed run, as the application is: the recogniser's
    // engine is loaded and the helpers run.
    for (const auto& processor : processors)
        processor->extract(inputOf(made.hashes.front()), {});
    // The calling thread's own CPU: for a helper, what the application
    // spends per job around the exchange (the request, the wait, the answer).
    const auto threadCpuSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        for (const QString& hash : made.hashes) {
            const MetadataInput input = inputOf(hash);
            for (const auto& processor : processors)
                benchmark::DoNotOptimize(processor->extract(input, {}));
        }
    }
    const double jobs = double(kPhotos * processors.size()) * double(state.iterations());
    state.counters["jobs"] = double(kPhotos * processors.size());
    state.counters["caller_cpu_us_per_job"] = (threadCpuSeconds() - cpuBefore) * 1e6 / jobs;
}

void BM_ExtractInProcess(benchmark::State& state)
{
    extractPhotos(state, [](const MetadataProcessorDescriptor& descriptor) { return std::make_shared<BuiltinMetadataProcessor>(descriptor); });
}
BENCHMARK(BM_ExtractInProcess)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ExtractInHelper(benchmark::State& state)
{
    IsolatedMetadataProcessor::configure(QCoreApplication::applicationFilePath(), {QString::fromLatin1(MetadataProcessorMode::kArgument)});
    const auto make = [](const MetadataProcessorDescriptor& descriptor) { return std::make_shared<IsolatedMetadataProcessor>(descriptor); };
    extractPhotos(state, make);
    IsolatedMetadataProcessor::shutdown();
}
BENCHMARK(BM_ExtractInHelper)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A helper's answer for one photo's output (range(0): which processor), as
// it writes it against the same answer through a JSON document; and the
// answer read back in the application.
MetadataOutput photoOutput(int processorIndex)
{
    Photos& made = photos();
    for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
        if (descriptor.id == QLatin1String(kPhotoProcessors[processorIndex])) {
            MetadataInput input;
            input.source.kind = MetadataKind::Image;
            input.source.id = QStringLiteral("image:") + made.hashes.front();
            input.source.assetHash = made.hashes.front();
            input.assetDirectory = made.folder.path();
            return BuiltinMetadataProcessor(descriptor).extract(input, {});
        }
    }
    return {};
}

void BM_HelperAnswerWritten(benchmark::State& state)
{
    const MetadataOutput output = photoOutput(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataHelperProtocol::encodeOutput(output));
    state.counters["bytes"] = double(MetadataHelperProtocol::encodeOutput(output).size());
}
BENCHMARK(BM_HelperAnswerWritten)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_HelperAnswerThroughDocument(benchmark::State& state)
{
    const MetadataOutput output = photoOutput(int(state.range(0)));
    for (auto _ : state) {
        QJsonObject answer;
        answer.insert(QLatin1String("output"), output.toJson());
        benchmark::DoNotOptimize(encodeStoredJson(answer) + '\n');
    }
}
BENCHMARK(BM_HelperAnswerThroughDocument)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_HelperAnswerRead(benchmark::State& state)
{
    const QByteArray answer = MetadataHelperProtocol::encodeOutput(photoOutput(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataHelperProtocol::decodeAnswer(answer));
}
BENCHMARK(BM_HelperAnswerRead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

Usage processUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            usage.ru_nvcsw + usage.ru_nivcsw};
}

constexpr int kIdleMilliseconds = 2000;

// Runs `idle` for the idle span and reports the process's processor time and
// context switches (every thread's) meanwhile.
void measureIdle(benchmark::State& state, const std::function<void()>& idle)
{
    Usage used;
    for (auto _ : state) {
        const Usage before = processUsage();
        idle();
        const Usage after = processUsage();
        used = {after.cpuSeconds - before.cpuSeconds, after.switches - before.switches};
    }
    state.counters["cpu_ms"] = used.cpuSeconds * 1000;
    state.counters["switches"] = static_cast<double>(used.switches);
}

void runEventLoop()
{
    QEventLoop loop;
    QTimer::singleShot(kIdleMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_SleepingThread(benchmark::State& state)
{
    measureIdle(state, [] { QThread::msleep(kIdleMilliseconds); });
}
BENCHMARK(BM_SleepingThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BareEventLoop(benchmark::State& state)
{
    measureIdle(state, runEventLoop);
}
BENCHMARK(BM_BareEventLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Twenty open boards with metadata enabled, each with notes whose jobs have
// all run: the workers have ended and the main thread runs its event loop.
void BM_IdleWorkspaceOfTwentyBoards(benchmark::State& state)
{
    QTemporaryDir data;
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("Quorvel"))));
    QTemporaryDir workspace;
    std::vector<std::shared_ptr<BoardStore>> stores;
    for (int index = 0; index < 20; ++index) {
        const QString path = workspace.filePath(QStringLiteral("Board%1.quorvel").arg(index));
        BoardStore::createEmpty(path, makeUuid(), QStringLiteral("Board %1").arg(index));
        stores.push_back(BoardStore::open(path));
        stores.back()->startMetadata();
        QList<CanvasElement> notes;
        for (int note = 0; note < 5; ++note)
            notes.append(CanvasElement(QPointF(note * 300.0, 0), QSizeF(200, 120), 0, CanvasElementKind::note(QStringLiteral("Note %1").arg(note))));
        stores.back()->commit(notes, 1, makeUuid());
    }
    // The workers drain their notes and end; the debounced saves run.
    QDeadlineTimer settle(std::chrono::seconds(30));
    const auto busy = [&] {
        return std::any_of(stores.begin(), stores.end(), [](const auto& store) { return store->metadataWorkerRunning() || store->hasUnsavedChanges(); });
    };
    while (busy() && !settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (busy()) {
        state.SkipWithError("the boards did not settle");
        return;
    }
    measureIdle(state, runEventLoop);
    for (const auto& store : stores)
        store->stopMetadata();
}
BENCHMARK(BM_IdleWorkspaceOfTwentyBoards)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
