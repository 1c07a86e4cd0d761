// The metadata inspector's speed next to its floors, in one run: the model's
// read of a board's metadata (images with their properties, colours and
// recognised text extracted) against the bare SELECT it runs, the panel's
// rebuild after a metadata change against the load alone, a selection
// change to the first drawn frame of the badge and of the panel, and the
// context review's rebuild per slider step against the builder alone.
#include "document/canvas_document.h"
#include "inspector/metadata_inspector_model.h"
#include "metadata/agent_context_builder.h"
#include "metadata/metadata_output_reader.h"
#include "platform/database.h"
#include "store/board_store.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/inspector/metadata_context_review.h"
#include "ui/inspector/metadata_inspector_view.h"
#include "ui/inspector/metadata_selection_badge.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <vector>

#include <malloc.h>
#include <time.h>

using namespace quorvel;

namespace {

int inspectorFontID()
{
    static const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    return id;
}

struct InspectorBenchBoard {
    std::shared_ptr<BoardStore> store;
    QUuid id;
    QList<CanvasElement> elements;
};

QTemporaryDir& inspectorScratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A PNG of printed words over colour bands, different for each `seed`.
QByteArray inspectorPicture(int seed)
{
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 90, 235));
    QPainter painter(&image);
    for (int band = 0; band < 3; ++band)
        painter.fillRect(QRect(0, 200 + band * 40, 480, 40), QColor::fromHsv((seed * 47 + 120 * (band + 1)) % 360, 160, 150 - band * 30));
    QFont font(QFontDatabase::applicationFontFamilies(inspectorFontID()).value(0));
    font.setPixelSize(34);
    painter.setFont(font);
    painter.setPen(Qt::black);
    static const char* const words[] = {"harbour", "lantern", "walnut", "poster", "orchid", "meadow", "copper", "glacier"};
    painter.drawText(QRect(24, 30, 440, 60), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("%1 %2 %3").arg(QLatin1String(words[seed % 8]), QLatin1String(words[(seed / 8) % 8])).arg(seed));
    painter.drawText(QRect(24, 100, 440, 60), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Studio notes %1").arg(seed * 7));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int inspectorMetadataJobsLeft(BoardStore& store)
{
    return store.database()
        ->read([](Database& db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state IN ('queued','running','retryWaiting')"));
        })
        .toInt();
}

// A board of `count` images over 64 different pictures with printed words,
// whose metadata the engine's own processors extract before the timing
// starts: every element has its file properties, colours and recognised
// text stored. Elements showing the same picture share its results; with
// `distinct`, every element is then given a source of its own holding its
// own copy of those extracted results (as a board of all different
// pictures would have), without running the processors 30,000 times.
InspectorBenchBoard& inspectorBoard(int count, bool distinct = false)
{
    static std::map<std::pair<int, bool>, InspectorBenchBoard> boards;
    auto found = boards.find({count, distinct});
    if (found != boards.end())
        return found->second;
    qputenv("QUORVEL_DATA_HOME", inspectorScratch().filePath(QStringLiteral("data")).toUtf8());
    InspectorBenchBoard board;
    board.id = QUuid::createUuid();
    const QString path = inspectorScratch().filePath(QStringLiteral("Board%1%2.quorvel").arg(count).arg(distinct ? "d" : ""));
    BoardStore::createEmpty(path, board.id, QStringLiteral("Bench"));
    board.store = BoardStore::open(path);
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 64; ++i)
        pictures.push_back(inspectorPicture(i));
    for (int i = 0; i < count; ++i) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = pictures[size_t(i % 64)];
        asset.pixelSize = QSizeF(480, 320);
        board.elements.append(CanvasElement(QPointF((i % 100) * 220.0, (i / 100) * 160.0), QSizeF(200, 133), i,
                                            CanvasElementKind::image(asset)));
    }
    board.store->startMetadata();
    board.store->commit(board.elements, 1, QUuid::createUuid());
    while (inspectorMetadataJobsLeft(*board.store) > 0 || board.store->metadataWorkerRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    board.store->stopMetadata();
    if (distinct) {
        board.store->database()->write([](Database& db) {
            db.executeScript(QStringLiteral(
                "CREATE TEMP TABLE own AS SELECT element_id, source_id, source_id || ':' || element_id AS fresh FROM element_metadata_sources;"
                "INSERT INTO metadata_sources(id,kind,payload) SELECT o.fresh,s.kind,s.payload FROM own o JOIN metadata_sources s ON s.id=o.source_id;"
                "INSERT INTO metadata_jobs(source_id,processor,signature,configuration,state,attempts,due_at,lease_token,lease_until,error) "
                "SELECT o.fresh,j.processor,j.signature,j.configuration,j.state,j.attempts,j.due_at,j.lease_token,j.lease_until,j.error "
                "FROM own o JOIN metadata_jobs j ON j.source_id=o.source_id;"
                "INSERT INTO metadata_results(source_id,processor,signature,payload) "
                "SELECT o.fresh,r.processor,r.signature,r.payload FROM own o JOIN metadata_results r ON r.source_id=o.source_id;"
                "UPDATE element_metadata_sources SET source_id=(SELECT fresh FROM own WHERE own.element_id=element_metadata_sources.element_id);"
                "DROP TABLE own;"));
        });
    }
    return boards.emplace(std::pair(count, distinct), std::move(board)).first->second;
}

