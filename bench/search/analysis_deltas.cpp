// The search index's share of a board's analysis: the deltas an analysis
// hands it (each finished job rewrites one picture's record: its image
// properties, then its recognised words, then its palette, which ends its
// pending state), applied as the refreshes apply them, beside the bare SQLite
// statements that write the same rows into a file of the same schema, with
// one transaction a batch and every statement prepared once.
//
// Two cadences of the same jobs, in the same run: one write a job (a refresh
// after every result), and one write for every batch of jobs an announcement
// of the analysis covers. Reported: CPU (user and system, every thread of the
// process) per job and its ratio to the bare statements', beside wall time.
//
// QUORVEL_BENCH_PICTURES sets the board's size (600 by default).
//
// A third case gives the results of a few hundred pictures to an index that
// already holds a board of thousands of analysed references (2,000 and
// 10,000), as the last jobs of a large board's analysis reach it: the cost of
// a result there grows with the index's tables, text index and colour boxes. It
// runs the jobs in two orders: each picture's palette last (it ends the
// pending state as it writes the colours), or its recognised words last (the
// end of the pending state alone then changes rows the palette wrote).
#include "colour/reference_color_metric.h"
#include "platform/uuid_text.h"
#include "search/index/colour_box_grid.h"
#include "search/index/reference_index.h"
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_record.h"
#include "search/types/search_text.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

using namespace quorvel;

namespace {

int pictureCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUORVEL_BENCH_PICTURES", &ok);
    return ok && count > 0 ? count : 600;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString hexText(int red, int green, int blue)
{
    return QString::asprintf("#%02X%02X%02X", red, green, blue);
}

const QUuid kBoard = QUuid(QStringLiteral("{5e1f0000-0000-4000-8000-00000000b0a2}"));

// A picture as it is placed, before any result: pending, no colours.
ReferenceRecord placedPicture(int i)
{
    ReferenceRecord r;
    r.boardID = kBoard;
    r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(i + 0x20000000, 8, 16, QLatin1Char('0')));
    r.kind = QStringLiteral("image");
    r.title = QStringLiteral("picture-%1.jpg").arg(i);
    r.boardTitle = QStringLiteral("Analysis");
    r.assetIdentity = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
    r.previewPath = QStringLiteral("/ws/assets/%1.jpg").arg(r.assetIdentity);
    r.x = (i % 100) * 260.0;
    r.y = (i / 100) * 220.0;
    r.width = 240;
    r.height = 180;
    r.updatedAt = 1'700'000'000 + i;
    r.pending = true;
    return r;
}

// The results of one picture's three jobs, each applied to the record the
// one before left.
void withProperties(ReferenceRecord& r, int i)
{
    r.pixelWidth = 1200 + i % 7;
    r.pixelHeight = 900;
    r.fields.insert(QStringLiteral("image.width"), QString::number(r.pixelWidth));
    r.fields.insert(QStringLiteral("image.height"), QStringLiteral("900"));
    r.fields.insert(QStringLiteral("image.format"), QStringLiteral("JPEG"));
    r.fields.insert(QStringLiteral("image.colorSpace"), QStringLiteral("sRGB"));
    r.evidenceRevision = QStringLiteral("r1-%1").arg(i);
}

void withWords(ReferenceRecord& r, int i)
{
    const QString words = QStringLiteral("harbour lantern %1 quay evening ferry timetable").arg(i);
    r.fields.insert(QStringLiteral("image.ocr.words"), words);
    r.evidence.append({QStringLiteral("Recognized Text"), words});
    r.evidenceRevision = QStringLiteral("r2-%1").arg(i);
}

