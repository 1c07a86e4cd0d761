// The search index on generated workspaces of 10,000 and 100,000 references
// (images with recognised-text-sized evidence and a palette, one in ten a
// note), each query next to the bare FTS5 or R*Tree statement it rests on.
#include "../support/beside_floor.h"

#include "document/stored_element.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_output.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/index/colour_box_grid.h"
#include "search/index/reference_index.h"
#include "colour/reference_color_metric.h"
#include "search/types/parsed_reference_query.h"
#include "store/board_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace quorvel;

// Board count follows from this: 10,000 references make 10 boards and 100,000 make 100. The
// generating loop gives a remainder its own smaller board.
constexpr int kBoardSize = 1000;

// The fixed seed makes each call return the same list, so oneWord, twoLetters and the rare-word
// search can pick query words by position and still find them in text generated by an earlier call
// or an earlier run. Changing the seed, the syllables or the order of the draws changes the words,
// and kept workspaces would no longer match the queries.
QStringList vocabulary()
{
    static const QStringList syllables = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "do", "fa", "gu",
        "ho", "ji", "pe", "qua", "ri", "so", "tu", "wa", "xe", "yo", "ze", "ar", "el", "in", "on", "us"};
    QStringList words;
    std::mt19937 random(7);
    while (words.size() < 3000) {
        QString word;
        // Two to four syllables for each word.
        const int parts = 2 + int(random() % 3);
        for (int i = 0; i < parts; ++i)
            word += syllables.at(int(random() % syllables.size()));
        words.append(word);
    }
    // Keeps the first occurrence of a repeated word, so the list can end shorter than 3000. The
    // rare-word search reads position 2500 and therefore needs at least 2501 distinct words.
    words.removeDuplicates();
    return words;
}

// Zipf-like choice: common words appear often, rare ones seldom.
QString sentence(std::mt19937& random, const QStringList& words, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i) {
        const double u = std::uniform_real_distribution<double>(0, 1)(random);
        // Cubing pushes draws towards the front of the list: u = 0.5 gives 0.125, so half of all
        // draws land in the first eighth of the words. The min keeps the index in range if the
        // product reaches the list's size. The list must not be empty.
        const int index = std::min(int(words.size()) - 1, int(std::pow(u, 3.0) * words.size()));
        picked.append(words.at(index));
    }
    return picked.join(QLatin1Char(' '));
}

QString temporaryTemplate()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quorvel/tmp");
    // QTemporaryDir creates only the last folder of its template, so the parents have to exist
    // first. It replaces the XXXXXX with random characters, which keeps simultaneous runs apart.
    QDir().mkpath(base);
    return base + QStringLiteral("/bench-search-XXXXXX");
}

// Members are destroyed in reverse order, so the index closes its file before the temporary folder
// that may hold it is removed. Keep folder declared ahead of index.
struct Workspace {
    QTemporaryDir folder{temporaryTemplate()};
    ReferenceWorkspace listing;
    QString indexPath;
    std::unique_ptr<ReferenceIndex> index;
    double reconcileSeconds = 0;
    // One image reference, with its bounds and its board, that the related-reference benchmarks
    // start from. workspace() fills all three from the index.
    QString seed;
    QRectF seedBounds;
    QUuid seedBoard;
};

