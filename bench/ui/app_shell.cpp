// Start to first painted window, against a minimal Qt Widgets window, and
// the quit-time save of 10 open boards of 1,000 elements, against writing
// the same elements once as staged JSON files (the floor of any save).
#include "ui/app/workspace_window.h"
#include "document/canvas_document.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorvel;

namespace {

// Spins the event loop until the widget has been painted once.
class PaintWatch : public QObject {
public:
    // The filter sits on the widget itself because Qt delivers a child's paint events to the
    // child, so a watch on the parent would miss them. In the benchmarks below the watch is
    // declared after its window and so is destroyed before it.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // False passes the event on, so the widget still paints. The flag is set just before that,
        // but waitForPaint reads it only after processEvents has returned, when the paint has been
        // handled.
        return false;
    }
};

void waitForPaint(PaintWatch& watch)
{
    QElapsedTimer limit;
    limit.start();
    // Polls without sleeping: processEvents returns at once when nothing is pending. The
    // ten-second limit keeps a window that never paints from hanging the run.
    while (!watch.painted && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QTemporaryDir& scratch()
{
    // Created on the first call, which main makes while setting the environment, and removed with
    // its contents at program exit, after the QApplication has gone.
    static QTemporaryDir folder;
    return folder;
}

void BM_FirstPaint_MinimalQtWindow(benchmark::State& state)
{
    // Building and destroying the window both fall inside the timed loop, here and in the
    // workspace benchmark.
    for (auto _ : state) {
        QMainWindow window;
        window.setCentralWidget(new QLabel(QStringLiteral("Quorvel")));
        window.resize(1200, 800);
        PaintWatch watch(window.centralWidget());
        window.show();
        waitForPaint(watch);
    }
}
BENCHMARK(BM_FirstPaint_MinimalQtWindow)->Unit(benchmark::kMillisecond);

void BM_FirstPaint_WorkspaceWindow(benchmark::State& state)
{
    const QString workspace = scratch().filePath(QStringLiteral("workspace"));
    QDir().mkpath(workspace);
    UserDefaults defaults(scratch().filePath(QStringLiteral("Window.conf")));
    WorkspaceSessionStore sessions(defaults);
    // The session store and defaults are handed over as raw pointers, so they live outside the
    // loop and outlast every window. The workspace store is made anew each time, before the window
    // that refers to it, and so is destroyed after it.
    for (auto _ : state) {
        // From opening the workspace folder to the window's first paint.
        std::unique_ptr<WorkspaceStore> store = WorkspaceStore::openFolder(workspace);
        WorkspaceWindowServices services = WorkspaceWindowServices::application();
        services.sessions = &sessions;
        services.defaults = &defaults;
        WorkspaceWindow window(*store, QUuid::createUuid(), services);
        PaintWatch watch(window.centralWidget());
        window.show();
        waitForPaint(watch);
    }
}
BENCHMARK(BM_FirstPaint_WorkspaceWindow)->Unit(benchmark::kMillisecond);

// The share of the first paint that opening the workspace folder takes.
void BM_FirstPaint_Part_OpenWorkspace(benchmark::State& state)
{
    const QString workspace = scratch().filePath(QStringLiteral("workspace"));
    QDir().mkpath(workspace);
    // The result is dropped within the iteration, so closing the workspace is timed along with
    // opening it.
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkspaceStore::openFolder(workspace));
}
BENCHMARK(BM_FirstPaint_Part_OpenWorkspace)->Unit(benchmark::kMillisecond);

constexpr int kBoards = 10;
constexpr int kElements = 1000;

// The round number goes into each text, so every round gives the boards content that differs from
// what was last saved.
QList<CanvasElement> notes(int round)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < kElements; ++i) {
        // Fills rows of 40 with a gap of 20 between notes. Element 85 lands in column 5, row 2, at
        // (1200, 320); the integer division in the row is intended.
        elements.append(CanvasElement(QPointF((i % 40) * 240.0, (i / 40) * 160.0), QSizeF(220, 140), i,
                                      CanvasElementKind::note(QStringLiteral("Note %1 of round %2").arg(i).arg(round))));
    }
    return elements;
}