void inspectorWait(const QFuture<void>& future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The model's read of a board's items beside the same SELECT with the bare
// C API, every column it reads read, in turn in one loop; both report wall and CPU
// time (the read runs on the store's thread, so the process's CPU time).
void BM_MetadataItems(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(int(state.range(0)), state.range(1) != 0);
    board.store->metadataItems(); // the working copy is current
    const QByteArray path = (board.store->workingDirectory() + QStringLiteral("/canvas.sqlite")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* sql = "SELECT e.id,e.payload,b.source_id,j.processor,j.state,j.error,j.signature,r.signature "
                      "FROM elements e JOIN element_metadata_sources b ON b.element_id=e.id "
                      "JOIN metadata_sources s ON s.id=b.source_id JOIN metadata_jobs j ON j.source_id=s.id "
                      "LEFT JOIN metadata_results r ON r.source_id=j.source_id AND r.processor=j.processor "
                      "WHERE e.deleted_at IS NULL ORDER BY e.id,j.processor";
    const auto cpuMilliseconds = [] {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    };
    size_t items = 0;
    size_t bytes = 0;
    std::vector<double> own, ownCpu, bare, bareCpu;
    const auto ours = [&] {
        const double cpu = cpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        items = board.store->metadataItems().size();
        own.push_back(timer.nsecsElapsed() / 1e6);
        ownCpu.push_back(cpuMilliseconds() - cpu);
    };
    const auto floor = [&] {
        const double cpu = cpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 8; ++column)
                bytes += size_t(sqlite3_column_bytes(statement, column)) + (sqlite3_column_blob(statement, column) ? 1 : 0);
        }
        sqlite3_finalize(statement);
        bare.push_back(timer.nsecsElapsed() / 1e6);
        bareCpu.push_back(cpuMilliseconds() - cpu);
    };
    int turn = 0;
    for (auto _ : state) {
        if (turn++ % 2) {
            floor();
            ours();
        } else {
            ours();
            floor();
        }
    }
    benchmark::DoNotOptimize(bytes);
    // The heap the list holds for as long as it is kept, per element: as
    // read, and once every record's output has been loaded (what a list
    // holding every decoded output keeps).
    {
        const auto heap = [] { return double(mallinfo2().uordblks); };
        const double before = heap();
        std::vector<MetadataItem> list = board.store->metadataItems();
        const double held = heap() - before;
        size_t loaded = 0;
        for (const MetadataItem& item : list) {
            for (const MetadataRecord& record : item.records)
                loaded += record.output ? record.output->text.size() + record.output->fields.size() : 0;
        }
        benchmark::DoNotOptimize(loaded);
        const double all = heap() - before;
        state.counters["list_bytes_per_element"] = held / double(std::max<size_t>(1, list.size()));
        state.counters["loaded_bytes_per_element"] = all / double(std::max<size_t>(1, list.size()));
    }
    // How many stored results the one-pass reading takes, and what they weigh by processor.
    {
        MetadataOutputReader reader;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT processor,payload FROM metadata_results", -1, &statement, nullptr);
        int results = 0;
        int light = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const QByteArrayView payload(static_cast<const char*>(sqlite3_column_blob(statement, 1)), sqlite3_column_bytes(statement, 1));
            ++results;
            light += reader.readLight(payload).has_value() ? 1 : 0;
            const QString processor = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            state.counters[(processor + QStringLiteral("_bytes")).toStdString()] = double(payload.size());
        }
        sqlite3_finalize(statement);
        state.counters["results_read_in_one_pass"] = results ? double(light) / results : 0;
    }
    sqlite3_close(db);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["items"] = double(items);
    state.counters["result_bytes"] = double(bytes) / double(std::max<size_t>(1, bare.size()));
    state.counters["p50_ms"] = median(own);
    state.counters["floor_p50_ms"] = median(bare);
    state.counters["ratio"] = median(own) / std::max(1e-6, median(bare));
    state.counters["cpu_p50_ms"] = median(ownCpu);
    state.counters["floor_cpu_p50_ms"] = median(bareCpu);
    state.counters["cpu_ratio"] = median(ownCpu) / std::max(1e-6, median(bareCpu));
}
// Arguments: elements, and whether every element has results of its own (1)
// or elements share the results of 64 pictures (0).
BENCHMARK(BM_MetadataItems)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->Iterations(12);