// Creates an empty board through BoardStore, then inserts the rows straight into its
// canvas.sqlite. Text and colours come from the caller's generator and repeat for the same seed,
// while the element ids are new each time. Adding, removing or reordering a draw changes
// everything generated after it.
void writeBoard(const BoardInfo& info, int count, std::mt19937& random, const QStringList& words)
{
    BoardStore::createEmpty(info.url, info.id, info.title);
    DatabaseOptions options;
    options.prepareStatements = {};
    auto queue = DatabaseQueue::open(info.url + QStringLiteral("/canvas.sqlite"), options);
    // #C83232 is the colour that the hex, tolerance and box benchmarks look for. An image draws
    // three of these eight with replacement, so about a third of the images (1 - (7/8)^3 = 0.33)
    // carry it.
    static const QList<QString> hexes = {"#C83232", "#3250C8", "#32A050", "#E6C832", "#1E1E1E", "#F0F0F0", "#A05AC8", "#F08C28"};
    queue->write([&](Database& db) {
        for (int i = 0; i < count; ++i) {
            StoredElement element;
            element.id = QUuid::createUuid();
            // Lays elements out in rows of 40 with gaps of 20 across and 40 down. Element 85 sits
            // in column 5 of row 2, at x = 1300 and y = 440. Each board starts from the same
            // origin, so coordinates repeat between boards and a neighbour query must also filter
            // by board.
            element.x = (i % 40) * 260.0;
            // The division is between integers on purpose: it yields the row number, and a
            // fractional result would slant the rows.
            element.y = (i / 40) * 220.0;
            element.width = 240;
            element.height = 180;
            if (i % 10 == 0) {
                element.kind.payload = StoredElement::StoredKind::Note{sentence(random, words, 6)};
            } else {
                StoredElement::StoredKind::Image image;
                image.assetID = QUuid::createUuid();
                // Hashing the fresh id gives each image its own hash, so no two generated images
                // look like copies of the same content. No picture is written to disk here.
                image.hash = sha256Hex(element.id.toByteArray());
                image.pixelWidth = 1200;
                image.pixelHeight = 900;
                element.kind.payload = image;
                element.originalFilename = sentence(random, words, 2) + QStringLiteral(".jpg");
                MetadataOutput output;
                // Four pieces of 16 words put 64 words of recognised text on each image, besides
                // the two in its filename.
                for (int s = 0; s < 4; ++s)
                    output.text.push_back({s, sentence(random, words, 16), std::nullopt, 0.9, std::nullopt});
                QList<MetadataColor> colours;
                for (int c = 0; c < 3; ++c) {
                    const QString hex = hexes.at(int(random() % hexes.size()));
                    const auto lab = ReferenceColor::lab(hex);
                    // The weights are 0.6, 0.2 and 0.2 and add up to 1, with the first colour
                    // dominant. The same hex can be drawn twice for one image. The conversion
                    // result is dereferenced directly, so each entry in the list above has to be a
                    // valid hex colour.
                    colours.push_back({hex, c == 0 ? 0.6 : 0.2, {(*lab)[0], (*lab)[1], (*lab)[2]}});
                }
                output.colors.assign(colours.begin(), colours.end());
                output.colorDescriptor = ReferenceColorDescriptor::palette(colours, QStringLiteral("Sampled"));
                // The values are bound by position with no column list, so the table must have
                // exactly these four columns in this order. The row is tied to its element through
                // the source id; notes get no such row.
                db.execute(QStringLiteral("INSERT INTO metadata_results VALUES(?,?,?,?)"),
                    {MetadataRepository::source(element).id, QStringLiteral("image.palette"), QStringLiteral("s"), output.encoded()});
            }
            db.execute(QStringLiteral("INSERT INTO elements(id,payload) VALUES(?,?)"), {uuidText(element.id), element.encoded()});
        }
    });
    queue->close();
}

// Generated workspaces, kept for the whole run and released before the
// application object (the index's executor runs on its thread pool).
std::map<int, std::unique_ptr<Workspace>>& workspaces()
{
    static std::map<int, std::unique_ptr<Workspace>> cache;
    return cache;
}

// QUORVEL_BENCH_DIR names a folder that keeps each size's boards and index
// between runs ("<dir>/refs-<n>"): a later run opens the kept index instead of
// generating and reconciling again, and reconciles only when the kept file
// loads no records (a changed layout).
QString keptFolder(int references)
{
    const QString dir = qEnvironmentVariable("QUORVEL_BENCH_DIR");
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/refs-%1").arg(references);
}

