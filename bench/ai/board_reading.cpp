// The board-reading tools beside their floors, in one run:
// - quorvel_get_board of a 5,000-element board in workspaces of 1k, 10k and
//   100k other references, beside one SELECT of that board's rows over the
//   index's own table (goal: grows with the board, not the workspace; at
//   most 3 times the SELECT);
// - quorvel_render_board at max_edge 2048 of 150 and 1,000 image tiles,
//   beside vipsthumbnail of the same previews plus one JPEG encode of an
//   image of the same size (goal: at most twice; peak memory noted);
// - quorvel_list_waiting_room of a 24-item page over 10k references (p99
//   reported against the bridge's 30-second limit).
#include "../support/beside_floor.h"
#include "../support/bench_await.h"

#include "ai/changes/ai_change_center.h"
#include "ai/tools/quorvel_board_reading_tools.h"
#include "ai/write/quorvel_write_service.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace quorvel;

namespace {

// Times three board-reading tools on an index filled beforehand. ReadingBench writes generated
// records into a ReferenceIndex and wires a write service with the reading tools to it. Its run
// method then sends a request through the service as a client with a fixed context would. The
// boards are index rows plus empty package folders, and the registry never opens them. Two
// benchmarks pass their tool and a floor to besideFloor, while the waiting-room one times its own
// iterations to report percentiles.
ReferenceRecord benchRecord(const BoardInfo& board, int i, const QString& kind = QStringLiteral("note"))
{
    ReferenceRecord record;
    record.boardID = board.id;
    record.elementID = makeUuid();
    record.kind = kind;
    record.title = QStringLiteral("reference %1 of %2").arg(i).arg(board.title);
    record.boardTitle = board.title;
    record.x = (i % 100) * 220.0;
    record.y = (i / 100) * 140.0;
    record.width = 200;
    record.height = 120;
    // Rises by one with the index, so within a board no two records tie and the last one is the
    // newest.
    record.updatedAt = 1'700'000'000 + i;
    // Records of other kinds, such as the images of the render benchmark, carry only a title: no
    // canvas text and no evidence.
    if (kind == u"note") {
        record.canvasText = record.title;
        record.evidence = {SearchEvidence{QStringLiteral("Note"), record.title}};
    }
    // Every seventh record gets two labels in one comma-separated string. Warm is common to all of
    // them and the other cycles through forty: record 42 gets Label 2.
    if (i % 7 == 0)
        record.fields.insert(QStringLiteral("quorvel.labels"), QStringLiteral("Warm, Label %1").arg(i % 40));
    return record;
}

BoardInfo benchBoard(const QTemporaryDir& dir, const QString& title, bool inbox = false)
{
    BoardInfo board{makeUuid(), title, dir.filePath(title + QStringLiteral(".quorvel")), std::nullopt, inbox};
    // Creates the package folder and its assets folder in one go, but no board document. The
    // render benchmark saves its photos here.
    QDir().mkpath(board.url + QStringLiteral("/assets/ab"));
    return board;
}

// An index of one measured board and other boards of 5,000 references each
// up to `others` references, and a write service with the reading tools.
struct ReadingBench {
    ReadingBench(int boardSize, int others, const QString& kind = QStringLiteral("note"), bool inbox = false)
        : defaults(dir.filePath(QStringLiteral("Settings.conf")))
        , center(Clock::system(), &defaults)
    {
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults;
        options.documents.userDefaults = &defaults;
        registry = std::make_unique<BoardSessionRegistry>(options);
        index = std::make_shared<ReferenceIndex>(dir.filePath(QStringLiteral("index.sqlite")));
        board = benchBoard(dir, QStringLiteral("Measured"), inbox);
        QList<ReferenceRecord> records;
        for (int i = 0; i < boardSize; ++i)
            records.append(benchRecord(board, i, kind));
        index->replace(board.id, records);
        // Splits the rest into boards of at most 5,000: 10,000 references make two boards, 1,000
        // make one smaller board, and 0 makes none. Each pass adds at least one record, so the
        // loop ends.
        for (int filled = 0, n = 0; filled < others; ++n) {
            const BoardInfo other = benchBoard(dir, QStringLiteral("Other %1").arg(n));
            QList<ReferenceRecord> more;
            for (int i = 0; i < std::min(5000, others - filled); ++i)
                more.append(benchRecord(other, i));
            filled += int(more.size());
            index->replace(other.id, more);
            context.readable.append(other);
        }
        // The other boards are readable too, so the grant covers the whole workspace and not just
        // the measured board, which goes first.
        context.readable.prepend(board);
        context.level = AIAccessLevel::EditWithUndo;
        center.configure(QString(64, u'c'), QString(), dir.filePath(QStringLiteral("journal")));
        QuorvelWriteServices services;
        services.registry = registry.get();
        services.center = &center;
        // The service shares the index filled above. Its 64-letter string must be the one the
        // center was configured with.
        writer = std::make_shared<QuorvelWriteService>(nullptr, index, QString(64, u'c'), services);
        QuorvelBoardReadingTools::install(*writer);
    }

    QuorvelMCPResponse run(const QString& tool, const JsonObject& arguments)
    {
        return bench::benchAwait(QuorvelWriteService::answer(
            writer, QuorvelMCPRequest{tool, arguments, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt}, context));
    }

