#include "canvas_view_fixture.h"
#include "ui/controls/symbol_icons.h"
#include "ui/canvas/canvas_card_painter.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

constexpr int kSide = 28;

// Where the glyph's ink lies in a 28-point square: dark, opaque pixels.
QVector<bool> inkOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QVector<bool> ink(kSide * kSide, false);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const QColor c = argb.pixelColor(x, y);
            ink[y * kSide + x] = c.alpha() > 128 && c.lightnessF() < 0.45;
        }
    }
    return ink;
}

// A symbol as the bar draws it: 14 points, centred in the button.
QVector<bool> symbolInk(const QString& symbol)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QPixmap glyph = SymbolIcons::pixmap(symbol, QColor(30, 30, 34), 14, 1.0);
    painter.drawPixmap(QRectF(7, 7, 14, 14), glyph, QRectF(glyph.rect()));
    painter.end();
    return inkOf(image);
}

// How much of two inks coincide (intersection over union).
double overlap(const QVector<bool>& a, const QVector<bool>& b)
{
    int both = 0, either = 0;
    for (int i = 0; i < a.size(); ++i) {
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either == 0 ? 0 : double(both) / either;
}

// The note bar's button as shown above the selected note.
QVector<bool> barButtonInk(CanvasHarness& h, const CanvasElement& note)
{
    QApplication::processEvents();
    const QImage shown = h.view->grab().toImage();
    const QPoint corner = h.viewPoint(note.position);
    const QRect button(corner.x() + 4, corner.y() - int(CanvasCardPainter::barOffset) + 4, kSide, kSide);
    return inkOf(shown.copy(button));
}

TEST(NoteBar, TheEditButtonShowsAPencilAndTheFinishButtonACheckmark)
{
    const CanvasElement note = noteAt(240, 240);
    CanvasHarness h({ note });
    h.document.setSelection({ note.id });

    const QVector<bool> idle = barButtonInk(h, note);
    EXPECT_GT(overlap(idle, symbolInk(QStringLiteral("pencil"))), 0.8);
    EXPECT_LT(overlap(idle, symbolInk(QStringLiteral("checkmark"))), 0.5) << "the edit button must not read as a checkmark";

    h.view->beginNoteEditing(note.id);
    const QVector<bool> editing = barButtonInk(h, note);
    EXPECT_GT(overlap(editing, symbolInk(QStringLiteral("checkmark"))), 0.8);
}

} // namespace
} // namespace quorvel::testing
