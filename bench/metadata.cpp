// Metadata engine speed, each beside its floor in the same run:
// - claiming the next job at 100, 1,000 and 10,000 queued jobs, against one
//   ordered LIMIT 1 probe on the (state, due_at) index of the same table;
// - recognising the text of images, against the `tesseract` command on the
//   same files;
// - the processor time an idle workspace of 20 open boards uses, against a
//   thread that only sleeps.
#include "document/stored_element.h"
#include "metadata/metadata_input.h"
#include "metadata/metadata_queue.h"
#include "metadata/metadata_repository.h"
#include "metadata/processors/image_text_recognition.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

using namespace quorvel;

namespace {

// One fixed moment given to both the claim and the probe, so the two benchmarks ask for jobs due
// by the same time whatever the wall clock says.
constexpr double kNow = 1'700'000'000;

// A temporary board database filled with one note per requested job. Members are destroyed in
// reverse order, so this reference to the queue is dropped before the folder that holds the
// database file is deleted.
struct QueuedBoard {
    QTemporaryDir folder;
    std::shared_ptr<DatabaseQueue> queue;

    explicit QueuedBoard(int jobs)
    {
        queue = DatabaseQueue::open(folder.filePath(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
        BoardDatabase::migrate(*queue);
        queue->write([&](Database& db) {
            db.execute(QStringLiteral("INSERT INTO board(id,title,created_at,revision) VALUES('B','Board',0,0)"));
            for (int index = 0; index < jobs; ++index) {
                StoredElement record;
                record.id = makeUuid();
                record.width = record.height = 100;
                record.kind.payload = StoredElement::StoredKind::Note{QStringLiteral("note %1").arg(index)};
                db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, NULL)"), {uuidText(record.id), record.encoded()});
                // Nothing else here inserts jobs: the rows that the benchmarks claim and probe
                // come from this call, made once the element's own row exists.
                MetadataRepository::bind(record, db);
            }
        });
    }
};

void BM_Claim(benchmark::State& state)
{
    QueuedBoard board(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        board.queue->read([&](Database& db) {
            // ROLLBACK TO undoes what the claim changed, so each iteration meets the same queue,
            // but it leaves the savepoint open. Without the RELEASE, every iteration would nest
            // another one.
            db.execute(QStringLiteral("SAVEPOINT probe"));
            benchmark::DoNotOptimize(MetadataQueue::claim(db, kNow));
            db.execute(QStringLiteral("ROLLBACK TO probe"));
            db.execute(QStringLiteral("RELEASE probe"));
        });
    }
}
BENCHMARK(BM_Claim)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IndexProbe(benchmark::State& state)
{
    QueuedBoard board(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        board.queue->read([&](Database& db) {
            // With state fixed by equality and due_at bounded and ordered, the index can hand over
            // its first matching entry without a sort, which is what makes this the floor for a
            // claim.
            benchmark::DoNotOptimize(db.scalar(QStringLiteral("SELECT source_id FROM metadata_jobs WHERE state='queued' AND due_at<=? "
                                                              "ORDER BY state,due_at LIMIT 1"),
                                               {kNow}));
        });
    }
}
BENCHMARK(BM_IndexProbe)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Images of printed lines, stored under their hash like board assets.
struct TextImages {
    QTemporaryDir folder;
    // Runs parallel to files: the same index in both names the same picture, once as a stored
    // asset and once as a named PNG.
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
            // The number makes each picture's bytes differ. Identical pictures would share a hash,
            // and QFile::copy does not overwrite an existing target.
            painter.drawText(QPoint(40, 110), QStringLiteral("Reference number %1").arg(index));
            painter.drawText(QPoint(40, 220), QStringLiteral("Quiet morning light"));
            painter.end();
            const QString file = folder.filePath(QStringLiteral("image%1.png").arg(index));
            image.save(file);
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            const QByteArray bytes = in.readAll();
            // The hash covers the encoded PNG bytes read back from disk, not the pixels, so it
            // matches the content of the copy stored under it.
            const QString hash = sha256Hex(bytes);
            // An asset whose hash starts with "ab" is stored as ab/<hash>, without a suffix. The
            // directory has to exist first because QFile::copy does not create it; mkpath also
            // succeeds when an earlier picture already made it.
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
    // Built on the first call and kept until the process exits, so both text benchmarks read the
    // same files. Each calls this before its loop, which keeps the drawing out of the timing.
    static TextImages images(kOcrImages);
    return images;
}

void BM_RecognizeImages(benchmark::State& state)
{
    TextImages& images = textImages();
    for (auto _ : state) {
        // One iteration covers the whole set, so a reported 5,000 ms would mean 50 ms per image.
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
BENCHMARK(BM_RecognizeImages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TesseractCommand(benchmark::State& state)
{
    TextImages& images = textImages();
    for (auto _ : state) {
        for (const QString& file : images.files) {
            QProcess tesseract;
            // A new process per image, so its start-up and model loading are counted every time.
            // The "stdout" argument sends the text to the pipe instead of a file.
            tesseract.start(QStringLiteral("tesseract"), {file, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")});
            tesseract.waitForFinished(60000);
            if (tesseract.exitCode() != 0) {
                state.SkipWithError("the tesseract command is not available");
                return;
            }
        }
    }
    state.counters["images"] = kOcrImages;
}
BENCHMARK(BM_TesseractCommand)->Unit(benchmark::kMillisecond)->Iterations(1);

// User plus system time of all threads in the process, so work on background threads counts too.
// The total runs from process start, so callers subtract two readings. For example, 1 s and
// 250,000 µs of user time with 0 s and 500,000 µs of system time gives 1.75.
double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Twenty open boards with metadata enabled and nothing to extract, idle for
// two seconds of wall time; the counter is processor seconds used.
void BM_IdleWorkspaceOfTwentyBoards(benchmark::State& state)
{
    QTemporaryDir data;
    // Set before any store is created or opened, so a lookup of this variable from then on finds
    // the temporary folder. It stays set for the rest of the process.
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("Quorvel"))));
    QTemporaryDir workspace;
    // Declared after both temporary folders, so these references are released before the folders
    // are removed.
    std::vector<std::shared_ptr<BoardStore>> stores;
    for (int index = 0; index < 20; ++index) {
        const QString path = workspace.filePath(QStringLiteral("Board%1.quorvel").arg(index));
        BoardStore::createEmpty(path, makeUuid(), QStringLiteral("Board %1").arg(index));
        stores.push_back(BoardStore::open(path));
        stores.back()->startMetadata();
    }
    QThread::msleep(200); // let each worker find nothing and end
    double used = 0;
    for (auto _ : state) {
        const double before = processSeconds();
        QThread::sleep(2);
        // Overwritten by each iteration, so the counter shows the last one; the benchmark is
        // registered with a single iteration.
        used = processSeconds() - before;
    }
    state.counters["cpu_seconds"] = used;
    for (const auto& store : stores)
        store->stopMetadata();
}
BENCHMARK(BM_IdleWorkspaceOfTwentyBoards)->Unit(benchmark::kMillisecond)->Iterations(1);

// Takes the same readings around the same two-second sleep with no boards opened here, giving the
// floor to compare the idle workspace's cpu_seconds with.
void BM_SleepingThread(benchmark::State& state)
{
    double used = 0;
    for (auto _ : state) {
        const double before = processSeconds();
        QThread::sleep(2);
        used = processSeconds() - before;
    }
    state.counters["cpu_seconds"] = used;
}
BENCHMARK(BM_SleepingThread)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
