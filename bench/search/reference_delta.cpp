// The search index's read of what changed on an open board, as its refresh
// runs it on the board store's own thread: the records of a batch of changed
// pictures on a board of 10,000, each picture with the stored results of the
// three image processors. Beside it, in the same run, the standard way: the
// whole board read into records, per picture.
//
// Reported: the store thread's CPU per delta and per changed picture, the CPU
// that reads their rows and makes their records (on the refresh's own
// thread), and each one's ratio to the whole board's read per picture.
//
// Beside it, the board's analysis as the index's refresh sees it: the
// processors' results land a batch of pictures at a time, one processor
// after another across the board (palette, properties, recognised text),
// and each batch's pictures are read again with the results they have so
// far, so a picture is projected once per result. Reported: the CPU per
// finished job that reads the batch's rows and makes its records, and its
// ratio to the whole board's read per picture once every result is stored.
//
// QUORVEL_BENCH_PICTURES sets the board's size (10,000 by default).
#include "colour/output/metadata_output.h"
#include "document/stored_element.h"
#include "metadata/metadata_repository.h"
#include "platform/database.h"
#include "search/index/reference_projection.h"
#include "search/types/parsed_reference_query.h"
#include "store/board_store.h"
#include "workspace/board_info.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <random>

#include <malloc.h>

#include <time.h>

using namespace quorvel;

