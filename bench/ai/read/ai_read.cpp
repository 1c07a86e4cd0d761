// The read service's paths, each beside the bare work it rests on, in one
// run: a request's configure over unchanged closed boards beside an index
// refresh with nothing to do; find over 10,000 references (200 hits of
// 50 KB) beside the index's own search; the design context beside the sum
// of its index calls; and an inspection of four references with 2,048-pixel
// previews beside the same decodes and JPEG encodes done bare.
#include "ai/read/quorvel_reference_service.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_store.h"
#include "values/canvas_element.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using namespace quorvel;
using SteadyClock = std::chrono::steady_clock;

// Measures requests to the read service and the bare work beneath them as separate benchmarks,
// then sets the two side by side. Fixtures are built on first use, kept for later benchmarks and
// released when the application ends, so a request and its floor work on the same data. Each
// benchmark collects its own samples and leaves their percentiles in this shared map under its
// name. The last benchmark does no work of its own but divides those figures, so it has to run
// after the others.
std::map<std::string, double> figures;

// The steady clock never steps back, so a change of the system time cannot spoil a sample.
double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Takes the samples by value, as it sorts them, and needs at least one. With 20 samples p50 is
// entry 10, the eleventh smallest, and p95 is entry 19, the largest; with 6 they are entries 3 and
// 5. So at these run lengths p95 is the slowest pass.
void percentiles(benchmark::State& state, std::vector<double> samples, const std::string& name)
{
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    // A second run under the same name replaces the first, so the ratios use the latest figures.
    figures[name + ".p50"] = p50;
    figures[name + ".p95"] = p95;
}

// N closed packages listed by the index's owner and granted to the service.
struct ClosedBoards {
    // The folder stands first so that it is removed last, after the service and the index are
    // gone.
    QTemporaryDir folder;
    QList<BoardInfo> boards;
    std::shared_ptr<ReferenceIndex> index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    std::shared_ptr<QuorvelReferenceService> service = std::make_shared<QuorvelReferenceService>(index);

    explicit ClosedBoards(int count)
    {
        for (int i = 0; i < count; ++i) {
            BoardInfo board{QUuid::createUuid(), QStringLiteral("Board %1").arg(i), folder.filePath(QStringLiteral("B%1.quorvel").arg(i)), std::nullopt, false};
            BoardStore::createEmpty(board.url, board.id, board.title);
            boards.append(board);
        }
        // The index calls back into this object for its list of boards, so the object must stay at
        // its address; closedBoards() keeps it behind a pointer for that reason.
        index->setWorkspaceSource([this] {
            ReferenceWorkspace listing;
            listing.boards = boards;
            return listing;
        });
    }

    // Gives the same boards every time, so a repeated configure finds nothing changed. The
    // benchmark builds it inside the timed stretch, and its small cost counts towards the sample.
    QuorvelReferenceService::Configuration grant() const
    {
        QuorvelReferenceService::Configuration configuration;
        configuration.workspaceID = QStringLiteral("bench");
        configuration.title = QStringLiteral("Bench");
        configuration.boards = boards;
        return configuration;
    }
};

// Keyed by the number of boards, so the runs with 10, 100 and 500 boards each have their own
// fixture.
std::map<int, std::unique_ptr<ClosedBoards>> closedMade;
std::unique_ptr<struct Library> libraryMade;
std::unique_ptr<struct Pictures> picturesMade;

// The fixtures end with the application, while its thread pool lives.
void releaseFixtures()
{
    closedMade.clear();
    libraryMade.reset();
    picturesMade.reset();
}

// Every fixture getter calls this, and the static makes the registration happen once. Qt runs the
// routine while the application object is being destroyed; left to static destruction, the
// fixtures would go only after main had returned.
void releaseFixturesAtExit()
{
    static const bool registered = [] {
        qAddPostRoutine(releaseFixtures);
        return true;
    }();
    (void)registered;
}
ClosedBoards& closedBoards(int count)
{
    releaseFixturesAtExit();
    // A reference into the map: the lookup adds an empty entry for a new count, and the assignment
    // below fills that same entry.
    auto& entry = closedMade[count];
    if (!entry) {
        entry = std::make_unique<ClosedBoards>(count);
        // Awaited here, outside every sample, so that neither the configure runs nor the refresh
        // runs pay for the first reading.
        entry->service->configure(entry->grant()).waitForFinished(); // the first pass reads everything
    }
    return *entry;
}

