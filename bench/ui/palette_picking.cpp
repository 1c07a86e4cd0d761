// A colour dragged through in the colour window, 60 changes a second, on a
// board of 1,000 elements: from the pick to the repainted palette card,
// against the whole canvas drawn again for each pick and the bare document
// update the pick ends in (the floor).
#include "document/canvas_document.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/palette_color_window.h"
#include "ui/canvas/palette_tile_controls.h"

#include <QApplication>
#include <QColorDialog>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace quorvel;

namespace {

QList<CanvasElement> pickingBoard(int count)
{
    QList<CanvasElement> elements;
    const int columns = int(std::ceil(std::sqrt(count)));
    for (int i = 0; i < count; ++i) {
        const QPointF at((i % columns) * 192.0 - 400, (i / columns) * 160.0 - 300);
        if (i % 2 == 0) {
            CanvasElement e(at, QSizeF(160, 96), i, CanvasElementKind::note(QStringLiteral("Note %1").arg(i)));
            e.noteStyle.wrapWidth = 160;
            elements << e;
        } else {
            elements << CanvasElement(at, QSizeF(160, 128), i,
                CanvasElementKind::palette(PaletteData::make(QStringLiteral("P"),
                    { Color { 0.9, 0.4, 0.3, 1 }, Color { 0.3, 0.5, 0.9, 1 }, Color { 0.2, 0.7, 0.4, 1 } })));
        }
    }
    return elements;
}

QColor pickingColour(int step)
{
    return QColor::fromHsv(step % 360, 160, 220);
}

// Counts the canvas's paint events and the area they cover, so a run shows
// that each pick was drawn and how much of the canvas it drew.
class PickingPaintCounter : public QObject {
public:
    int paints = 0;
    qint64 area = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QRect r = static_cast<QPaintEvent*>(event)->rect();
            area += qint64(r.width()) * r.height();
        }
        return QObject::eventFilter(watched, event);
    }
};

// `wholeCanvas` also asks for the whole canvas, as a pick did before a
// card's change was drawn alone: both sides in one run.
void pickingRun(benchmark::State& state, bool wholeCanvas)
{
    CanvasDocument document(pickingBoard(1000));
    InfiniteCanvasView view(&document);
    view.resize(1280, 800);
    view.show();
    QApplication::processEvents();
    QUuid palette;
    for (const CanvasElement& e : document.elements()) {
        if (e.kind.paletteData() && view.cardViewRect(e.id)) {
            palette = e.id;
            break;
        }
    }
    const PaletteData* data = nullptr;
    for (const CanvasElement& e : document.elements())
        if (e.id == palette)
            data = e.kind.paletteData();
    view.paletteTiles()->editColor(palette, data->swatches[1].id);
    QColorDialog* picker = PaletteColorWindow::shared().picker();
    QApplication::processEvents();
    PickingPaintCounter counter;
    view.installEventFilter(&counter);
    int step = 0;
    for (auto _ : state) {
        picker->setCurrentColor(pickingColour(++step));
        if (wholeCanvas)
            view.update();
        // The canvas's repaint the pick asked for, as the event loop delivers
        // it (the colour window draws itself apart).
        QCoreApplication::sendPostedEvents(&view, QEvent::UpdateRequest);
    }
    view.removeEventFilter(&counter);
    PaletteColorWindow::shared().close();
    const double picks = double(state.iterations());
    state.counters["paints_per_pick"] = counter.paints / picks;
    state.counters["px_per_pick"] = double(counter.area) / picks;
}

void BM_PickToRepaintedCard(benchmark::State& state)
{
    pickingRun(state, false);
    state.SetLabel("colour window pick, card repainted, 1,000 elements");
}

void BM_PickToRepaintedCanvas(benchmark::State& state)
{
    pickingRun(state, true);
    state.SetLabel("colour window pick, whole canvas repainted, 1,000 elements");
}

void BM_BareUpdatePalette(benchmark::State& state)
{
    CanvasDocument document(pickingBoard(1000));
    QUuid palette;
    for (const CanvasElement& e : document.elements()) {
        if (e.kind.paletteData()) {
            palette = e.id;
            break;
        }
    }
    document.beginPaletteEditing(palette);
    int step = 0;
    for (auto _ : state) {
        QList<PaletteSwatch> swatches;
        for (const CanvasElement& e : document.elements())
            if (e.id == palette)
                swatches = e.kind.paletteData()->swatches;
        swatches[1].color = Color::fromQColor(pickingColour(++step));
        document.updatePalette(palette, std::nullopt, swatches);
    }
    document.endPaletteEditing(palette);
    state.SetLabel("updatePalette alone, 1,000 elements");
}

} // namespace

BENCHMARK(BM_PickToRepaintedCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickToRepaintedCanvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareUpdatePalette)->Unit(benchmark::kMillisecond);
