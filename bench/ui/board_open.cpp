// A click on a board of 10,000 pictures in the sidebar to its canvas on
// screen with its cards, in a workspace window of the application (its own
// board registry, search index and analysis), beside the floor: the same
// element rows read bare from the package's database and drawn as 10,000
// rectangles by a QGraphicsView of the same size. The search index already
// holds the board from an earlier run, as it does for a board opened before;
// every open makes a fresh working copy, as the first open of a run does.
// Reports the medians of wall and CPU time (the process's, every thread),
// their ratios, the load average, and when the window's pictures had all
// arrived after the click.
//
// QUORVEL_BOARD_OPEN_PICTURES sets the board's size (10,000).
// QUORVEL_BOARD_OPEN_SHOTS: see below.
#include "ui/app/workspace_window.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_processor_mode.h"
#include "platform/database.h"
#include "platform/user_defaults.h"
#include "search_panel/reference_index_owner.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"
#include "../store/analysis_picture.h"
#include "../support/beside_floor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quorvel;

namespace {

// Notes each paint of a widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 120000)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

void settle(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The workspace: one project with the large board, its search index built.
struct LargeWorkspace {
    QTemporaryDir scratch;
    QString workspace;
    QString package;
    QUuid boardID;
    int pictures = 10000;
    int runs = 0;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WorkspaceSessionStore> sessions;
    std::unique_ptr<WorkspaceStore> store;

    LargeWorkspace()
    {
        if (const int wanted = qEnvironmentVariableIntValue("QUORVEL_BOARD_OPEN_PICTURES"); wanted > 0)
            pictures = wanted;
        useDataHome();
        IsolatedMetadataProcessor::configure(QCoreApplication::applicationFilePath(),
                                             {QString::fromLatin1(MetadataProcessorMode::kArgument)});
        workspace = scratch.filePath(QStringLiteral("workspace"));
        const QString project = workspace + QStringLiteral("/Studio");
        QDir().mkpath(project);
        ProjectMetadata::makeNew().write(project);
        package = project + QStringLiteral("/Large.quorvel");
        const QList<CanvasElement> elements = analysisPictures(pictures, 100);
        boardID = QUuid::createUuid();
        BoardStore::createEmpty(package, boardID, QStringLiteral("Large"));
        {
            const std::shared_ptr<BoardStore> writer = BoardStore::open(package);
            writer->commit(elements, 1, QUuid());
            writer->saveNow();
            writer->discardWorkingCopy();
        }
        defaults = std::make_unique<UserDefaults>(scratch.filePath(QStringLiteral("Window.conf")));
        sessions = std::make_unique<WorkspaceSessionStore>(*defaults);
        store = WorkspaceStore::openFolder(workspace);
        // The index holds the board as saved, the way an earlier run left it.
        ReferenceIndexOwner& owner = ReferenceIndexOwner::of(*store, ReferenceSearchServices::application());
        QFuture<std::shared_ptr<ReferenceIndex>> opening = owner.index();
        spinUntil([&] { return opening.isFinished(); });
        QFuture<ReconcileReport> built = opening.result()->refreshAsync();
        spinUntil([&] { return built.isFinished(); });
    }

    // A data folder of its own for each open: its working copy is made anew.
    void useDataHome()
    {
        const QString home = scratch.filePath(QStringLiteral("data-%1").arg(runs++));
        QDir().mkpath(home);
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(home));
    }

    BoardInfo board() const
    {
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.id == boardID)
                return board;
        }
        std::abort();
    }
};

LargeWorkspace& large()
{
    static LargeWorkspace* workspace = new LargeWorkspace;
    return *workspace;
}