void BM_ConfigureUnchangedBoards(benchmark::State& state)
{
    ClosedBoards& boards = closedBoards(int(state.range(0)));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        // Waits for the future, so the sample covers the whole configure and not just its start.
        boards.service->configure(boards.grant()).waitForFinished();
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "configure" + std::to_string(state.range(0)));
}

// Refreshes the very index that the service of the same count uses, so what the configure takes
// beyond this is the service's own share.
void BM_BareRefreshFloor(benchmark::State& state)
{
    ClosedBoards& boards = closedBoards(int(state.range(0)));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        boards.index->refresh();
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "refresh" + std::to_string(state.range(0)));
}

// 10,000 references on ten granted boards; 200 of them hold 50 KB of text
// with the word the search looks for.
struct Library {
    // The packages on disk stay empty; the references go straight into the index. Unlike the
    // closed boards, this fixture gives its index no workspace source to list those packages.
    QTemporaryDir folder;
    QList<BoardInfo> boards;
    std::shared_ptr<ReferenceIndex> index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    std::shared_ptr<QuorvelReferenceService> service = std::make_shared<QuorvelReferenceService>(index);
    QString workspaceID = QStringLiteral("bench");

    Library()
    {
        // The phrase has 30 characters, so 1,700 repeats make 51,000.
        const QString filler = QStringLiteral("paper ink grain margin column ").repeated(1700); // ~50 KB
        for (int b = 0; b < 10; ++b) {
            BoardInfo board{QUuid::createUuid(), QStringLiteral("Library %1").arg(b), folder.filePath(QStringLiteral("L%1.quorvel").arg(b)), std::nullopt, false};
            BoardStore::createEmpty(board.url, board.id, board.title);
            boards.append(board);
            QList<ReferenceRecord> records;
            for (int i = 0; i < 1000; ++i) {
                ReferenceRecord record;
                record.boardID = board.id;
                record.elementID = QUuid::createUuid();
                record.kind = QStringLiteral("note");
                record.boardTitle = board.title;
                // Forty to a row, so record 85 lies at (1300, 400).
                record.x = (i % 40) * 260;
                record.y = (i / 40) * 200;
                record.width = 200;
                record.height = 120;
                // The first 20 of each board's 1,000 records, which over ten boards makes the 200
                // hits the find benchmark expects.
                const bool hit = i < 20;
                record.title = hit ? QStringLiteral("heliotrope study %1").arg(i) : QStringLiteral("note %1 of %2").arg(i).arg(b);
                // Set on both branches, which the dereference in the next line relies on. In a
                // record that is no hit it repeats the title, so the searched word appears nowhere
                // in it.
                record.canvasText = hit ? QStringLiteral("heliotrope ") + filler : record.title;
                record.evidence = {SearchEvidence{QStringLiteral("Note"), *record.canvasText}};
                records.append(record);
            }
            index->replace(board.id, records);
        }
        QuorvelReferenceService::Configuration configuration;
        configuration.workspaceID = workspaceID;
        configuration.title = QStringLiteral("Bench");
        configuration.boards = boards;
        service->configure(configuration).waitForFinished();
    }

    // Covers all ten boards with a limit of 200, exactly the number of planted hits, so the bare
    // search is not cut short of them.
    ReferenceQuery query(const QString& text) const
    {
        ReferenceQuery q;
        q.text = text;
        q.includeCanvasLabels = true;
        QSet<QUuid> ids;
        for (const BoardInfo& board : boards)
            ids.insert(board.id);
        q.boardIDs = ids;
        q.limit = 200;
        return q;
    }

    // Blocks until the service has answered, so a sample around it holds the full request. Every
    // call gives the same caller string, so a cursor is used by the caller that received it.
    QuorvelMCPResponse call(const QString& tool, const JsonObject& arguments)
    {
        return service->execute(QuorvelMCPRequest{tool, arguments, QStringLiteral("0:1:bench"), std::nullopt, std::nullopt}).result();
    }
};

Library& library()
{
    releaseFixturesAtExit();
    if (!libraryMade)
        libraryMade = std::make_unique<Library>();
    return *libraryMade;
}

void BM_FindFirstPage(benchmark::State& state)
{
    Library& lib = library();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        // The scope id must be the workspace id given in the configuration. Group expansion is off
        // so that the count stays at the planted hits.
        const QuorvelMCPResponse reply = lib.call(QStringLiteral("quorvel_find_references"),
            {{QStringLiteral("scope_type"), QStringLiteral("workspace")}, {QStringLiteral("scope_id"), lib.workspaceID},
             {QStringLiteral("query"), QStringLiteral("heliotrope")}, {QStringLiteral("group_expansion"), false}});
        samples.push_back(msSince(start));
        // Checked after the sample is taken: 20 hits on each of ten boards.
        if (reply.payload.at(QStringLiteral("snapshot_count")).toInteger() != 200)
            state.SkipWithError("expected 200 hits");
        // Also outside the sample, but inside the loop: the time the benchmark library reports
        // includes it, while p50 and p95 do not.
        lib.service->revoke().waitForFinished();
    }
    percentiles(state, samples, "find");
}