Workspace& workspace(int references)
{
    // References into a std::map stay valid while other sizes are added, so callers may hold the
    // returned workspace until main clears the map. Only the first call for a size does any work,
    // and benchmarks make that call before their timed loop.
    auto& slot = workspaces()[references];
    if (slot)
        return *slot;
    slot = std::make_unique<Workspace>();
    Workspace& ws = *slot;
    const QString kept = keptFolder(references);
    const QString root = kept.isEmpty() ? ws.folder.path() : kept;
    if (qEnvironmentVariableIsSet("QUORVEL_BENCH_KEEP")) {
        // This concerns the temporary folder only. With a kept folder the workspace lives
        // elsewhere and stays on disk regardless of this setting.
        ws.folder.setAutoRemove(false);
        qInfo("workspace of %d references: %s", references, qPrintable(root));
    }
    const QString listingFile = root + QStringLiteral("/boards.txt");
    QFile listing(listingFile);
    // The presence of boards.txt decides between reading and generating. Without a kept folder the
    // temporary root is new, so boards are always generated.
    if (!kept.isEmpty() && listing.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : listing.readAll().split('\n')) {
            // Each line holds a board id and a title separated by a tab. The newline at the end of
            // the file yields one last empty line, which splits into a single part and is skipped.
            // The board's path is rebuilt from the root and the title, so it has to follow the
            // same naming as the generating branch below.
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() == 2)
                ws.listing.boards.append({*parseUuid(QString::fromUtf8(parts[0])), QString::fromUtf8(parts[1]),
                    root + QLatin1Char('/') + QString::fromUtf8(parts[1]) + QStringLiteral(".quorvel"), std::nullopt, false});
        }
    } else {
        QDir().mkpath(root);
        const QStringList words = vocabulary();
        // Seeding with the size makes two workspaces of the same size carry the same text and
        // colours, which keeps match counts comparable between runs.
        std::mt19937 random(references);
        QByteArray lines;
        for (int b = 0; b * kBoardSize < references; ++b) {
            BoardInfo info{QUuid::createUuid(), QStringLiteral("Board %1").arg(b),
                root + QStringLiteral("/Board %1.quorvel").arg(b), std::nullopt, false};
            // The last board takes what is left: 2,500 references give boards of 1000, 1000 and
            // 500.
            writeBoard(info, std::min(kBoardSize, references - b * kBoardSize), random, words);
            ws.listing.boards.append(info);
            lines += uuidText(info.id).toUtf8() + '\t' + info.title.toUtf8() + '\n';
        }
        // Written only after the last board, so a generation that is interrupted leaves no list
        // behind and the next run does not take a partial set of boards for a complete one.
        QFile out(listingFile);
        if (out.open(QIODevice::WriteOnly))
            out.write(lines);
    }
    ws.indexPath = root + QStringLiteral("/index.sqlite");
    ws.index = std::make_unique<ReferenceIndex>(ws.indexPath);
    if (ws.index->recordCount() == 0) {
        QElapsedTimer timer;
        timer.start();
        // The source has to be set before the refresh, which takes its boards from it. Capturing
        // ws by reference is valid because the workspace is held on the heap by the map and does
        // not move. An index with kept records needs no source, since the benchmarks only query
        // it.
        ws.index->setWorkspaceSource([&ws] { return ws.listing; });
        ws.index->refresh();
        ws.reconcileSeconds = timer.nsecsElapsed() / 1e9;
    } else {
        // Reconciling a kept index rewrites every board anyway (fingerprints
        // live in memory); the figure is of the first run and not repeated.
        ws.reconcileSeconds = std::nan("");
    }
    // Takes the 501st image row in whatever order SQLite returns it. The result is used without a
    // check, so a workspace needs at least 501 images; with one note in ten that means 557
    // references or more.
    const auto row = ws.index->database()->read([](Database& db) {
        return db.queryOne(QStringLiteral("SELECT r.id,r.board,b.minX,b.maxX,b.minY,b.maxY FROM refs r JOIN ref_bounds b ON "
                                          "b.id=r.rowid WHERE r.kind='image' LIMIT 1 OFFSET 500"));
    });
    ws.seed = row->text(QStringLiteral("id"));
    ws.seedBoard = *parseUuid(row->text(QStringLiteral("board")));
    ws.seedBounds = QRectF(QPointF(row->real(QStringLiteral("minX")), row->real(QStringLiteral("minY"))),
        QPointF(row->real(QStringLiteral("maxX")), row->real(QStringLiteral("maxY"))));
    return ws;
}

// Runs `work` once per iteration and reports the median as "p50_ms".
template <typename F>
void timed(benchmark::State& state, F&& work)
{
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    // For an even number of samples this takes the upper of the two middle values: with 20
    // samples, index 10 is the eleventh smallest. The counter is left out when nothing was
    // measured.
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
        state.counters["p50_ms"] = samples[samples.size() / 2];
}