MetadataInspectorModel::StoreLookup inspectorLookup(InspectorBenchBoard& board)
{
    return [&board](const QUuid& id) { return id == board.id ? board.store : nullptr; };
}

void BM_MetadataLoadAlone(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(10000);
    MetadataInspectorModel model(inspectorLookup(board));
    inspectorWait(model.load(board.id));
    for (auto _ : state)
        inspectorWait(model.load(board.id));
}
BENCHMARK(BM_MetadataLoadAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A metadata change reloads the model; the panel over one selected element
// of the board rebuilds with it.
void BM_MetadataLoadAndPanelRebuild(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(10000);
    MetadataInspectorModel model(inspectorLookup(board));
    CanvasDocument document(board.elements);
    document.setSelection({ board.elements.front().id });
    MetadataInspectorView panel(&model, &document, {}, true);
    panel.resize(320, 800);
    panel.show();
    inspectorWait(model.load(board.id));
    for (auto _ : state) {
        inspectorWait(model.load(board.id));
        panel.repaint();
    }
}
BENCHMARK(BM_MetadataLoadAndPanelRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a selection change to the drawn badge (the canvas's frame), and to
// the drawn panel.
void BM_SelectionToBadgeDraw(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(10000);
    MetadataInspectorModel model(inspectorLookup(board));
    inspectorWait(model.load(board.id));
    CanvasDocument document(board.elements);
    InfiniteCanvasView canvas(&document);
    canvas.resize(1200, 800);
    canvas.show();
    canvas.metadataBadge()->configure(&model, {});
    canvas.metadataBadge()->setShown(true);
    int index = 0;
    for (auto _ : state) {
        document.setSelection({ board.elements[index++ % 50].id });
        benchmark::DoNotOptimize(canvas.render(1.0));
    }
}
BENCHMARK(BM_SelectionToBadgeDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasDrawAlone(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(10000);
    CanvasDocument document(board.elements);
    InfiniteCanvasView canvas(&document);
    canvas.resize(1200, 800);
    canvas.show();
    int index = 0;
    for (auto _ : state) {
        document.setSelection({ board.elements[index++ % 50].id });
        benchmark::DoNotOptimize(canvas.render(1.0));
    }
}
BENCHMARK(BM_CanvasDrawAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionToPanelDraw(benchmark::State& state)
{
    InspectorBenchBoard& board = inspectorBoard(10000);
    MetadataInspectorModel model(inspectorLookup(board));
    inspectorWait(model.load(board.id));
    CanvasDocument document(board.elements);
    MetadataInspectorView panel(&model, &document, {}, true);
    panel.resize(320, 800);
    panel.show();
    int index = 0;
    for (auto _ : state) {
        document.setSelection({ board.elements[index++ % 50].id });
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(panel.grab());
    }
}
BENCHMARK(BM_SelectionToPanelDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<MetadataItem> inspectorContextItems()
{
    std::vector<MetadataItem> items;
    for (int i = 0; i < 50; ++i) {
        MetadataItem item;
        item.id = QUuid::createUuid();
        item.kind = MetadataKind::Image;
        item.title = QStringLiteral("image %1.png").arg(i);
        MetadataRecord record;
        record.sourceID = QStringLiteral("S%1").arg(i);
        record.processor = QStringLiteral("image.ocr");
        record.title = QStringLiteral("Text in Image");
        record.state = MetadataJobState::Succeeded;
        MetadataOutput output;
        for (int s = 0; s < 20; ++s)
            output.text.push_back(MetadataText { s, QStringLiteral("recognised line %1 of image %2 with several words").arg(s).arg(i), std::nullopt, std::nullopt, std::nullopt });
        output.fields.push_back(MetadataField { QStringLiteral("width"), QStringLiteral("Width"), QStringLiteral("1920"), 1920, false });
        record.output = output;
        item.records.push_back(record);
        items.push_back(item);
    }
    return items;
}

void BM_ContextBuilderAlone(benchmark::State& state)
{
    const auto items = inspectorContextItems();
    int step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentContextBuilder::build(items, 64000 - (step++ % 2) * 1000, true, true));
}
BENCHMARK(BM_ContextBuilderAlone)->Unit(benchmark::kMillisecond);

void BM_ContextReviewSliderStep(benchmark::State& state)
{
    MetadataContextReview review(inspectorContextItems());
    review.show();
    int step = 0;
    for (auto _ : state) {
        review.setBudget(64000 - (step++ % 2) * 1000);
        review.repaint();
    }
}
BENCHMARK(BM_ContextReviewSliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