    // The defaults and the center are built in the initializer list from the folder, so it has to
    // be declared before them. It is also removed last.
    QTemporaryDir dir;
    UserDefaults defaults;
    AIChangeCenter center;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::shared_ptr<ReferenceIndex> index;
    BoardInfo board;
    QuorvelWriteService::Context context;
    std::shared_ptr<QuorvelWriteService> writer;
};

void BM_GetBoard(benchmark::State& state)
{
    ReadingBench bench(5000, int(state.range(0)));
    // The tool is asked for at most 150 items, whereas the floor below reads the payloads of all
    // 5,000 rows.
    const JsonObject arguments{{QStringLiteral("board_id"), uuidText(bench.board.id)}, {QStringLiteral("limit"), int64_t(150)}};
    const QString board = uuidText(bench.board.id);
    qsizetype bytes = 0;
    bench::besideFloor(
        state, [&] { benchmark::DoNotOptimize(bench.run(QStringLiteral("quorvel_get_board"), arguments)); },
        [&] {
            bytes = bench.index->database()->read([&](Database& db) {
                qsizetype total = 0;
                // Summing the payload sizes makes the floor fetch every blob, and the total is
                // published as floor_bytes. The board id is bound in its uuidText form, so the
                // column must hold the same text.
                for (const SqlRow& row : db.query(QStringLiteral("SELECT c.payload FROM refs r JOIN refs_content c ON c.id=r.rowid WHERE r.board=?"),
                                                  {board}))
                    total += row.blob(QStringLiteral("payload")).size();
                return total;
            });
        });
    state.counters["floor_bytes"] = double(bytes);
}
BENCHMARK(BM_GetBoard)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(15);

// Linux gives ru_maxrss in kilobytes, so 512,000 becomes 500 MB. It is the highest value since the
// process started and never falls: the 1,000-tile case shows growth only beyond what earlier
// benchmarks had reached. Child processes are not included.
double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

void BM_RenderBoard(benchmark::State& state)
{
    const int tiles = int(state.range(0));
    ReadingBench bench(0, 0);
    // Photographs of 800 x 600 (smooth gradients with noise, as PNG).
    QList<ReferenceRecord> records;
    QStringList files;
    for (int i = 0; i < tiles; ++i) {
        QImage photo(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            // Format_RGB32 stores 32 bits per pixel, so a scan line can be written as QRgb values.
            // The index shifts red and green, wrapping at 256, so neighbouring photos differ.
            QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgb((x + i * 13) & 0xff, (y + i * 7) & 0xff, (x ^ y) & 0xff);
        }
        const QString file = bench.board.url + QStringLiteral("/assets/ab/photo%1.png").arg(i);
        photo.save(file);
        files.append(file);
        ReferenceRecord record = benchRecord(bench.board, i, QStringLiteral("image"));
        record.width = 320;
        record.height = 240;
        // Replaces the note grid with thirty columns of 340 by 260: tile 31 sits in column 1, row
        // 1, at (340, 260). So 150 tiles fill 5 rows and 1,000 tiles need 34.
        record.x = (i % 30) * 340.0;
        record.y = (i / 30) * 260.0;
        record.previewPath = file;
        records.append(record);
    }
    bench.index->replace(bench.board.id, records);
    const JsonObject arguments{{QStringLiteral("board_id"), uuidText(bench.board.id)}, {QStringLiteral("max_edge"), int64_t(2048)}};
    // Set by the tool's lambda and read by the floor's, so the tool has to run first for the floor
    // to encode an image of the same size.
    QSize size;
    const double before = peakMegabytes();
    const QString out = bench.dir.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(out);
    bench::besideFloor(
        state,
        [&] {
            const QuorvelMCPResponse reply = bench.run(QStringLiteral("quorvel_render_board"), arguments);
            size = QSize(int(reply.payload.at(QStringLiteral("width")).toInteger()), int(reply.payload.at(QStringLiteral("height")).toInteger()));
        },
        [&] {
            // The same previews shrunk to their tile (vipsthumbnail, which
            // decodes at reduced size where the format allows), then one
            // JPEG of the whole image.
            const int tile = std::max(32, int(std::ceil(320.0 * size.width() / (30 * 340.0 + 80))));
            // The tile edge scales a 320-unit tile to the rendered width: at 2,048 pixels, 320 *
            // 2048 / 10280 is 63.75, rounded up to 64, and it never goes below 32. In the output
            // pattern %s stands for the input's base name, so photo0.png becomes photo0.jpg.
            QStringList arguments{QStringLiteral("-s"), QString::number(tile), QStringLiteral("-o"), out + QStringLiteral("/%s.jpg")};
            arguments += files;
            // Waits for the program to finish, so its whole run counts towards the floor's time,
            // but its memory stays out of the peak figures.
            QProcess::execute(QStringLiteral("vipsthumbnail"), arguments);
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::gray);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setQuality(80);
            writer.write(image);
        });
    state.counters["image_w"] = size.width();
    state.counters["image_h"] = size.height();
    state.counters["peak_rss_mb"] = peakMegabytes();
    state.counters["peak_rss_growth_mb"] = peakMegabytes() - before;
}
BENCHMARK(BM_RenderBoard)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListWaitingRoom(benchmark::State& state)
{
    // The measured board is the inbox here, with 200 references, and the 10,000 others are spread
    // over two ordinary boards.
    ReadingBench bench(200, 10000, QStringLiteral("note"), true);
    const JsonObject arguments{{QStringLiteral("limit"), int64_t(24)}};
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(bench.run(QStringLiteral("quorvel_list_waiting_room"), arguments));
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The percentiles are picked by position, so the times must be sorted first. With 20 samples
    // p50 is element 10, and p99 is element 19 (19.8 cut down), the slowest call. The min keeps
    // the index inside the list.
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.counters["bridge_limit_ms"] = 30000;
}
BENCHMARK(BM_ListWaitingRoom)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