// A word of middle frequency, present in a few hundred references.
QString oneWord()
{
    return vocabulary().at(150);
}

QString twoLetters()
{
    // No two syllables share their first two letters, so this prefix begins about one vocabulary
    // word in 28 and matches far more references than a single whole word.
    return vocabulary().at(40).left(2);
}

// Every row of a reconciled index written into a fresh index file with bare
// statements: the floor of a first reconciliation, which also reads every
// board and projects its references.
void writeRowsInto(const QString& from, const QString& to)
{
    { ReferenceIndex schema(to); }
    // The index object above lives only for its own block: constructing it creates the tables that
    // the statements below fill, and it is gone before this connection opens.
    DatabaseOptions options;
    options.prepareStatements = {};
    auto queue = DatabaseQueue::open(to, options);
    queue->write([&](Database& db) {
        // With both files on one connection, INSERT ... SELECT copies the rows inside SQLite
        // without passing them through C++. Binding the path as a parameter avoids having to quote
        // it.
        db.execute(QStringLiteral("ATTACH DATABASE ? AS src"), {from});
        // Row ids are copied explicitly because the full-text and bounds tables refer to refs by
        // rowid; letting SQLite assign new ones could pair rows wrongly. The SELECT * copies rely
        // on both files having the same column order, which holds when the same ReferenceIndex
        // code created them.
        db.executeScript(QStringLiteral(
            "INSERT INTO refs(rowid,id,board,kind,domain,title,updated,pixel_width,duration,aspect,author,pending) "
            "SELECT rowid,id,board,kind,domain,title,updated,pixel_width,duration,aspect,author,pending FROM src.refs;"
            "INSERT INTO refs_content SELECT * FROM src.refs_content;"
            "INSERT INTO ref_annotations(rowid,ref,annotation_id,body) SELECT rowid,ref,annotation_id,body FROM src.ref_annotations;"
            "INSERT INTO refs_colors SELECT * FROM src.refs_colors;"
            "INSERT INTO refs_fts(rowid,title,body,metadata,source) SELECT rowid,title,body,metadata,source FROM src.refs_fts;"
            "INSERT INTO refs_note_fts(rowid,text) SELECT rowid,text FROM src.refs_note_fts;"
            "INSERT INTO ref_bounds SELECT * FROM src.ref_bounds;"
            "INSERT INTO label_edges SELECT * FROM src.label_edges;"
            "INSERT INTO color_families SELECT * FROM src.color_families;"
            "INSERT INTO color_points SELECT * FROM src.color_points;"
            "INSERT INTO color_boxes SELECT * FROM src.color_boxes;"));
    });
    // SQLite will not detach a database that a running statement or transaction still uses, so
    // this waits for the copying write to finish and runs in one of its own.
    queue->write([&](Database& db) { db.execute(QStringLiteral("DETACH DATABASE src")); });
    queue->close();
}

// The processor time of the whole process (every thread) so far, in seconds.
double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    // User and kernel time together. The difference between two readings can exceed the elapsed
    // time: four threads busy for one second add four seconds.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A first reconciliation into a fresh index beside writing its rows into
