#pragma once

#include "values/note_style.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace quorvel {

// Draws a note's text for pictures of a board that are not the live canvas
// (board previews, the low-zoom overview). Draws no background, grain or
// border; callers paint those first. Stateless; safe from any thread with a
// QGuiApplication (every call builds its own font and layout).
class NotePreviewDrawing {
public:
    // `rect` is the note's rectangle in the painter's units, `scale` the
    // painter units per canvas point. `flipped` is true for a y-down
    // coordinate system (QPainter's own), false when the caller has turned
    // the painter's y axis upwards; the text stands upright either way.
    // Lines follow the font's natural line height without the measured
    // layout's extra spacing and wrap at the full text width; lines that do
    // not fit the text rectangle are not drawn. An empty text draws nothing.
    static void draw(const QString& text, const NoteStyle& style, const QRectF& rect, double scale, bool flipped,
        QPainter& painter);
};

} // namespace quorvel