void withPalette(ReferenceRecord& r, std::mt19937& random)
{
    std::uniform_int_distribution<int> channel(0, 31);
    std::uniform_real_distribution<double> weight(1.0, 40.0);
    std::vector<ReferenceColorDescriptor::Sample> samples;
    for (int region = 0; region < ReferenceColorDescriptor::kRegionCount; ++region) {
        for (int k = 0; k < 24; ++k)
            samples.push_back({hexText(channel(random) * 255 / 31, channel(random) * 255 / 31, channel(random) * 255 / 31),
                weight(random), region});
    }
    std::optional<ReferenceColorDescriptor> descriptor = ReferenceColorDescriptor::build(samples, QStringLiteral("Measured thumbnail colors"));
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<double> shares;
    for (int k = 0; k < 8; ++k)
        shares.push_back(weight(random));
    std::sort(shares.begin(), shares.end(), std::greater<>());
    double total = 0;
    for (const double share : shares)
        total += share;
    QList<MetadataColor> colors;
    for (const double share : shares) {
        const QString hex = hexText(byte(random), byte(random), byte(random));
        const auto lab = ReferenceColor::lab(hex);
        colors.append(MetadataColor {hex, share / total, {(*lab)[0], (*lab)[1], (*lab)[2]}});
    }
    descriptor->exactColors = colors;
    r.colors = colors;
    r.colorDescriptor = std::move(descriptor);
    r.fields.insert(QStringLiteral("averageColor"), colors.front().hex);
    r.shareColors();
}

// The analysis: every job's record as it stands after the job, in the order
// the jobs finish (the three processors side by side, each a little behind
// the one before).
struct Analysis {
    QList<ReferenceRecord> placed;
    std::vector<ReferenceRecord> jobs;
};

// Which job of a picture finishes last and so ends its pending state: its
// palette, or its recognised words (the palette then finished first).
enum class LastJob { Palette, Words };

// Pictures [first, first + count) placed, and their jobs.
Analysis analysisOf(int first, int count, std::mt19937& random, LastJob last = LastJob::Palette)
{
    Analysis a;
    std::vector<ReferenceRecord> current;
    for (int i = first; i < first + count; ++i) {
        a.placed.append(placedPicture(i));
        current.push_back(a.placed.back());
        current.back().cachedID = current.back().id();
    }
    // Job k of processor p finishes at k + 2p.
    for (int step = 0; step < count + 4; ++step) {
        for (int processor = 0; processor < 3; ++processor) {
            const int k = step - 2 * processor;
            if (k < 0 || k >= count)
                continue;
            ReferenceRecord& r = current[size_t(k)];
            const int job = last == LastJob::Palette ? processor : (processor + 2) % 3;
            if (job == 0)
                withProperties(r, first + k);
            else if (job == 1)
                withWords(r, first + k);
            else
                withPalette(r, random);
            r.pending = processor != 2;
            a.jobs.push_back(r);
        }
    }
    return a;
}

const Analysis& analysis()
{
    static const Analysis made = [] {
        std::mt19937 random(29);
        return analysisOf(0, pictureCount(), random);
    }();
    return made;
}

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString freshPath()
{
    return scratch().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".sqlite"));
}

struct Measured {
    double cpu = 0;
    double wall = 0;
};

// The jobs' records in batches of `batch` jobs, each batch one delta of the
// board, as the refreshes hand them to the index.
Measured applyJobs(ReferenceIndex& index, const std::vector<ReferenceRecord>& jobs, int batch)
{
    Measured m;
    QElapsedTimer wall;
    const double cpu = processCpuSeconds();
    wall.start();
    for (size_t from = 0; from < jobs.size(); from += size_t(batch)) {
        QList<ReferenceRecord> records;
        QSet<QUuid> ids;
        for (size_t j = from; j < std::min(jobs.size(), from + size_t(batch)); ++j) {
            // A later job of the same picture in the batch replaces the earlier.
            const ReferenceRecord& r = jobs[j];
            if (ids.contains(r.elementID)) {
                for (ReferenceRecord& held : records) {
                    if (held.elementID == r.elementID)
                        held = r;
                }
                continue;
            }
            ids.insert(r.elementID);
            records.append(r);
        }
        index.replace(kBoard, std::move(records), ids);
    }
    m.cpu = processCpuSeconds() - cpu;
    m.wall = wall.nsecsElapsed() / 1e9;
    return m;
}