// another fresh index; the progress steps the refresh reported are counted.
// On a busy machine the wall times depend on the share of processor each
// side gets, so the processor time each side spent is reported beside them.
void BM_FirstReconcile(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    QTemporaryDir scratch(temporaryTemplate());
    // Links the two blocks below: the first raises the number and sets the path in reconciled, and
    // the second copies from that path into a file with the same number. The first must therefore
    // run before the second in each round.
    int run = 0;
    int progressSteps = 0;
    QString reconciled;
    double cpu = 0;
    double floorCpu = 0;
    // Each filled index is kept until the end: the reconcile is over when
    // its refresh reports, not when its records have been freed.
    std::vector<std::unique_ptr<ReferenceIndex>> filled;
    double teardown = 0;
    bench::besideFloor(state,
        [&] {
            const double start = processSeconds();
            // Declared ahead of the watcher and the event loop, so it runs after they are
            // destroyed and their cost is included. It also adds the time if the block is left
            // early.
            const auto spent = qScopeGuard([&] { cpu += processSeconds() - start; });
            reconciled = scratch.filePath(QStringLiteral("reconciled-%1.sqlite").arg(++run));
            filled.push_back(std::make_unique<ReferenceIndex>(reconciled));
            ReferenceIndex& fresh = *filled.back();
            fresh.setWorkspaceSource([&ws] { return ws.listing; });
            QFuture<ReconcileReport> refresh = fresh.refreshAsync();
            QFutureWatcher<ReconcileReport> watcher;
            // Counts the signals delivered, which can be fewer than the progress values set,
            // because Qt limits how often it reports progress.
            QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, [&](int) { ++progressSteps; });
            QEventLoop loop;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            // Set only after both connections are made, so that no progress or finished signal is
            // missed.
            watcher.setFuture(refresh);
            // The watcher's signals arrive through the event loop. A refresh that ends between
            // this check and exec() still has its finished signal waiting, so the loop quits
            // instead of hanging.
            if (!refresh.isFinished())
                loop.exec();
            // Delivers progress signals that are still queued, above all when the loop was
            // skipped; without it the step count could come out too low.
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(refresh.result().rewritten.size());
        },
        [&] {
            const double start = processSeconds();
            writeRowsInto(reconciled, scratch.filePath(QStringLiteral("written-%1.sqlite").arg(run)));
            floorCpu += processSeconds() - start;
        });
    QElapsedTimer freeing;
    freeing.start();
    // Destroying the indexes is timed separately and reported as closing_s. The scratch folder was
    // declared before them, so their files still exist while they close.
    filled.clear();
    teardown = freeing.nsecsElapsed() / 1e9;
    state.counters["cpu_s"] = cpu;
    state.counters["floor_cpu_s"] = floorCpu;
    // The lower bound avoids a division by zero when the floor's processor time is too small to
    // register.
    state.counters["cpu_ratio"] = cpu / std::max(1e-6, floorCpu);
    state.counters["closing_s"] = teardown;
    state.counters["progress_steps"] = progressSteps;
    state.counters["boards"] = static_cast<double>(ws.listing.boards.size());
}

// Opening a kept index (schema check, records decoded, derived state)
// beside a bare read of the rows it loads.
void BM_IndexOpen(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    // The index is built and destroyed inside the block, so its closing counts as well. The floor
    // likewise opens its own connection each time, which keeps the two sides comparable.
    bench::besideFloor(state, [&] { ReferenceIndex opened(ws.indexPath); benchmark::DoNotOptimize(opened.recordCount()); },
        [&] {
            DatabaseOptions options;
            options.prepareStatements = {};
            auto queue = DatabaseQueue::open(ws.indexPath, options);
            qint64 bytes = 0;
            queue->read([&](Database& db) {
                db.forEachRow(QStringLiteral("SELECT payload FROM refs_content"), {},
                    [&](sqlite3_stmt* row) { bytes += sqlite3_column_bytes(row, 0); });
                // The left join keeps references that have no full-text row. Only the size of the
                // id is added up; the other columns are selected but never decoded into records.
                db.forEachRow(QStringLiteral("SELECT r.rowid,r.id,r.board,r.kind,r.title,r.updated,r.pending,f.source FROM refs r "
                                             "LEFT JOIN refs_fts f ON f.rowid=r.rowid"), {},
                    [&](sqlite3_stmt* row) { bytes += sqlite3_column_bytes(row, 1); });
            });
            benchmark::DoNotOptimize(bytes);
        });
}

void search(benchmark::State& state, const QString& text)
{
    // Fetched outside the timed loop, so generating or opening the workspace on first use does not
    // count as search time.
    Workspace& ws = workspace(int(state.range(0)));
    ReferenceQuery query;
    query.text = text;
    int total = 0;
    timed(state, [&] { total = ws.index->search(query).total; });
    state.counters["matches"] = total;
}

