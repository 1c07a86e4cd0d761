// The Waiting Room screen next to its floors, in one run:
// - the item list (`visible`) of 5,000 and 20,000 captured items beside a
//   plain sort of the same items by capture time and stacking order;
// - a grid frame: a scroll step repainting the rows in view, and a click
//   that changes the selection (the list computed afresh, the grid laid out
//   and the rows in view painted), beside the same plain sort;
// - a search of 5,000 items with nothing changed (the wait excluded: the
//   clock is moved past it) beside the bare full-text query on the index,
//   and the same search while the index enriches (busy) beside the same
//   query run directly during the same enrichment;
// - how many searches run, and the processor time they take, while 500
//   images are processed with a search text set: each processed image
//   announces its board's metadata change, every 20 ms, as the metadata
//   worker does (the processors themselves are held, see below).
#include "../support/application_end.h"
#include "../support/beside_floor.h"
#include "../support/bench_await.h"
#include "inbox/inbox_model.h"
#include "inbox/inbox_visible.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "search/index/reference_index.h"
#include "search/types/parsed_reference_query.h"
#include "search_panel/inbox_search.h"
#include "search_panel/reference_index_owner.h"
#include "store/board_notifications.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "ui/inbox/inbox_grid.h"
#include "ui/inbox/inbox_view.h"
#include "workspace/project_metadata.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"
// "Nothing changed" must hold while the benchmark runs: the metadata worker
// would otherwise rewrite the Waiting Room's 5,000 notes as it extracts them.
// Every processor is replaced by one that holds its job until cancelled.
#include "support/held_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace quorvel;

namespace {

void inboxBenchSpin(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

const QStringList& inboxBenchWords()
{
    static const QStringList words = [] {
        QStringList list;
        const char* stems[] = {"dusk", "grain", "lobby", "amber", "slate", "linen", "brass", "fern", "ochre", "chalk",
            "velvet", "cobalt", "moss", "sand", "rust", "ivory", "plum", "smoke", "honey", "steel"};
        for (const char* stem : stems) {
            for (int i = 0; i < 10; ++i)
                list.append(QString::fromLatin1(stem) + QString::number(i));
        }
        return list;
    }();
    return words;
}

// A workspace whose Waiting Room holds `count` notes of a few words each, in
// batches of ten captures, opened through a registry with its model.
struct InboxBenchWorkspace {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceStore> store;
    std::unique_ptr<InboxModel> model;
    BoardInfo inbox;
    ReferenceSearchServices search;

    explicit InboxBenchWorkspace(int count)
    {
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("Settings.conf")));
        BoardSessionRegistry::Options options;
        options.userDefaults = defaults.get();
        options.documents.userDefaults = defaults.get();
        registry = std::make_unique<BoardSessionRegistry>(options);
        const QString root = folder.filePath(QStringLiteral("Workspace"));
        QDir().mkpath(root + QStringLiteral("/Studio"));
        ProjectMetadata::makeNew().write(root + QStringLiteral("/Studio"));
        BoardStore::createEmpty(root + QStringLiteral("/Studio/Moodboard.quorvel"), QUuid::createUuid(),
            QStringLiteral("Moodboard"));
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = defaults.get();
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
        inbox = *store->inbox();

        QList<CanvasElement> elements;
        const QStringList& words = inboxBenchWords();
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QUuid batch;
        for (int i = 0; i < count; ++i) {
            const QString text = words[i % words.size()] + u' ' + words[(i * 7 + 3) % words.size()] + u' '
                + words[(i * 13 + 5) % words.size()] + QStringLiteral(" note ") + QString::number(i);
            CanvasElement element(QPointF(0, 0), QSizeF(240 + (i % 5) * 40, 80 + (i % 7) * 30), i % 10,
                CanvasElementKind::note(text));
            element.id = QUuid::createUuid();
            if (i % 10 == 0)
                batch = QUuid::createUuid();
            InboxCapture capture;
            capture.capturedAt = start.addSecs(i / 10);
            capture.batchID = batch;
            capture.ordinal = i % 10;
            element.capture = capture;
            elements.append(element);
        }
        {
            std::shared_ptr<BoardStore> prepared = BoardStore::open(inbox.url, {});
            prepared->commit(elements, 1, QUuid::createUuid());
            prepared->saveNow();
        }
        InboxModel::Options modelOptions;
        modelOptions.registry = registry.get();
        modelOptions.transfers.userDefaults = defaults.get();
        model = std::make_unique<InboxModel>(*store, modelOptions);
        bench::benchAwait(model->load());

        search.openStores = [this] { return registry->referenceStores(); };
        const QString indexPath = folder.filePath(QStringLiteral("index.sqlite"));
        search.workspaceIndex = [indexPath](const QString&) { return std::make_shared<ReferenceIndex>(indexPath); };
        search.defaults = defaults.get();
        search.clock = clock;
    }
};