namespace {

int pictureCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUORVEL_BENCH_PICTURES", &ok);
    return ok && count > 0 ? count : 10000;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

CanvasElement picture(int i)
{
    QImage pixels(8, 6, QImage::Format_RGB32);
    pixels.fill(QRgb(0xff000000u | uint(i * 2654435761u >> 8)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(8, 6);
    CanvasElement element(QPointF((i % 100) * 200.0, (i / 100) * 160.0), QSizeF(160, 120), i, CanvasElementKind::image(asset));
    element.originalFilename = QStringLiteral("picture-%1.jpg").arg(i);
    return element;
}

QString hexText(int red, int green, int blue)
{
    return QString::asprintf("#%02X%02X%02X", red, green, blue);
}

// What each image processor stores for a picture, shaped as they store it.
MetadataOutput resultOf(const QString& processor, int i, std::mt19937& random)
{
    MetadataOutput output;
    if (processor == QLatin1String("image.properties")) {
        const auto field = [&](const char* key, const char* label, const QString& value) {
            output.fields.push_back({QString::fromLatin1(key), QString::fromLatin1(label), value, std::nullopt, false});
        };
        field("image.width", "Width", QString::number(1200 + i % 7));
        field("image.height", "Height", QStringLiteral("900"));
        field("image.format", "Format", QStringLiteral("JPEG"));
        field("image.colorSpace", "Color Space", QStringLiteral("sRGB"));
    } else if (processor == QLatin1String("image.ocr")) {
        MetadataText text;
        text.ordinal = 0;
        text.text = QStringLiteral("harbour lantern %1 quay evening ferry timetable").arg(i);
        text.box = std::vector<double> {0.1, 0.4, 0.8, 0.1};
        text.confidence = 0.9;
        output.text.push_back(text);
    } else {
        std::uniform_int_distribution<int> channel(0, 255);
        std::uniform_real_distribution<double> weight(1.0, 40.0);
        std::vector<ReferenceColorDescriptor::Sample> samples;
        for (int region = 0; region < ReferenceColorDescriptor::kRegionCount; ++region) {
            for (int k = 0; k < 24; ++k)
                samples.push_back({hexText(channel(random), channel(random), channel(random)), weight(random), region});
        }
        output.colorDescriptor = ReferenceColorDescriptor::build(samples, QStringLiteral("Measured thumbnail colors"));
        for (int k = 0; k < 8; ++k) {
            const QString hex = hexText(channel(random), channel(random), channel(random));
            const auto lab = ReferenceColor::lab(hex);
            output.colors.push_back(MetadataColor {hex, 1.0 / 8, {(*lab)[0], (*lab)[1], (*lab)[2]}});
        }
    }
    return output;
}

struct Board {
    QTemporaryDir dir;
    std::shared_ptr<BoardStore> store;
    BoardInfo info;
    QList<CanvasElement> elements;
    qint64 serial = 1;
};

// The board, every picture bound to its source and every job finished with
// its result stored.
Board& board()
{
    static Board* made = [] {
        auto* b = new Board;
        const QString package = b->dir.filePath(QStringLiteral("Delta.quorvel"));
        const QUuid id = QUuid::createUuid();
        BoardStore::createEmpty(package, id, QStringLiteral("Delta"));
        b->store = BoardStore::open(package);
        b->info = BoardInfo {id, QStringLiteral("Delta"), package, std::nullopt, false};
        for (int i = 0; i < pictureCount(); ++i)
            b->elements.append(picture(i));
        b->store->commit(b->elements, b->serial, QUuid());
        b->store->database()->write([](Database& db) {
            for (const SqlRow& row : db.query(QStringLiteral("SELECT payload FROM elements")))
                MetadataRepository::bind(StoredElement::decode(row.blob(QStringLiteral("payload"))), db);
            std::mt19937 random(41);
            int i = 0;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT source_id,processor,signature FROM metadata_jobs"))) {
                const QString processor = row.text(QStringLiteral("processor"));
                MetadataRepository::storeOutput(resultOf(processor, i++, random), row.text(QStringLiteral("source_id")),
                                                processor, row.text(QStringLiteral("signature")), db);
            }
            db.execute(QStringLiteral("UPDATE metadata_jobs SET state='succeeded'"));
        });
        return b;
    }();
    return *made;
}

// Moves `count` pictures from `from` on, as one commit; the revision before it.
qint64 moveBatch(Board& b, int from, int count)
{
    const qint64 before = b.store->workingRevision();
    for (int k = 0; k < count; ++k) {
        CanvasElement& element = b.elements[(from + k) % b.elements.size()];
        element.position.rx() += 1;
    }
    b.store->commit(b.elements, ++b.serial, QUuid());
    return before;
}

// range(0): the pictures a delta names.
void BM_ReferenceDeltaBesideWholeBoard(benchmark::State& state)
{
    Board& b = board();
    const int batch = int(state.range(0));
    constexpr int kRounds = 20;
    double storeCpu = 0;
    double recordsCpu = 0;
    double deltas = 0;
    int from = 0;
    for (auto _ : state) {
        const qint64 since = moveBatch(b, from, batch);
        from += batch;
        // The store's thread names the changed pictures, as the index's
        // refresh asks it to; their rows are read and their records made on
        // this thread.
        std::vector<ReferenceProjection::ChangedElements> named;
        const double cpu = b.store->run([&](BoardStore& s) {
            const double start = threadCpuSeconds();
            for (int round = 0; round < kRounds; ++round) {
                std::optional<ReferenceProjection::ChangedElements> changed = ReferenceProjection::changedSince(s, since);
                if (!changed || changed->ids.size() != batch)
                    throw std::runtime_error("the delta does not name the batch");
                named.push_back(std::move(*changed));
            }
            return threadCpuSeconds() - start;
        }).result();
        const double start = threadCpuSeconds();
        for (const ReferenceProjection::ChangedElements& changed : named) {
            if (ReferenceProjection::deltaRecords(changed, b.info, QString()).size() != batch)
                throw std::runtime_error("the delta does not read the batch");
        }
        recordsCpu += threadCpuSeconds() - start;
        storeCpu += cpu;
        deltas += kRounds;
        state.SetIterationTime(cpu / kRounds);
    }
    const double wholeCpu = b.store->run([&](BoardStore& s) {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(ReferenceProjection::referenceSnapshot(s, b.info, QString()));
        return threadCpuSeconds() - start;
    }).result();
    const double perPicture = storeCpu / deltas / batch;
    const double wholePerPicture = wholeCpu / b.elements.size();
    state.counters["pictures"] = double(b.elements.size());
    state.counters["store_us_per_delta"] = storeCpu / deltas * 1e6;
    state.counters["store_us_per_picture"] = perPicture * 1e6;
    state.counters["records_us_per_picture"] = recordsCpu / deltas / batch * 1e6;
    state.counters["whole_us_per_picture"] = wholePerPicture * 1e6;
    state.counters["store_ratio_to_whole"] = perPicture / std::max(1e-12, wholePerPicture);
    state.counters["records_ratio_to_whole"] = recordsCpu / deltas / batch / std::max(1e-12, wholePerPicture);
}
BENCHMARK(BM_ReferenceDeltaBesideWholeBoard)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A board of its own whose pictures are bound to their sources, with every
// job still to run.
struct AnalysedBoard {
    QTemporaryDir dir;
    std::shared_ptr<BoardStore> store;
    BoardInfo info;
    QList<QUuid> elementIDs;
    QStringList sourceIDs; // of each element
};

std::unique_ptr<AnalysedBoard> unanalysedBoard()
{
    auto b = std::make_unique<AnalysedBoard>();
    const QString package = b->dir.filePath(QStringLiteral("Analysis.quorvel"));
    const QUuid id = QUuid::createUuid();
    BoardStore::createEmpty(package, id, QStringLiteral("Analysis"));
    b->store = BoardStore::open(package);
    b->info = BoardInfo {id, QStringLiteral("Analysis"), package, std::nullopt, false};
    QList<CanvasElement> elements;
    for (int i = 0; i < pictureCount(); ++i)
        elements.append(picture(i));
    b->store->commit(elements, 1, QUuid());
    b->store->database()->write([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT payload FROM elements ORDER BY id"))) {
            const StoredElement element = StoredElement::decode(row.blob(QStringLiteral("payload")));
            MetadataRepository::bind(element, db);
            b->elementIDs.append(element.id);
            b->sourceIDs.append(MetadataRepository::source(element).id);
        }
    });
    return b;
}

// range(0): the pictures whose results land between two refreshes.
void BM_AnalysisDeltasBesideWholeBoard(benchmark::State& state)
{
    const int batch = int(state.range(0));
    const QStringList processors = {QStringLiteral("image.palette"), QStringLiteral("image.properties"),
                                    QStringLiteral("image.ocr")};
    double recordsCpu = 0;
    double jobs = 0;
    double wholePerPicture = 0;
    double heapGrowth = 0;
    double storedResults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<AnalysedBoard> b = unanalysedBoard();
        std::mt19937 random(43);
        state.ResumeTiming();
        const size_t heapBefore = mallinfo2().uordblks;
        double cpu = 0;
        for (const QString& processor : processors) {
            for (int from = 0; from < b->elementIDs.size(); from += batch) {
                const int to = std::min<int>(from + batch, b->elementIDs.size());
                ReferenceProjection::ChangedElements changed;
                b->store->database()->write([&](Database& db) {
                    for (int i = from; i < to; ++i) {
                        const QString source = b->sourceIDs[i];
                        const QVariant signature = db.scalar(
                            QStringLiteral("SELECT signature FROM metadata_jobs WHERE source_id=? AND processor=?"),
                            {source, processor});
                        MetadataRepository::storeOutput(resultOf(processor, i, random), source, processor,
                                                        signature.toString(), db);
                        db.execute(QStringLiteral("UPDATE metadata_jobs SET state='succeeded' WHERE source_id=? AND processor=?"),
                                   {source, processor});
                        changed.ids.insert(b->elementIDs[i]);
                    }
                });
                changed.database = b->store->database();
                changed.assets = b->store->assetDirectory();
                const double start = threadCpuSeconds();
                const QList<ReferenceRecord> records = ReferenceProjection::deltaRecords(changed, b->info, QString());
                cpu += threadCpuSeconds() - start;
                if (records.size() != to - from)
                    throw std::runtime_error("the delta does not read the batch");
                jobs += to - from;
            }
        }
        recordsCpu += cpu;
        state.SetIterationTime(cpu);
        // What the analysis left allocated, the board store's own and
        // whatever the records' making keeps between refreshes.
        heapGrowth = double(mallinfo2().uordblks) - double(heapBefore);
        storedResults = b->store->database()->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT SUM(length(payload)) FROM metadata_results")).toDouble();
        });
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(ReferenceProjection::read(*b->store->database(), b->info, QString(),
                                                           b->store->assetDirectory(), std::nullopt));
        wholePerPicture = (threadCpuSeconds() - start) / b->elementIDs.size();
    }
    state.counters["pictures"] = double(pictureCount());
    state.counters["records_us_per_job"] = recordsCpu / jobs * 1e6;
    state.counters["whole_us_per_picture"] = wholePerPicture * 1e6;
    state.counters["job_ratio_to_whole"] = recordsCpu / jobs / std::max(1e-12, wholePerPicture);
    state.counters["heap_growth_MB"] = heapGrowth / double(1 << 20);
    state.counters["stored_results_MB"] = storedResults / double(1 << 20);
}
BENCHMARK(BM_AnalysisDeltasBesideWholeBoard)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    board();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