// The bare statements: the best bm25 page of a match and its count.
int rawFtsPage(Workspace& ws, const QString& expression)
{
    int total = 0;
    ws.index->database()->read([&](Database& db) {
        total = db.scalar(QStringLiteral("SELECT count(*) FROM refs_fts WHERE refs_fts MATCH ?"), {expression}).toInt();
        // bm25 returns lower values for better matches, so ascending order puts the best first.
        // The weights apply to the columns in table order: title 8, body 1, metadata 2 and source
        // 5. The count above covers all matches, while this page stops at 100.
        benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT rowid FROM refs_fts WHERE refs_fts MATCH ? ORDER BY "
                                                         "bm25(refs_fts,8,1,2,5) LIMIT 100"), {expression}));
    });
    return total;
}

// A word search and its bare full-text page taken in turn, so both see the
// same machine load; reports both medians and their ratio.
void searchBesideRaw(benchmark::State& state, const QString& text)
{
    Workspace& ws = workspace(int(state.range(0)));
    ReferenceQuery query;
    query.text = text;
    // Built once by the query parser, so the bare statement looks for the same words as the
    // search. Parsing for the floor stays outside the timing.
    const QString expression = ParsedReferenceQuery(text, true).fts();
    std::vector<double> ours;
    std::vector<double> raw;
    int total = 0;
    int rawTotal = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        total = ws.index->search(query).total;
        ours.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        rawTotal = rawFtsPage(ws, expression);
        raw.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(raw.begin(), raw.end());
    // Both lists grow together in the loop, so one check covers both and protects the indexing and
    // division below.
    if (ours.empty())
        return;
    state.counters["p50_ms"] = ours[ours.size() / 2];
    state.counters["raw_p50_ms"] = raw[raw.size() / 2];
    // The ratio of the two medians, not the median of per-round ratios: 3 ms beside 2 ms gives
    // 1.5.
    state.counters["ratio"] = ours[ours.size() / 2] / raw[raw.size() / 2];
    state.counters["matches"] = total;
    state.counters["raw_matches"] = rawTotal;
}

void BM_OneWordSearch(benchmark::State& state) { searchBesideRaw(state, oneWord()); }
// A rarer word: about one reference in a thousand.
void BM_OneRareWordSearch(benchmark::State& state) { searchBesideRaw(state, vocabulary().at(2500)); }
void BM_TwoLetterPrefixSearch(benchmark::State& state) { searchBesideRaw(state, twoLetters()); }
void BM_ColourHexSearch(benchmark::State& state) { search(state, QStringLiteral("color:#C83232")); }

// The colour word beside the bare family statement that its candidates
// come from.
void BM_ColourWordSearch(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    ReferenceQuery query;
    query.text = QStringLiteral("red");
    int total = 0;
    bench::besideFloor(state, [&] { total = ws.index->search(query).total; },
        [&] {
            ws.index->database()->read([&](Database& db) {
                // The family number and the mass limit are written out here, so they have to
                // follow any change in how the index finds candidates for this word; otherwise the
                // floor would measure different rows.
                benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT ref FROM color_families WHERE family=8 AND mass>=0.005")));
            });
        });
    state.counters["matches"] = total;
}

// A hex search exact (0) or at a tolerance, its radius a hundredth of it.
void BM_ColourToleranceSearch(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    ReferenceQuery query;
    query.text = QStringLiteral("color:#C83232");
    // The second argument selects the mode. An argument of 4 gives an inexact search with
    // tolerance 4, while 0 turns on exact matching and sets the tolerance to 18 rather than 0.
    query.exactColor = state.range(1) == 0;
    query.colorTolerance = query.exactColor ? 18 : double(state.range(1));
    int total = 0;
    timed(state, [&] { total = ws.index->search(query).total; });
    state.counters["matches"] = total;
}

