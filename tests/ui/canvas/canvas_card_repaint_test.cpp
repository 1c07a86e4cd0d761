/*
 * Checks how much of the canvas is painted again after a document edit, and that a recoloured card
 * then shows its new colour. The first test runs a table of edits, each on a fresh canvas holding
 * one palette and one note. An event filter adds up the painted regions, which are then compared
 * with the cards' rectangles in view coordinates. The order matters: the first paints must be
 * drained before the filter goes on, and the edit's pending update delivered before it comes off.
 */
#include "canvas_view_fixture.h"

#include "elements/note_text_layout.h"
#include "ui/canvas/canvas_card_shadow.h"

#include <QPaintEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Records the region of every paint the canvas receives.
class RepaintRecorder : public QObject {
public:
    QRegion painted;
    // Tells "never painted" apart from an empty region, which would pass the checks that something
    // was left alone.
    int paints = 0;

protected:
    // Runs before the view handles the event. The base class returns false, so the view still
    // receives it and paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return QObject::eventFilter(watched, event);
    }
};

CanvasElement repaintPaletteAt(double x, double y)
{
    return CanvasElement(QPointF(x, y), QSizeF(160, 128), 0,
        CanvasElementKind::palette(PaletteData::make(QStringLiteral("Palette"),
            { Color { 0.9, 0.4, 0.3, 1 }, Color { 0.3, 0.5, 0.9, 1 } })));
}

// Returns a copy with only the first swatch's colour changed; the document stays as it was until
// the caller passes the list to updatePalette. The id must name a palette with at least one
// swatch, as nothing here checks for that.
QList<PaletteSwatch> repaintRecoloured(const CanvasDocument& document, const QUuid& palette, QColor colour)
{
    QList<PaletteSwatch> swatches = find(document, palette)->kind.paletteData()->swatches;
    swatches[0].color = Color::fromQColor(colour);
    return swatches;
}

} // namespace

// A change of one card's content draws that card (with its shadow) again
// and leaves the rest of the canvas alone; a change of the board's layout
// draws the whole canvas.
TEST(CanvasCardRepaint, OneCardsContentChangeRepaintsOnlyItsCard)
{
    struct Case {
        const char* name;
        std::function<void(CanvasDocument&, const QUuid& palette, const QUuid& note)> edit;
        // Not read when wholeCanvas is true, since the loop moves on before using it.
        bool paletteOnly; // else the note's card alone, unless wholeCanvas
        bool wholeCanvas;
    };
    const QList<Case> cases {
        { "palette recoloured",
            [](CanvasDocument& d, const QUuid& p, const QUuid&) {
                d.updatePalette(p, std::nullopt, repaintRecoloured(d, p, QColor(30, 144, 255)));
            },
            true, false },
        { "palette renamed",
            [](CanvasDocument& d, const QUuid& p, const QUuid&) { d.updatePalette(p, QStringLiteral("Sea"), {}); },
            true, false },
        { "palette recoloured while its edit is open",
            [](CanvasDocument& d, const QUuid& p, const QUuid&) {
                d.beginPaletteEditing(p);
                // Two updates in a row with no event handling between them, so their repaints are
                // judged together.
                d.updatePalette(p, std::nullopt, repaintRecoloured(d, p, QColor(10, 200, 40)));
                d.updatePalette(p, std::nullopt, repaintRecoloured(d, p, QColor(200, 10, 40)));
                d.endPaletteEditing(p);
            },
            true, false },
        { "note recoloured",
            [](CanvasDocument& d, const QUuid&, const QUuid& n) {
                NoteStyle style = find(d, n)->noteStyle;
                style.background = NoteColor { 0.9, 0.8, 0.3 };
                d.updateNote(n, std::nullopt, style);
            },
            false, false },
        { "note moved",
            [](CanvasDocument& d, const QUuid&, const QUuid& n) {
                CanvasElement moved = *find(d, n);
                moved.position += QPointF(40, 30);
                d.commitLayout({ { n, moved } }, {});
            },
            false, true },
        { "palette removed",
            [](CanvasDocument& d, const QUuid& p, const QUuid&) {
                // deleteSelection takes no id, so the palette has to be selected first.
                d.select(p, false);
                d.deleteSelection();
            },
            false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CanvasElement palette = repaintPaletteAt(-260, -64);
        // A note of its measured size, so a change of colour keeps its size.
        CanvasElement note = noteAt(100, -48);
        note.size = NoteTextLayout::size(*note.kind.noteText(), note.noteStyle);
        CanvasHarness h({ palette, note });
        // Taken before the edit. They still hold afterwards for the rows that use them, because
        // those edits leave both cards in place.
        const QRectF paletteRect = *h.view->cardViewRect(palette.id);
        const QRectF noteRect = *h.view->cardViewRect(note.id);
        // Handles the events left from building the canvas, so that its first paints are not
        // counted as the edit's.
        QApplication::processEvents();

        RepaintRecorder recorder;
        h.view->installEventFilter(&recorder);
        c.edit(h.document, palette.id, note.id);
        // Delivers the pending update at once instead of waiting for the event loop.
        QCoreApplication::sendPostedEvents(h.view.get(), QEvent::UpdateRequest);
        h.view->removeEventFilter(&recorder);

        // Without a paint the region would be empty, and the overlap and width checks below would
        // pass for nothing.
        ASSERT_GE(recorder.paints, 1);
        const QRegion whole(h.view->rect());
        if (c.wholeCanvas) {
            EXPECT_EQ(recorder.painted, whole);
            continue;
        }
        const QRectF changed = c.paletteOnly ? paletteRect : noteRect;
        const QRectF untouched = c.paletteOnly ? noteRect : paletteRect;
        // The card and its shadow below it are drawn; the other card is not.
        const QRect shadowed = changed.adjusted(0, 0, 0, CanvasCardShadow::margin(1.0)).toAlignedRect();
        // The intersection equals the rectangle only if every pixel of it was painted; a partly
        // drawn card or shadow fails.
        EXPECT_EQ(recorder.painted.intersected(shadowed), QRegion(shadowed));
        EXPECT_FALSE(recorder.painted.intersects(untouched.toAlignedRect()));
        // Catches a region that misses the other card but is still far larger than one card needs.
        EXPECT_LT(recorder.painted.boundingRect().width(), h.view->width() / 2);
    }
}

// The card drawn alone shows its new content, as a whole frame would.
TEST(CanvasCardRepaint, RecolouredPaletteShowsItsNewColour)
{
    const CanvasElement palette = repaintPaletteAt(-80, -64);
    CanvasHarness h({ palette, noteAt(200, 100) });
    const QRectF v = *h.view->cardViewRect(palette.id);
    // The first swatch's middle, well above the palette's footer.
    const QPoint probe(int(v.left() + v.width() * 0.2), int(v.top() + v.height() * 0.3));
    // Shows that the probe lies on the first swatch before the edit, so the later check can't pass
    // on a pixel that had the new colour all along.
    EXPECT_EQ(h.view->render().pixelColor(probe).rgb(), QColor::fromRgbF(0.9f, 0.4f, 0.3f).rgb());

    h.document.updatePalette(palette.id, std::nullopt, repaintRecoloured(h.document, palette.id, QColor(30, 144, 255)));
    QCoreApplication::sendPostedEvents(h.view.get(), QEvent::UpdateRequest);
    EXPECT_EQ(h.view->render().pixelColor(probe).rgb(), QColor(30, 144, 255).rgb());
}