void BM_QuitSave_TenBoards(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    UserDefaults defaults(scratch().filePath(QStringLiteral("Quit.conf")));
    BoardSessionRegistry::Options options;
    options.store.clock = clock;
    options.userDefaults = &defaults;
    options.documents.userDefaults = &defaults;
    options.documents.clock = clock;
    // Holds pointers to the defaults through its options, so it must be declared after them.
    BoardSessionRegistry registry(options);
    std::vector<BoardSessionRegistry::DocumentPtr> documents;
    for (int b = 0; b < kBoards; ++b) {
        BoardLocation board {QUuid::createUuid(), scratch().filePath(QStringLiteral("quit/Board %1.quorvel").arg(b)), false,
                             QStringLiteral("Board")};
        QDir().mkpath(scratch().filePath(QStringLiteral("quit")));
        BoardStore::createEmpty(board.url, board.id, board.title);
        QFuture<BoardSessionRegistry::DocumentPtr> opened = registry.open(board);
        // Keeps the event loop turning instead of blocking, so any part of the open that is posted
        // to this thread can run.
        while (!opened.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        documents.push_back(opened.result());
    }
    int round = 0;
    for (auto _ : state) {
        // Making the notes and putting them into the documents is editing, not saving, and stays
        // out of the measured time.
        state.PauseTiming();
        ++round;
        for (const auto& document : documents)
            document->setElements(notes(round));
        state.ResumeTiming();
        QFuture<SaveAllOutcome> saved = registry.saveAll();
        // Uses a shorter slice than the wait for opening, because this wait is itself timed and a
        // long slice could delay noticing that the save has finished.
        while (!saved.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!saved.result().allSaved())
            state.SkipWithError("a board failed to save");
    }
    // Counts 10,000 elements per iteration, as the floor benchmark does, so their items per second
    // compare directly.
    state.SetItemsProcessed(state.iterations() * kBoards * kElements);
}
// Wall time is used because disk waits and work on other threads would not show in this thread's
// CPU time.
BENCHMARK(BM_QuitSave_TenBoards)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuitSave_Floor_StagedJsonFiles(benchmark::State& state)
{
    QDir().mkpath(scratch().filePath(QStringLiteral("floor")));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        // One list serves all ten files of a round and is built untimed; making the JSON records,
        // serializing and writing them are timed.
        const QList<CanvasElement> elements = notes(round);
        state.ResumeTiming();
        for (int b = 0; b < kBoards; ++b) {
            QJsonArray records;
            for (const CanvasElement& element : elements) {
                // Dereferencing noteText() relies on every element being a note, which notes()
                // guarantees.
                records.append(QJsonObject {{QStringLiteral("id"), element.id.toString()},
                                            {QStringLiteral("x"), element.position.x()},
                                            {QStringLiteral("y"), element.position.y()},
                                            {QStringLiteral("w"), element.size.width()},
                                            {QStringLiteral("h"), element.size.height()},
                                            {QStringLiteral("text"), *element.kind.noteText()}});
            }
            writeFileAtomically(scratch().filePath(QStringLiteral("floor/board%1.json").arg(b)),
                                QJsonDocument(records).toJson(QJsonDocument::Compact));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBoards * kElements);
}
BENCHMARK(BM_QuitSave_Floor_StagedJsonFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, whose constructor picks the platform plugin. With offscreen
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before any benchmark runs, so that application data goes to the temporary folder.
    qputenv("QUORVEL_DATA_HOME", scratch().filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    // The QApplication has already taken Qt's own options out of argc and argv; this takes out the
    // benchmark flags. The benchmarks create widgets, so they can run only while app exists.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