// The colour boxes read through their grid's cells beside an R-tree of the
// same boxes (where they were kept before), at the radius of an exact
// search and of tolerances 4, 18 and 45.
void BM_ColourBoxesBesideRtree(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    ws.index->database()->write([](Database& db) {
        // The comparison table is added to the workspace's own index file and filled once. Later
        // radii, and later runs on a kept index, find it by name and reuse it. All of this happens
        // before the timing starts.
        if (db.queryOne(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE name='bench_colour_rtree'")))
            return;
        db.execute(QStringLiteral("CREATE VIRTUAL TABLE bench_colour_rtree USING rtree(id,minX,maxX,minY,maxY,minZ,maxZ)"));
        db.execute(QStringLiteral("INSERT INTO bench_colour_rtree SELECT id,minX,maxX,minY,maxY,minZ,maxZ FROM color_boxes"));
    });
    const auto p = ReferenceColorMetric::transform(*ReferenceColorMetric::oklab(QStringLiteral("#C83232")));
    // Arguments 4, 18 and 45 become radii of 0.04, 0.18 and 0.45. The exact case uses a tiny
    // radius instead of zero, which leaves room for rounding in the stored coordinates.
    const double r = state.range(1) == 0 ? 0.000002 : state.range(1) / 100.0;
    const ColourBoxGrid::Corner low{p[0] - r, p[1] - r, p[2] - r}, high{p[0] + r, p[1] + r, p[2] + r};
    // Two boxes overlap on an axis when each begins before the other ends, so each axis passes its
    // high edge for the min test and then its low edge for the max test. Both statements below use
    // this order of placeholders.
    const QVariantList edges{high[0], low[0], high[1], low[1], high[2], low[2]};
    size_t found = 0, rtreeFound = 0;
    bench::besideFloor(state,
        [&] {
            QString runs;
            QVariantList values;
            // Each run of cells adds one pair of placeholders and two values, so two runs give
            // (?,?),(?,?) and, with the six edges, ten values. The edges are appended afterwards
            // because their placeholders come later in the statement. At least one run is needed,
            // as VALUES without a row is not valid SQL.
            for (const ColourBoxGrid::CellRange& run : ColourBoxGrid::cellsOverlapping(low, high)) {
                runs += runs.isEmpty() ? QStringLiteral("(?,?)") : QStringLiteral(",(?,?)");
                values << run.first << run.last;
            }
            values.append(edges);
            ws.index->database()->read([&](Database& db) {
                // The cell ranges narrow the boxes down and the six comparisons then drop those in
                // a matching cell that do not overlap. CROSS JOIN makes SQLite keep the written
                // join order, with the ranges outside and a lookup by cell inside. The IN counts a
                // reference once even when several of its boxes match.
                found = db.query(QStringLiteral("WITH cells(low,high) AS (VALUES ") + runs
                        + QStringLiteral(") SELECT r.id FROM refs r WHERE r.rowid IN (SELECT b.ref_row FROM cells CROSS JOIN color_boxes b "
                                         "ON b.cell BETWEEN cells.low AND cells.high WHERE b.minX<=? AND b.maxX>=? AND b.minY<=? AND "
                                         "b.maxY>=? AND b.minZ<=? AND b.maxZ>=?)"), values).size();
            });
        },
        [&] {
            ws.index->database()->read([&](Database& db) {
                // Maps each box to its reference through color_points; DISTINCT makes this a count
                // of references, like the one above. An R*Tree stores 32-bit coordinates and
                // rounds boxes outwards, so it can report slightly more matches near an edge.
                rtreeFound = db.query(QStringLiteral("SELECT DISTINCT cp.ref FROM bench_colour_rtree rt JOIN color_points cp ON "
                                                     "cp.id=rt.id WHERE rt.minX<=? AND rt.maxX>=? AND rt.minY<=? AND "
                                                     "rt.maxY>=? AND rt.minZ<=? AND rt.maxZ>=?"), edges).size();
            });
        });
    state.counters["matches"] = double(found);
    state.counters["rtree_matches"] = double(rtreeFound);
}

// The bare counterpart is BM_RawRtreeNeighbours, which runs as a separate benchmark, so no ratio
// is reported and the two may see different machine load.
void BM_RelatedNearby(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    timed(state, [&] { benchmark::DoNotOptimize(ws.index->related(ws.seed, RelationshipMode::Nearby, std::nullopt, 24)); });
}

// Related references in mode All beside the bare statements its bare-seed
// candidates come from: the seed's neighbours in the R*Tree and the
// full-text match of its content words.
void BM_RelatedAll(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    // On the generated grid this margin reaches three columns to each side and four rows up and
    // down, so a seed away from the edges meets up to 7 x 9 = 63 references, itself included.
    const QRectF box = ws.seedBounds.adjusted(-720, -720, 720, 720);
    const std::optional<ReferenceRecord> seed = ws.index->record(ws.seed);
    QStringList pieces;
    // Quoting makes FTS5 read each word as plain text and not as an operator, giving an expression
    // such as "kalo" OR "miru" that matches a reference with any one of the words.
    for (const QString& word : ReferenceIndex::contentWords(*seed))
        pieces.append(QLatin1Char('"') + word + QLatin1Char('"'));
    const QString words = pieces.join(QStringLiteral(" OR "));
    int hits = 0;
    bench::besideFloor(state, [&] { hits = int(ws.index->related(ws.seed, RelationshipMode::All, std::nullopt, 24).size()); },
        [&] {
            ws.index->database()->read([&](Database& db) {
                // The board condition is needed because each board uses the same coordinates;
                // without it the box would also pick up references at the same place on other
                // boards. In QRectF, bottom() is the larger y and so pairs with minY.
                benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT r.id FROM ref_bounds b JOIN refs r ON r.rowid=b.id WHERE "
                                                                 "b.minX<=? AND b.maxX>=? AND b.minY<=? AND b.maxY>=? AND r.board=?"),
                    {box.right(), box.left(), box.bottom(), box.top(), uuidText(ws.seedBoard)}));
                benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT r.id FROM refs_fts JOIN refs r ON r.rowid=refs_fts.rowid "
                                                                 "WHERE refs_fts MATCH ?"), {words}));
            });
        });
    state.counters["hits"] = hits;
}