InboxBenchWorkspace& inboxBenchWorkspace(int count)
{
    static std::map<int, std::unique_ptr<InboxBenchWorkspace>> made;
    if (made.empty())
        releaseBeforeApplicationEnds([] { made.clear(); });
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<InboxBenchWorkspace>(count);
    return *slot;
}

// The floor of the item list: the same items sorted by capture time and
// stacking order, newest first.
void inboxBenchPlainSort(QList<CanvasElement> items)
{
    std::sort(items.begin(), items.end(), [](const CanvasElement& a, const CanvasElement& b) {
        const QDateTime at = a.capture->capturedAt;
        const QDateTime bt = b.capture->capturedAt;
        if (at != bt)
            return at > bt;
        return a.zIndex > b.zIndex;
    });
    benchmark::DoNotOptimize(items.size());
}

InboxView& inboxBenchView(InboxBenchWorkspace& ws)
{
    static std::map<InboxBenchWorkspace*, std::unique_ptr<InboxView>> views;
    static QString searchText;
    if (views.empty())
        releaseBeforeApplicationEnds([] { views.clear(); });
    auto& slot = views[&ws];
    if (!slot) {
        InboxViewServices services;
        services.search = ws.search;
        slot = std::make_unique<InboxView>(*ws.model, *ws.store, [](const BoardInfo&) {},
            InboxSearchBinding {[] { return searchText; }, [](const QString& text) { searchText = text; }}, services);
        slot->resize(1000, 800);
        slot->show();
        QCoreApplication::processEvents();
    }
    return *slot;
}

void BM_InboxVisible(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    InboxView& view = inboxBenchView(ws);
    const QList<CanvasElement> items = ws.model->items();
    bench::besideFloor(state, [&] { benchmark::DoNotOptimize(view.visible().size()); },
        [&] { inboxBenchPlainSort(items); });
    state.counters["items"] = double(items.size());
}

