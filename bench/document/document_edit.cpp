// One user edit through the canvas document on large boards: the observer's
// comparison and commit hand-off, the edit bracket's change detection and
// the undo snapshot.

#include "document/board_collaborators.h"
#include "document/canvas_document.h"
#include "elements/note_text_layout.h"
#include "platform/user_defaults.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>

namespace {

using namespace quorvel;

class CountingCommitter final : public DocumentCommitter {
public:
    void commit(CanvasDocument&) override { ++commits; }
    long commits = 0;
};

class IgnoringListener final : public UserEditListener {
public:
    void userEdited(const QUuid&) override { }
};

// A board of notes, links and palettes with labels, laid out on a grid.
QList<CanvasElement> board(int count)
{
    QList<CanvasElement> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QPointF position((i % 100) * 320.0, (i / 100) * 240.0);
        CanvasElementKind kind;
        switch (i % 3) {
        case 0:
            kind = CanvasElementKind::note(QStringLiteral("Note number %1 with a few words of text").arg(i));
            break;
        case 1:
            kind = CanvasElementKind::link(LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/page/%1").arg(i))));
            break;
        default:
            kind = CanvasElementKind::palette(PaletteData::make(QStringLiteral("Palette %1").arg(i),
                { Color { 0.1, 0.2, 0.3, 1 }, Color { 0.9, 0.8, 0.7, 1 }, Color { 0.5, 0.5, 0.5, 1 } }));
            break;
        }
        CanvasElement element(position, QSizeF(300, 220), i + 1, kind);
        element.labels = QStringList { QStringLiteral("mood"), QStringLiteral("label %1").arg(i % 17) };
        elements.append(element);
    }
    return elements;
}

struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults { folder.filePath(QStringLiteral("Settings.conf")) };
    CountingCommitter registry;
    IgnoringListener aiCentre;
    CanvasDocument document;

    explicit Fixture(int count)
        : document(board(count), BoardCollaborators { &registry, &aiCentre, &defaults, nullptr })
    {
        document.attach(QUuid::createUuid());
    }

    // Fills the undo history to its limit first, so that every measured edit
    // costs what an edit costs in a long session, however many run.
    void warmUp()
    {
        for (int i = 0; i < 2 * CanvasDocument::maximumUndoSteps; ++i)
            moveOne(-i);
        registry.commits = 0;
    }

    // Moves one element in the middle of the board as one bracketed edit,
    // the way a drag ends.
    void moveOne(double x)
    {
        QList<CanvasElement> next = document.elements();
        next[next.size() / 2].position.setX(x);
        document.checkpoint();
        document.setElements(std::move(next));
        document.finishCheckpoint();
    }
};

void BM_EditOneElement(benchmark::State& state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    fixture.warmUp();
    double x = 0;
    for (auto _ : state)
        fixture.moveOne(++x);
    if (fixture.registry.commits != static_cast<long>(state.iterations()))
        state.SkipWithError("an edit was not committed");
}
BENCHMARK(BM_EditOneElement)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The floor of an edit: the caller's own copy of the array with one element
// changed, which every edit of a value array makes.
void BM_FloorCopyArrayAndChangeOne(benchmark::State& state)
{
    const QList<CanvasElement> elements = board(static_cast<int>(state.range(0)));
    double x = 0;
    for (auto _ : state) {
        QList<CanvasElement> next = elements;
        next[next.size() / 2].position.setX(++x);
        benchmark::DoNotOptimize(next.constData());
    }
}
BENCHMARK(BM_FloorCopyArrayAndChangeOne)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_UndoRedoOneEdit(benchmark::State& state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    fixture.warmUp();
    for (auto _ : state) {
        fixture.document.undo();
        fixture.document.redo();
    }
}
BENCHMARK(BM_UndoRedoOneEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Measuring every note of a board as it opens: each note has its own text,
// and the sizes vary (a few styles, some with a wrap width).
void BM_MeasureNotes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QList<QString> texts;
    QList<NoteStyle> styles;
    for (int i = 0; i < count; ++i) {
        texts.append(QStringLiteral("Note %1: a few words of text\nand a second line").arg(i));
        NoteStyle style;
        style.fontSize = 16 + (i % 4) * 8;
        if (i % 5 == 0)
            style.wrapWidth = 180;
        styles.append(style);
    }
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(NoteTextLayout::size(texts[i], styles[i]));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MeasureNotes)->Arg(1000)->Unit(benchmark::kMillisecond);

// One step of a live corner resize of a note tile.
void BM_ResizeSearch(benchmark::State& state)
{
    const QString text = QStringLiteral("A note that the user resizes with a corner handle");
    double width = 200;
    for (auto _ : state) {
        width = width >= 400 ? 200 : width + 1;
        benchmark::DoNotOptimize(NoteTextLayout::styleForResizing(text, NoteStyle(), QSizeF(width, 150)));
    }
}
BENCHMARK(BM_ResizeSearch)->Unit(benchmark::kMillisecond);

} // namespace