// Runs the same neighbour statement as the floor of BM_RelatedAll, timed alone.
void BM_RawRtreeNeighbours(benchmark::State& state)
{
    Workspace& ws = workspace(int(state.range(0)));
    const QRectF box = ws.seedBounds.adjusted(-720, -720, 720, 720);
    timed(state, [&] {
        ws.index->database()->read([&](Database& db) {
            benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT r.id FROM ref_bounds b JOIN refs r ON r.rowid=b.id WHERE "
                                                             "b.minX<=? AND b.maxX>=? AND b.minY<=? AND b.maxY>=? AND r.board=?"),
                {box.right(), box.left(), box.bottom(), box.top(), uuidText(ws.seedBoard)}));
        });
    });
}

constexpr int kSmall = 10000;
// An unset, non-numeric, zero or negative value falls back to 100000. It has to be defined above
// the registrations, which read it during static initialisation in the order they are written.
const int kLarge = qEnvironmentVariableIntValue("QUORVEL_BENCH_LARGE") > 0 ? qEnvironmentVariableIntValue("QUORVEL_BENCH_LARGE") : 100000;

#define SIZES Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)

// The fixed iteration counts replace the library's own choice, so the number of samples behind
// each median is known and the slow cases stay bounded.
BENCHMARK(BM_FirstReconcile)->SIZES->Iterations(1);
BENCHMARK(BM_IndexOpen)->SIZES->Iterations(3);
BENCHMARK(BM_OneWordSearch)->SIZES->Iterations(100);
BENCHMARK(BM_OneRareWordSearch)->SIZES->Iterations(100);
BENCHMARK(BM_TwoLetterPrefixSearch)->SIZES->Iterations(20);
BENCHMARK(BM_ColourWordSearch)->SIZES->Iterations(10);
BENCHMARK(BM_ColourHexSearch)->SIZES->Iterations(10);
// Registers each combination of size and tolerance, six runs here and eight on the next line.
// range(0) is the size and range(1) the tolerance.
BENCHMARK(BM_ColourToleranceSearch)->ArgsProduct({{kSmall, kLarge}, {0, 4, 45}})->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColourBoxesBesideRtree)->ArgsProduct({{kSmall, kLarge}, {0, 4, 18, 45}})->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RelatedNearby)->SIZES->Iterations(20);
BENCHMARK(BM_RawRtreeNeighbours)->SIZES->Iterations(20);
BENCHMARK(BM_RelatedAll)->SIZES->Iterations(7);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The map is a function-local static and would otherwise be destroyed only after main returns,
    // when app no longer exists. This is also when the temporary folders are removed, unless
    // keeping them was requested.
    workspaces().clear();
    return 0;
}