std::vector<double> appOpens, appCpu, floorOpens, floorCpu, picturesIn;

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_ClickToCards_WorkspaceWindow(benchmark::State& state)
{
    LargeWorkspace& w = large();
    for (auto _ : state) {
        state.PauseTiming();
        w.useDataHome();
        WorkspaceWindowServices services = WorkspaceWindowServices::application();
        services.sessions = w.sessions.get();
        services.defaults = w.defaults.get();
        WorkspaceWindow window(*w.store, QUuid::createUuid(), services);
        window.resize(1400, 900);
        window.show();
        // The window has come up and done its start-up work.
        settle(1500);
        const BoardInfo board = w.board();
        state.ResumeTiming();

        QElapsedTimer clock;
        const double cpuBefore = bench::processCpuMs();
        clock.start();
        window.open(board, true);
        InfiniteCanvasView* view = nullptr;
        std::unique_ptr<PaintWatch> watch;
        // The window's own document pointer is looked at each turn; its
        // widgets are searched only once the board's document has arrived.
        const bool shown = spinUntil([&] {
            if (!watch) {
                const std::shared_ptr<CanvasDocument> document = window.document();
                if (!document || document->boardID() != std::optional(board.id))
                    return false;
                view = window.findChild<InfiniteCanvasView*>();
                if (!view || view->document() != document.get())
                    return false;
                watch = std::make_unique<PaintWatch>(view);
            }
            return watch->paints > 0;
        });
        const double cards = double(clock.nsecsElapsed()) / 1e6;
        const double cpu = bench::processCpuMs() - cpuBefore;
        state.PauseTiming();
        if (!shown || window.document()->elements().size() != w.pictures) {
            state.SkipWithError("the board never came on screen");
            break;
        }
        appCpu.push_back(cpu);
        // QUORVEL_BOARD_OPEN_SHOTS names a folder for the window as the
        // cards came and once the pictures settled, for a person to look at.
        const QString shots = qEnvironmentVariable("QUORVEL_BOARD_OPEN_SHOTS");
        if (!shots.isEmpty() && appOpens.empty())
            window.grab().save(shots + QStringLiteral("/cards.png"));
        appOpens.push_back(cards);
        state.SetIterationTime(cards / 1000);
        // The pictures that follow: until the window stops repainting for a
        // second (posters decoded), from the click.
        QElapsedTimer quiet;
        quiet.start();
        int paints = watch->paints;
        double lastPaint = cards;
        while (quiet.elapsed() < 1000 && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (watch->paints != paints) {
                paints = watch->paints;
                lastPaint = double(clock.nsecsElapsed()) / 1e6;
                quiet.restart();
            }
        }
        picturesIn.push_back(lastPaint);
        if (!shots.isEmpty() && picturesIn.size() == 1)
            window.grab().save(shots + QStringLiteral("/pictures.png"));
        watch.reset();
        window.close();
        // The next iteration opens the board afresh: this one's store (a
        // save of it perhaps running) has finished with the package first.
        const std::shared_ptr<BoardStore> store = BoardSessionRegistry::shared().store(board.id);
        BoardSessionRegistry::shared().remove(board.id);
        if (store) {
            QFuture<void> done = store->run([](BoardStore&) {});
            spinUntil([&] { return done.isFinished(); });
        }
        settle(200);
        state.ResumeTiming();
    }
    state.counters["cards_ms"] = median(appOpens);
    state.counters["cards_cpu_ms"] = median(appCpu);
    state.counters["load"] = loadAverage();
    state.counters["pictures_settled_ms"] = median(picturesIn);
}
BENCHMARK(BM_ClickToCards_WorkspaceWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClickToCards_Floor_SelectAndGraphicsView(benchmark::State& state)
{
    LargeWorkspace& w = large();
    for (auto _ : state) {
        QElapsedTimer clock;
        const double cpuBefore = bench::processCpuMs();
        clock.start();
        // Every live row read bare, its position taken from the payload.
        DatabaseOptions options;
        options.readOnly = true;
        options.create = false;
        options.prepareStatements.clear();
        Database db(w.package + QStringLiteral("/canvas.sqlite"), options);
        const std::vector<SqlRow> rows = db.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL"));
        QGraphicsScene scene;
        int i = 0;
        for (const SqlRow& row : rows) {
            benchmark::DoNotOptimize(row);
            auto* item = scene.addRect(QRectF((i % 100) * 520.0, (i / 100) * 360.0, 480, 320), QPen(Qt::gray), QBrush(Qt::white));
            item->setFlag(QGraphicsItem::ItemIsSelectable);
            ++i;
        }
        QGraphicsView view(&scene);
        view.resize(1400, 900);
        view.fitInView(QRectF(0, 0, 1400 * 2, 900 * 2), Qt::KeepAspectRatio);
        PaintWatch watch(view.viewport());
        view.show();
        spinUntil([&] { return watch.paints > 0; });
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        floorCpu.push_back(bench::processCpuMs() - cpuBefore);
        floorOpens.push_back(ms);
        state.SetIterationTime(ms / 1000);
        state.PauseTiming();
        view.close();
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = median(floorOpens);
    state.counters["floor_cpu_ms"] = median(floorCpu);
}
BENCHMARK(BM_ClickToCards_Floor_SelectAndGraphicsView)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClickToCards_Ratio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const double app = median(appOpens), floor = median(floorOpens);
    state.counters["cards_ms"] = app;
    state.counters["floor_ms"] = floor;
    state.counters["app_over_floor"] = floor > 0 ? app / floor : 0;
    state.counters["cards_cpu_ms"] = median(appCpu);
    state.counters["floor_cpu_ms"] = median(floorCpu);
    state.counters["cpu_over_floor"] = median(floorCpu) > 0 ? median(appCpu) / median(floorCpu) : 0;
    state.counters["load"] = loadAverage();
    state.counters["pictures_settled_ms"] = median(picturesIn);
}
BENCHMARK(BM_ClickToCards_Ratio)->Iterations(1);

} // namespace