void BM_InboxGridScrollFrame(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    InboxView& view = inboxBenchView(ws);
    InboxGrid& grid = *view.grid();
    QImage frame(grid.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    const QList<CanvasElement> items = ws.model->items();
    bench::besideFloor(state,
        [&] {
            // One step of a wheel, as a frame of scrolling.
            QScrollBar* bar = grid.verticalScrollBar();
            bar->setValue((bar->value() + 24) % std::max(1, bar->maximum()));
            grid.viewport()->render(&frame);
        },
        [&] { inboxBenchPlainSort(items); });
    state.counters["painted_cards"] = double(grid.paintedIDs().size());
}

void BM_InboxGridClickFrame(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    InboxView& view = inboxBenchView(ws);
    InboxGrid& grid = *view.grid();
    QImage frame(grid.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    const QList<CanvasElement> items = ws.model->items();
    int click = 0;
    bench::besideFloor(state,
        [&] {
            view.select(items[(++click * 37) % items.size()].id, Qt::NoModifier);
            grid.viewport()->render(&frame);
        },
        [&] { inboxBenchPlainSort(items); });
}

double inboxBenchCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of the process so far: each hand-off of
// a search between threads costs at least one.
long inboxBenchContextSwitches()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// A search with nothing changed since the last: the index is refreshed
// (nothing to rewrite) and queried for the Waiting Room.
void BM_InboxSearch(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    InboxSearch search(*ws.store, ws.search);
    int revision = 0;
    const auto run = [&](const QString& text) {
        search.update(text, ++revision, ws.model->items().size());
        ws.clock->advance(InboxSearch::kDelaySeconds);
        inboxBenchSpin([&] { return !search.searching(); });
    };
    const QString word = inboxBenchWords().at(42);
    run(word); // the first refresh reads the whole Waiting Room
    std::shared_ptr<ReferenceIndex> index = bench::benchAwait(ReferenceIndexOwner::of(*ws.store, ws.search).index());
    // The floor is the very MATCH the search sends (a prefix term), over
    // the same rows: every row of the index is in the Waiting Room.
    const QString match = ParsedReferenceQuery(word, true).fts();
    int floorHits = 0;
    long switches = 0;
    int searches = 0;
    bench::besideFloor(state,
        [&] {
            const long before = inboxBenchContextSwitches();
            run(word);
            switches += inboxBenchContextSwitches() - before;
            ++searches;
        },
        [&] {
            index->database()->read([&](Database& db) {
                const auto rows = db.query(QStringLiteral("SELECT rowid FROM refs_fts WHERE refs_fts MATCH ?"), {match});
                floorHits = int(rows.size());
            });
        });
    state.counters["hits"] = search.searchIDs() ? double(search.searchIDs()->size()) : 0;
    state.counters["floor_hits"] = floorHits;
    state.counters["switches_per_search"] = searches ? double(switches) / searches : 0;
}


// The same search with the index busy: the index enriches the Waiting
// Room's notes on another thread (as the find panel's enrichment does)
// while the search runs, so the quick answer on this thread is not always
// open to it. Beside the same query the search sends, run directly on this
// thread while the same enrichment runs. Each round enriches what is still
// to do and is stopped when both sides have run.
void BM_InboxSearchIndexBusy(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    InboxSearch search(*ws.store, ws.search);
    int revision = 0;
    const auto run = [&](const QString& text) {
        search.update(text, ++revision, ws.model->items().size());
        ws.clock->advance(InboxSearch::kDelaySeconds);
        inboxBenchSpin([&] { return !search.searching(); });
    };
    const QString word = inboxBenchWords().at(42);
    run(word);
    std::shared_ptr<ReferenceIndex> index = bench::benchAwait(ReferenceIndexOwner::of(*ws.store, ws.search).index());
    const ReferenceQuery query = InboxSearch::query(word, ws.inbox.id);
    std::vector<double> own, bare;
    int busyRounds = 0;
    int turn = 0;
    for (auto _ : state) {
        const QStringList waiting = index->unenrichedIDs();
        std::atomic<bool> stop = false;
        std::atomic<bool> started = false;
        std::atomic<bool> finished = false;
        std::thread enrichment([&] {
            started = true;
            try {
                index->enrich(waiting, [&] { return stop.load(); });
            } catch (const std::exception&) {
            }
            finished = true;
        });
        while (!started)
            std::this_thread::yield();
        const auto ours = [&] {
            QElapsedTimer timer;
            timer.start();
            run(word);
            own.push_back(timer.nsecsElapsed() / 1e6);
        };
        const auto floor = [&] {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(index->hitElementIDs(query, InboxSearch::kHitLimit).size());
            bare.push_back(timer.nsecsElapsed() / 1e6);
        };
        if (turn++ % 2) {
            floor();
            ours();
        } else {
            ours();
            floor();
        }
        busyRounds += finished ? 0 : 1;
        stop = true;
        enrichment.join();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["p50_ms"] = median(own);
    state.counters["floor_p50_ms"] = median(bare);
    state.counters["ratio"] = median(own) / std::max(1e-6, median(bare));
    state.counters["busy_rounds"] = busyRounds;
    state.counters["hits"] = search.searchIDs() ? double(search.searchIDs()->size()) : 0;
}

// 500 processed images announce their metadata every 20 ms while a search
// text is set; the screen's search waits 180 ms after each (real clock).
void BM_InboxSearchWhileProcessing(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(5000);
    ReferenceSearchServices services = ws.search;
    services.clock = Clock::system();
    static QString text;
    text = inboxBenchWords().at(42);
    std::unique_ptr<InboxView> view;
    // 500 announcements, one every 20 ms; returns the searches the screen
    // ran and the processor time of the whole process meanwhile.
    const auto measure = [&] {
        const int runsBefore = view ? view->searchRunner().runs() : 0;
        const double cpuBefore = inboxBenchCpuSeconds();
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (ticks++ < 500)
                BoardNotifications::postMetadataChanged(ws.inbox.id);
        });
        // Waits in the event loop (no spinning of its own to count).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (ticks >= 500 && !(view && view->searching()))
                loop.quit();
        });
        ticker.start(20);
        check.start(50);
        loop.exec();
        ticker.stop();
        return std::pair((view ? view->searchRunner().runs() : 0) - runsBefore, inboxBenchCpuSeconds() - cpuBefore);
    };
    for (auto _ : state) {
        // Without the screen: what the rest of the application spends on
        // the same announcements (the registry refreshes previews).
        view.reset();
        const auto [noRuns, withoutScreen] = measure();
        InboxViewServices viewServices;
        viewServices.search = services;
        view = std::make_unique<InboxView>(*ws.model, *ws.store, [](const BoardInfo&) {},
            InboxSearchBinding {[] { return text; }, [](const QString& t) { text = t; }}, viewServices);
        view->resize(1000, 800);
        view->show();
        inboxBenchSpin([&] { return !view->searching(); });
        const auto [runs, withScreen] = measure();
        state.counters["searches_run"] = runs;
        state.counters["cpu_s"] = withScreen;
        state.counters["cpu_without_screen_s"] = withoutScreen;
        state.counters["screen_cpu_s"] = withScreen - withoutScreen;
        benchmark::DoNotOptimize(noRuns);
    }
}