void BM_FindContinuation(benchmark::State& state)
{
    Library& lib = library();
    const QuorvelMCPResponse first = lib.call(QStringLiteral("quorvel_find_references"),
        {{QStringLiteral("scope_type"), QStringLiteral("workspace")}, {QStringLiteral("scope_id"), lib.workspaceID},
         {QStringLiteral("query"), QStringLiteral("heliotrope")}, {QStringLiteral("group_expansion"), false}});
    // Fetched once before the loop and sent again in every pass, so each sample continues from the
    // same place. For that reason this loop does not revoke between passes.
    const QString cursor = first.payload.at(QStringLiteral("next_cursor")).toString();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        benchmark::DoNotOptimize(lib.call(QStringLiteral("quorvel_find_references"), {{QStringLiteral("cursor"), cursor}}));
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "continue");
}

void BM_IndexSearchFloor(benchmark::State& state)
{
    Library& lib = library();
    // Looks for the same word as the find benchmarks and is built before the loop, so that the
    // samples hold the search alone.
    const ReferenceQuery query = lib.query(QStringLiteral("heliotrope"));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        benchmark::DoNotOptimize(lib.index->search(query));
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "search");
}

void BM_DesignContext(benchmark::State& state)
{
    Library& lib = library();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        benchmark::DoNotOptimize(lib.call(QStringLiteral("quorvel_get_design_context"),
            {{QStringLiteral("intent"), QStringLiteral("heliotrope studies with margin column grain")}, {QStringLiteral("max_clusters"), 8}}));
        samples.push_back(msSince(start));
        lib.service->revoke().waitForFinished();
    }
    percentiles(state, samples, "design");
}

void BM_DesignContextIndexCallsFloor(benchmark::State& state)
{
    Library& lib = library();
    // The words of the design request's intent without "with".
    const ReferenceQuery query = lib.query(QStringLiteral("heliotrope studies margin column grain"));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        // The three index calls share one sample, so the floor is their sum and not the slowest of
        // them.
        benchmark::DoNotOptimize(lib.index->enrichmentBatch(*query.boardIDs, 24));
        benchmark::DoNotOptimize(lib.index->search(query));
        benchmark::DoNotOptimize(lib.index->clusters(*query.boardIDs));
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "designIndex");
}

// Four image elements of 3,000 × 2,000 pixels on a closed board, read by
// the index from the package as any closed board is.
struct Pictures {
    // Declared before the index and the service, so the package is still on disk while they are
    // being destroyed.
    QTemporaryDir folder;
    BoardInfo board{QUuid::createUuid(), QStringLiteral("Pictures"), QString(), std::nullopt, false};
    std::shared_ptr<ReferenceIndex> index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
    std::shared_ptr<QuorvelReferenceService> service = std::make_shared<QuorvelReferenceService>(index);
    QStringList ids;
    QStringList files;

    Pictures()
    {
        // Working copies go to a private data folder, never the user's.
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
        board.url = folder.filePath(QStringLiteral("Pictures.quorvel"));
        BoardStore::createEmpty(board.url, board.id, board.title);
        QList<CanvasElement> elements;
        for (int i = 0; i < 4; ++i) {
            // A new image starts with undefined pixels; the gradient fills the whole rectangle, so
            // none of them reach the file.
            QImage picture(3000, 2000, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, 3000, 2000);
            // The hues run from 80i to 80i + 40, so the last picture goes from 240 to 280, within
            // the 0 to 359 that Qt accepts.
            gradient.setColorAt(0, QColor::fromHsv(i * 80, 200, 240));
            gradient.setColorAt(1, QColor::fromHsv(i * 80 + 40, 255, 90));
            painter.fillRect(picture.rect(), gradient);
            // Ends the painting before the image is read for saving.
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // The picture is stored twice, as bytes for the board's element and as a file for the
            // bare floor, so both sides decode the same pixels.
            picture.save(&buffer, "PNG");
            const QString file = folder.filePath(QStringLiteral("picture%1.png").arg(i));
            picture.save(file, "PNG");
            files.append(file);
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.data = bytes;
            asset.pixelSize = QSizeF(3000, 2000);
            elements.append(CanvasElement(QPointF(i * 400, 0), QSizeF(300, 200), 0, CanvasElementKind::image(asset)));
            // Read back from the element just appended, so the id sent to the service names the
            // element on the board.
            ids.append(ReferenceRecord::composeID(board.id, elements.last().id));
        }
        auto store = BoardStore::open(board.url);
        store->commit(elements, 1, QUuid::createUuid());
        // The save comes before the working copy is dropped, so that the package holds the four
        // pictures when the index reads it as a closed board.
        store->saveNow();
        store->discardWorkingCopy();
        index->setWorkspaceSource([this] {
            ReferenceWorkspace listing;
            listing.boards = {board};
            return listing;
        });
        QuorvelReferenceService::Configuration configuration;
        configuration.workspaceID = QStringLiteral("pictures");
        configuration.boards = {board};
        service->configure(configuration).waitForFinished();
    }
};