// The index, filled with the placed board, takes the jobs' records.
Measured throughIndex(int batch)
{
    ReferenceIndex index(freshPath());
    index.replace(kBoard, analysis().placed);
    const Measured m = applyJobs(index, analysis().jobs, batch);
    index.shutdown();
    return m;
}

// The floor: the same rows written by statements prepared once, bound with
// texts worked out beforehand, one transaction a batch.
class BareIndexFile {
public:
    enum Opening { Fill, Existing };
    explicit BareIndexFile(const QString& path, Opening opening = Fill)
    {
        if (opening == Fill) {
            // The index's own schema and settings, then its connection closed.
            ReferenceIndex schema(path);
            schema.replace(kBoard, analysis().placed);
            schema.shutdown();
        }
        check(sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr));
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA cache_size=-32768");
        // The colour boxes in the connection's memory, as the index keeps
        // them, holding the boxes of the points the file has.
        exec("PRAGMA temp_store=MEMORY");
        exec("CREATE TEMP TABLE color_boxes(cell INTEGER,id INTEGER,ref_row INTEGER,minX REAL,maxX REAL,minY REAL,maxY REAL,"
             "minZ REAL,maxZ REAL,PRIMARY KEY(cell,id)) WITHOUT ROWID");
        exec("CREATE INDEX temp.boxes_ref_row ON color_boxes(ref_row)");
        box_ = prepare("INSERT INTO color_boxes(cell,id,ref_row,minX,maxX,minY,maxY,minZ,maxZ) VALUES(?,?,?,?,?,?,?,?,?)");
        {
            sqlite3_stmt* points = prepare("SELECT id,ref_row,x,y,z FROM color_points");
            exec("BEGIN");
            while (sqlite3_step(points) == SQLITE_ROW) {
                const double x = sqlite3_column_double(points, 2), y = sqlite3_column_double(points, 3), z = sqlite3_column_double(points, 4);
                sqlite3_bind_int64(box_, 1, ColourBoxGrid::cell({x, y, z}));
                sqlite3_bind_int64(box_, 2, sqlite3_column_int64(points, 0));
                sqlite3_bind_int64(box_, 3, sqlite3_column_int64(points, 1));
                const double edges[] = {x, x, y, y, z, z};
                for (int e = 0; e < 6; ++e)
                    sqlite3_bind_double(box_, e + 4, edges[e]);
                run(box_);
            }
            exec("COMMIT");
            sqlite3_finalize(points);
        }
        refs_ = prepare("UPDATE refs SET title=?,updated=?,pixel_width=?,aspect=?,pending=? WHERE id=? RETURNING rowid");
        content_ = prepare("UPDATE refs_content SET body=?,metadata=?,payload=?,search_text=? WHERE id=?");
        textDelete_ = prepare("DELETE FROM refs_fts WHERE rowid=?");
        textInsert_ = prepare("INSERT INTO refs_fts(rowid,title,body,metadata,source) VALUES(?,?,?,?,?)");
        family_ = prepare("INSERT INTO color_families(ref,board,kind,family,mass,score,pending,ref_row) VALUES(?,?,?,?,?,?,?,?)");
        point_ = prepare("INSERT INTO color_points(id,ref,hex,x,y,z,coverage,ref_row) VALUES(?,?,?,?,?,?,?,?)");
    }
    ~BareIndexFile()
    {
        for (sqlite3_stmt* s : {refs_, content_, textDelete_, textInsert_, family_, point_, box_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    struct Row {
        QByteArray id, title, body, metadata, payload, searchText, board, kind;
        double updated = 0, pixelWidth = 0, aspect = 0;
        bool pending = false;
        struct Colour {
            QByteArray hex;
            double l, a, b, coverage;
        };
        std::vector<std::pair<int, double>> families;
        std::vector<Colour> points;
    };

    static Row rowOf(const ReferenceRecord& r)
    {
        Row row;
        row.id = r.id().toUtf8();
        row.title = r.title.toUtf8();
        row.body = r.searchBody().toUtf8();
        row.metadata = r.metadataText().toUtf8();
        row.payload = r.encoded();
        row.searchText = searchNormalized(r.title + QLatin1Char(' ') + r.searchBody() + QLatin1Char(' ') + r.metadataText()).toUtf8();
        row.board = uuidText(kBoard).toUtf8();
        row.kind = r.kind.toUtf8();
        row.updated = r.updatedAt;
        row.pixelWidth = r.pixelWidth;
        row.aspect = r.pixelHeight > 0 ? r.pixelWidth / r.pixelHeight : r.width / r.height;
        row.pending = r.pending;
        if (const SharedColorDescriptor& d = r.colorDescriptor) {
            for (size_t f = 0; f < d->families.size(); ++f) {
                if (d->families[f] >= 0.005)
                    row.families.push_back({int(f), d->families[f]});
            }
            for (const ReferenceColorDescriptor::Point& p : d->signature)
                row.points.push_back({p.hex.view().toUtf8(), p.z[0], p.z[1], p.z[2], p.weight});
            if (d->exactColors) {
                for (const MetadataColor& c : *d->exactColors) {
                    const auto z = ReferenceColorMetric::transform(*ReferenceColorMetric::oklab(c.hex));
                    row.points.push_back({c.hex.toUtf8(), z[0], z[1], z[2], c.coverage});
                }
            }
        }
        return row;
    }

    void write(const std::vector<Row>& rows, size_t from, size_t to)
    {
        exec("BEGIN IMMEDIATE");
        for (size_t j = from; j < to; ++j) {
            const Row& row = rows[j];
            text(refs_, 1, row.title);
            sqlite3_bind_double(refs_, 2, row.updated);
            sqlite3_bind_double(refs_, 3, row.pixelWidth);
            sqlite3_bind_double(refs_, 4, row.aspect);
            sqlite3_bind_int(refs_, 5, row.pending ? 1 : 0);
            text(refs_, 6, row.id);
            qint64 rowid = 0;
            if (sqlite3_step(refs_) == SQLITE_ROW)
                rowid = sqlite3_column_int64(refs_, 0);
            done(refs_);
            text(content_, 1, row.body);
            text(content_, 2, row.metadata);
            sqlite3_bind_blob64(content_, 3, row.payload.constData(), sqlite3_uint64(row.payload.size()), SQLITE_STATIC);
            text(content_, 4, row.searchText);
            sqlite3_bind_int64(content_, 5, rowid);
            run(content_);
            sqlite3_bind_int64(textDelete_, 1, rowid);
            run(textDelete_);
            sqlite3_bind_int64(textInsert_, 1, rowid);
            text(textInsert_, 2, row.title);
            text(textInsert_, 3, row.body);
            text(textInsert_, 4, row.metadata);
            sqlite3_bind_null(textInsert_, 5);
            run(textInsert_);
            for (const auto& [family, mass] : row.families) {
                text(family_, 1, row.id);
                text(family_, 2, row.board);
                text(family_, 3, row.kind);
                sqlite3_bind_int(family_, 4, family);
                sqlite3_bind_double(family_, 5, mass);
                sqlite3_bind_double(family_, 6, mass);
                sqlite3_bind_int(family_, 7, 0);
                sqlite3_bind_int64(family_, 8, rowid);
                run(family_);
            }
            for (const Row::Colour& p : row.points) {
                const qint64 id = ++nextPoint_;
                sqlite3_bind_int64(point_, 1, id);
                colourColumns(point_, 2, row.id, p);
                sqlite3_bind_int64(point_, 8, rowid);
                run(point_);
                sqlite3_bind_int64(box_, 1, ColourBoxGrid::cell({p.l, p.a, p.b}));
                sqlite3_bind_int64(box_, 2, id);
                sqlite3_bind_int64(box_, 3, rowid);
                const double edges[] = {p.l, p.l, p.a, p.a, p.b, p.b};
                for (int e = 0; e < 6; ++e)
                    sqlite3_bind_double(box_, e + 4, edges[e]);
                run(box_);
            }
        }
        exec("COMMIT");
    }

private:
    void check(int result)
    {
        if (result != SQLITE_OK)
            throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result));
    }
    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        return s;
    }
    static void text(sqlite3_stmt* s, int column, const QByteArray& bytes)
    {
        sqlite3_bind_text64(s, column, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC, SQLITE_UTF8);
    }
    void done(sqlite3_stmt* s) { sqlite3_reset(s); }
    // A colour row's reference, text and four numbers, from column `at`.
    static void colourColumns(sqlite3_stmt* s, int at, const QByteArray& ref, const Row::Colour& c)
    {
        text(s, at, ref);
        text(s, at + 1, c.hex);
        const double values[] = {c.l, c.a, c.b, c.coverage};
        for (int v = 0; v < 4; ++v)
            sqlite3_bind_double(s, at + 2 + v, values[v]);
    }
    void run(sqlite3_stmt* s)
    {
        const int result = sqlite3_step(s);
        sqlite3_reset(s);
        if (result != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *refs_ = nullptr, *content_ = nullptr, *textDelete_ = nullptr, *textInsert_ = nullptr;
    sqlite3_stmt *family_ = nullptr, *point_ = nullptr, *box_ = nullptr;
    qint64 nextPoint_ = 1'000'000;
};

// The jobs' rows written by bare statements into file, batch jobs a write.
Measured bareWrites(BareIndexFile& file, const std::vector<ReferenceRecord>& jobs, int batch)
{
    std::vector<BareIndexFile::Row> rows;
    for (const ReferenceRecord& r : jobs)
        rows.push_back(BareIndexFile::rowOf(r));
    Measured m;
    QElapsedTimer wall;
    const double cpu = processCpuSeconds();
    wall.start();
    for (size_t from = 0; from < rows.size(); from += size_t(batch))
        file.write(rows, from, std::min(rows.size(), from + size_t(batch)));
    m.cpu = processCpuSeconds() - cpu;
    m.wall = wall.nsecsElapsed() / 1e9;
    return m;
}

Measured bare(int batch)
{
    BareIndexFile file(freshPath());
    return bareWrites(file, analysis().jobs, batch);
}

// range(0): jobs a write (1: a refresh after every job; 32: about what one
// announcement of an analysis covers on three processors).
void BM_AnalysisDeltasBesideBareStatements(benchmark::State& state)
{
    const int batch = int(state.range(0));
    const double jobs = double(analysis().jobs.size());
    std::vector<Measured> ours, floor;
    for (auto _ : state) {
        ours.push_back(throughIndex(batch));
        floor.push_back(bare(batch));
        state.SetIterationTime(ours.back().wall);
    }
    const auto median = [](std::vector<Measured> values, double Measured::*field) {
        std::sort(values.begin(), values.end(), [&](const Measured& a, const Measured& b) { return a.*field < b.*field; });
        return values[values.size() / 2].*field;
    };
    const double cpu = median(ours, &Measured::cpu), floorCpu = median(floor, &Measured::cpu);
    const double wall = median(ours, &Measured::wall), floorWall = median(floor, &Measured::wall);
    state.counters["jobs"] = jobs;
    state.counters["cpu_ms_per_job"] = cpu / jobs * 1e3;
    state.counters["floor_cpu_ms_per_job"] = floorCpu / jobs * 1e3;
    state.counters["cpu_ratio"] = cpu / std::max(1e-9, floorCpu);
    state.counters["wall_ms_per_job"] = wall / jobs * 1e3;
    state.counters["floor_wall_ms_per_job"] = floorWall / jobs * 1e3;
    state.counters["wall_ratio"] = wall / std::max(1e-9, floorWall);
}
BENCHMARK(BM_AnalysisDeltasBesideBareStatements)->Arg(1)->Arg(32)->Arg(128)->Arg(512)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A board of `held` analysed pictures and the placed pictures of a later
// analysis, written once into a file that each run copies.
constexpr int kLatePictures = 300;

struct HeldBoard {
    QString path;
    Analysis late;
};

const HeldBoard& heldBoard(int held, LastJob lastJob)
{
    static std::map<std::pair<int, LastJob>, HeldBoard> made;
    auto found = made.find({held, lastJob});
    if (found != made.end())
        return found->second;
    HeldBoard board;
    std::mt19937 random(31);
    const Analysis earlier = analysisOf(0, held, random);
    board.late = analysisOf(held, kLatePictures, random, lastJob);
    // Every earlier picture as its last job left it, then the late ones
    // placed.
    QHash<QUuid, qsizetype> last;
    QList<ReferenceRecord> records;
    for (const ReferenceRecord& r : earlier.jobs) {
        const auto at = last.constFind(r.elementID);
        if (at == last.constEnd()) {
            last.insert(r.elementID, records.size());
            records.append(r);
        } else {
            records[*at] = r;
        }
    }
    records.append(board.late.placed);
    board.path = freshPath();
    {
        ReferenceIndex index(board.path);
        index.replace(kBoard, records);
        index.shutdown();
    }
    return made.emplace(std::pair(held, lastJob), std::move(board)).first->second;
}

// A copy of the held board's file, closed, for one run.
QString heldCopy(const HeldBoard& board)
{
    const QString path = freshPath();
    if (!QFile::copy(board.path, path))
        throw std::runtime_error("the held board's file was not copied");
    return path;
}

Measured throughHeldIndex(const HeldBoard& board, int batch)
{
    ReferenceIndex index(heldCopy(board));
    index.recordCount();
    const Measured m = applyJobs(index, board.late.jobs, batch);
    index.shutdown();
    return m;
}

Measured bareOnHeld(const HeldBoard& board, int batch)
{
    BareIndexFile file(heldCopy(board), BareIndexFile::Existing);
    return bareWrites(file, board.late.jobs, batch);
}

// range(0): analysed references the index holds before the late jobs;
// range(1): jobs a write; range(2): 1 when a picture's recognised words
// finish last (after its palette), 0 when its palette does.
void BM_ResultsOnAHeldBoardBesideBareStatements(benchmark::State& state)
{
    const HeldBoard& board = heldBoard(int(state.range(0)), state.range(2) ? LastJob::Words : LastJob::Palette);
    const int batch = int(state.range(1));
    const double jobs = double(board.late.jobs.size());
    std::vector<Measured> ours, floor;
    for (auto _ : state) {
        ours.push_back(throughHeldIndex(board, batch));
        floor.push_back(bareOnHeld(board, batch));
        state.SetIterationTime(ours.back().wall);
    }
    const auto median = [](std::vector<Measured> values, double Measured::*field) {
        std::sort(values.begin(), values.end(), [&](const Measured& a, const Measured& b) { return a.*field < b.*field; });
        return values[values.size() / 2].*field;
    };
    const double cpu = median(ours, &Measured::cpu), floorCpu = median(floor, &Measured::cpu);
    state.counters["jobs"] = jobs;
    state.counters["cpu_ms_per_job"] = cpu / jobs * 1e3;
    state.counters["floor_cpu_ms_per_job"] = floorCpu / jobs * 1e3;
    state.counters["cpu_ratio"] = cpu / std::max(1e-9, floorCpu);
    state.counters["wall_ms_per_job"] = median(ours, &Measured::wall) / jobs * 1e3;
}
BENCHMARK(BM_ResultsOnAHeldBoardBesideBareStatements)
    ->Args({2000, 1, 0})
    ->Args({2000, 32, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 32, 0})
    ->Args({10000, 1, 1})
    ->Args({10000, 32, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    analysis();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