// The parts of one search, on this thread: the index's whole refresh
// (nothing to rewrite) and the query the search sends for the Waiting Room,
// beside the bare statement.
void BM_InboxSearchParts(benchmark::State& state)
{
    InboxBenchWorkspace& ws = inboxBenchWorkspace(int(state.range(0)));
    std::shared_ptr<ReferenceIndex> index = bench::benchAwait(ReferenceIndexOwner::of(*ws.store, ws.search).index());
    const QString word = inboxBenchWords().at(42);
    const ReferenceQuery query = InboxSearch::query(word, ws.inbox.id);
    const QString match = ParsedReferenceQuery(word, true).fts();
    QElapsedTimer timer;
    std::vector<double> refreshes;
    std::vector<double> searches;
    std::vector<double> noteMatches;
    bench::besideFloor(state,
        [&] {
            // The substring match over the notes the query runs besides the
            // word match (a trigram table), timed alone.
            timer.start();
            index->database()->read([&](Database& db) {
                benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT rowid FROM refs_note_fts WHERE refs_note_fts MATCH ?"),
                    {QStringLiteral("\"") + word + QStringLiteral("\"")}));
            });
            noteMatches.push_back(timer.nsecsElapsed() / 1e6);
            timer.start();
            QFuture<ReconcileReport> refreshed = index->refreshAsync();
            bench::benchAwait(refreshed);
            refreshes.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            benchmark::DoNotOptimize(index->hitElementIDs(query, InboxSearch::kHitLimit).size());
            searches.push_back(timer.nsecsElapsed() / 1e6);
        },
        [&] {
            index->database()->read([&](Database& db) {
                benchmark::DoNotOptimize(db.query(QStringLiteral("SELECT rowid FROM refs_fts WHERE refs_fts MATCH ?"), {match}));
            });
        });
    std::sort(refreshes.begin(), refreshes.end());
    std::sort(searches.begin(), searches.end());
    std::sort(noteMatches.begin(), noteMatches.end());
    if (!refreshes.empty()) {
        state.counters["note_match_p50_ms"] = noteMatches[noteMatches.size() / 2];
        state.counters["refresh_p50_ms"] = refreshes[refreshes.size() / 2];
        state.counters["query_p50_ms"] = searches[searches.size() / 2];
    }
}

} // namespace

BENCHMARK(BM_InboxVisible)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InboxGridScrollFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_InboxGridClickFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InboxSearch)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_InboxSearchParts)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_InboxSearchIndexBusy)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_InboxSearchWhileProcessing)->Unit(benchmark::kSecond)->Iterations(1);