Pictures& pictures()
{
    releaseFixturesAtExit();
    if (!picturesMade)
        picturesMade = std::make_unique<Pictures>();
    return *picturesMade;
}

// Asks for all four pictures in one request. With a longest edge of 2,048, a picture of 3,000 by
// 2,000 comes down to about 2,048 by 1,365.
void BM_InspectFourPreviews(benchmark::State& state)
{
    Pictures& set = pictures();
    JsonArray ids;
    for (const QString& id : set.ids)
        ids.push_back(id);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const QuorvelMCPResponse reply = set.service->execute(QuorvelMCPRequest{QStringLiteral("quorvel_inspect_references"),
            {{QStringLiteral("reference_ids"), ids}, {QStringLiteral("image_max_edge"), 2048}}, QStringLiteral("0:1:bench"), std::nullopt, std::nullopt}).result();
        samples.push_back(msSince(start));
        // One image per reference is expected. The check and the revoke follow the sample and do
        // not count towards it.
        if (reply.images.size() != 4)
            state.SkipWithError("expected four images");
        set.service->revoke().waitForFinished();
    }
    percentiles(state, samples, "inspect");
}

void BM_BareDecodeAndEncodeFloor(benchmark::State& state)
{
    Pictures& set = pictures();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (const QString& file : set.files) {
            QImageReader reader(file);
            // Fits the picture into the same edge that the inspection asks for, keeping its shape.
            const QImage image = reader.read().scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 82);
            // The base64 step belongs to the floor, and keeping its result stops the compiler from
            // dropping the work.
            benchmark::DoNotOptimize(bytes.toBase64());
        }
        samples.push_back(msSince(start));
    }
    percentiles(state, samples, "bare");
}

void BM_Ratios(benchmark::State& state)
{
    // The loop has nothing to time, but the library expects every benchmark to run through its
    // state.
    for (auto _ : state) {
    }
    // Gives 0 when either figure is missing, as when a filter has left one side out: looking up an
    // absent floor adds a zero, which the test rejects before dividing. A find of 30 ms over a
    // search of 20 ms gives 1.5.
    const auto ratio = [](const std::string& a, const std::string& b) { return figures.count(a) && figures[b] > 0 ? figures[a] / figures[b] : 0.0; };
    // These must match the counts given to the configure and refresh benchmarks, whose names are
    // built from them.
    for (const char* n : {"10", "100", "500"})
        state.counters[std::string("configure") + n + "_vs_refresh_p50"] = ratio(std::string("configure") + n + ".p50", std::string("refresh") + n + ".p50");
    state.counters["find_vs_search_p50"] = ratio("find.p50", "search.p50");
    state.counters["continue_vs_search_p50"] = ratio("continue.p50", "search.p50");
    state.counters["design_vs_index_calls_p50"] = ratio("design.p50", "designIndex.p50");
    state.counters["design_vs_index_calls_p95"] = ratio("design.p95", "designIndex.p95");
    state.counters["inspect_vs_bare_p50"] = ratio("inspect.p50", "bare.p50");
}

// Fixed iteration counts give every run the same number of samples. Real time is reported because
// the service's work is awaited through futures, and the waiting thread's CPU time would miss what
// other threads do.
BENCHMARK(BM_ConfigureUnchangedBoards)->Arg(10)->Arg(100)->Arg(500)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareRefreshFloor)->Arg(10)->Arg(100)->Arg(500)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindFirstPage)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindContinuation)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexSearchFloor)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DesignContext)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DesignContextIndexCallsFloor)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectFourPreviews)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDecodeAndEncodeFloor)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
// Registered last, since benchmarks run in the order of registration and this one reads what the
// others have left behind.
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
